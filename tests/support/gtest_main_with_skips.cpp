// The main of test programs whose cases skip where the machine cannot host
// them (no mount, not root). It tells CTest "skipped" with its own exit code,
// and only when every case that ran skipped: a failing case among skipped
// ones fails the program, and a passing one lets it pass.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  const bool all_skipped = result == 0 && unit.test_to_run_count() > 0 &&
                           unit.skipped_test_count() == unit.test_to_run_count();
  return all_skipped ? ORV_TEST_SKIPPED_EXIT_CODE : result;
}
