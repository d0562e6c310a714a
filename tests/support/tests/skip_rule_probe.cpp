// Cases that skip, fail or pass, for the skip rule check: it runs a few of
// them at a time in place of each test program whose cases may skip.
#include <gtest/gtest.h>

namespace {

TEST(Probe, Skips) {
  GTEST_SKIP() << "stands in for a case that cannot mount";
}

TEST(Probe, Fails) {
  FAIL() << "stands in for a case that found a fault";
}

TEST(Probe, Passes) {
  SUCCEED();
}

}  // namespace
