/*
 * Tests purge_expired_visits and wipe_user_visits against a temporary store whose clock is fixed
 * at now_s_. Each test builds visit folders with chosen records through the fixture, runs one
 * call, then compares the folder names left in the visits directory with the set expected.
 */
#include "store/expiry.h"

#include <gtest/gtest.h>

#include "store_test_util.h"

namespace orv {
namespace {

using namespace orv::testing;
using std::chrono::seconds;
using std::chrono::system_clock;

class Expiry : public ::testing::Test {
 protected:
  TempDir tmp_;
  VisitStore store_{tmp_.path() / "visits", test_key(5), false};
  const std::int64_t now_s_ = 1766000000;
  // Captures this, so every call of the clock reads now_s_ and the tests get repeatable times.
  SystemClock clock_ = [this] { return system_clock::time_point(seconds(now_s_)); };

  // A sealed visit whose record holds `meta`, or an unreadable record.
  VisitDir visit(const std::string& name, std::optional<Meta> meta) {
    auto dir = *create_visit_dir(store_, name);
    // Writes the sealed audio directly, so each visit exists without any recording or finalize
    // step.
    write_bytes(dir.file(kVisitSealed), seal(dir.vault_key, bytes_of("audio")));
    if (meta)
      EXPECT_TRUE(write_meta(dir, *meta).ok());
    else
      write_bytes(dir.file(kVisitMeta), bytes_of("unreadable"));
    return dir;
  }
  static Meta consented(std::optional<std::uint64_t> at, std::optional<std::string> owner = {}) {
    Meta meta = sample_meta();
    meta.consent_at = at;
    meta.owner = std::move(owner);
    return meta;
  }
  std::set<std::string> remaining() { return names_in(store_.visits_dir); }
};

TEST_F(Expiry, PurgeByConsentTime) {
  const std::uint64_t now = static_cast<std::uint64_t>(now_s_);
  // Ids ten minutes older than now, so an emptied folder has no grace.
  const std::string old_id = "001765999000000-0000000";
  // 259200 seconds back is kept and 259201 is purged, pinning the boundary to the exact second.
  visit(old_id + "1", consented(now - 259200));
  visit(old_id + "2", consented(now - 259201));
  visit(old_id + "3", consented(0));
  visit(old_id + "4", consented(std::nullopt));
  visit(old_id + "5", std::nullopt);
  visit(old_id + "6", consented(now + 1000));
  auto foreign = visit(old_id + "7", std::nullopt);
  // Rewrites the record under key 6, which the store's key 5 cannot read; the test expects it kept
  // like the unreadable record of visit 5.
  EXPECT_TRUE(write_meta(VisitDir{foreign.folder, test_key(6)}, consented(0)).ok());
  visit(old_id + "8", consented(now - 300000, "another-user"));
  visit(old_id + "9", consented(now - 300000));
  // Folders that are not visits: only-a-start record, empty, empty but young.
  auto starting = *create_visit_dir(store_, "001765999000000-000000aa");
  write_bytes(starting.file(kRecordingMeta), bytes_of("x"));
  create_visit_dir(store_, "001765999000000-000000bb");
  create_visit_dir(store_, "001765999500001-000000cc");  // 499 s old
  create_visit_dir(store_, "not-an-id");

  // Visits 2, 3, 8 and 9 make the count of 4; visit 8 goes despite another user as owner, while
  // the emptied folders "bb" and "not-an-id" are removed without being counted.
  EXPECT_EQ(purge_expired_visits(store_, std::nullopt, clock_), 4u);
  EXPECT_EQ(remaining(), (std::set<std::string>{
                             old_id + "1", old_id + "4", old_id + "5", old_id + "6", old_id + "7",
                             "001765999000000-000000aa", "001765999500001-000000cc"}));
}

TEST_F(Expiry, ExcludedAndLockedAreLeftAlone) {
  const std::string current = "001765000000000-00000001";
  create_visit_dir(store_, current);
  visit("001765000000000-00000002", consented(1));
  create_visit_dir(store_, "001765000000000-00000003");

  VisitStore locked = store_;
  locked.vault_locked = true;
  EXPECT_EQ(purge_expired_visits(locked, std::nullopt, clock_), 0u);
  EXPECT_EQ(remaining().size(), 3u) << "not even empty folders while locked";

  // Only visit 2 counts; the empty folder 3 also goes, but the excluded current folder stays.
  EXPECT_EQ(purge_expired_visits(store_, current, clock_), 1u);
  EXPECT_EQ(remaining(), (std::set<std::string>{current}));

  // A clock before 1970 expires nothing.
  visit("001765000000000-00000004", consented(0));
  const SystemClock before_1970 = [] { return system_clock::time_point(seconds(-5)); };
  EXPECT_EQ(purge_expired_visits(store_, current, before_1970), 0u);
  // The current folder and visit 4 remain, so a negative clock purges nothing at all.
  EXPECT_EQ(remaining().size(), 2u);
}

TEST_F(Expiry, WipeBySignedOutUser) {
  struct Case {
    const char* what;
    std::optional<std::string> user;
    std::set<std::string> kept;
  } cases[] = {
      {"signed-in user", "me", {"3-theirs", "4-unreadable", "5-recording"}},
      {"nobody stored", std::nullopt, {"1-mine", "3-theirs", "4-unreadable", "5-recording"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the store so each case starts from the same five folders.
    remove_tree(store_.visits_dir);
    visit("1-mine", consented(1, "me"));
    visit("2-nobodys", consented(1));
    visit("3-theirs", consented(1, "mine-not"));
    visit("4-unreadable", std::nullopt);
    auto recording = *create_visit_dir(store_, "5-recording");
    ASSERT_TRUE(write_recording_meta(recording, consented(1)).ok());
    // Either way the unreadable record and the plain recording stay; with no user only the
    // ownerless visit 2 goes.
    wipe_user_visits(store_, c.user);
    EXPECT_EQ(remaining(), c.kept);
  }
}

}  // namespace
}  // namespace orv
