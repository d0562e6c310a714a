/*
 * Exercises visit folders end to end. Ids are made from start times and parsed back. Creation is
 * checked for private folder modes, and listing for name order, dropped non-folders and kept links
 * to folders. A listing on a FUSE mount that fails once at one entry must still be complete.
 * Lookups by id must reject anything but plain ids. Folders are classified as sealed, unsent or
 * unreadable by the files they hold, and unsent visits are summarized as JSON. The fixture gives a
 * store two levels below a temporary folder, keyed with test_key(3) and not locked.
 */
#include "store/visit_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "store/tests/fuse_mount.h"
#include "store_test_util.h"

namespace orv {
namespace {

using namespace orv::testing;
using std::chrono::milliseconds;
using std::chrono::system_clock;

class VisitFolders : public ::testing::Test {
 protected:
  TempDir tmp_;
  // The visits folder sits two levels below the temporary folder, so create_visit_dir must also
  // create its parent. The last argument is the store's locked flag.
  VisitStore store_{tmp_.path() / "app" / "visits", test_key(3), false};

  // Creates the folder directly, bypassing create_visit_dir's id rules so odd names can be tested.
  // The meta file is given a real sealed record under the store key, and any other file is given
  // the single byte "x".
  VisitDir folder(const std::string& name, std::initializer_list<const char*> files = {}) {
    fs::create_directories(store_.visits_dir / name);
    VisitDir dir{store_.visits_dir / name, store_.vault_key};
    for (const char* file : files) {
      if (std::string(file) == kVisitMeta) {
        EXPECT_TRUE(write_meta(dir, sample_meta()).ok());
      } else {
        write_bytes(dir.file(file), bytes_of("x"));
      }
    }
    return dir;
  }
};

TEST_F(VisitFolders, IdsSortByStartTime) {
  // The id's 13-digit millisecond count is zero-padded to 15 digits, which the regex checks,
  // followed by 8 lowercase hex characters.
  const auto at = system_clock::time_point(milliseconds(1765432109876));
  const std::string id = make_visit_id(at);
  EXPECT_TRUE(std::regex_match(id, std::regex("001765432109876-[0-9a-f]{8}"))) << id;
  EXPECT_EQ(visit_id_start(id), at);
  // Two ids for the same instant differ only by their random 8-character endings.
  EXPECT_NE(make_visit_id(at), id) << "random endings";

  struct Case {
    const char* name;
    bool is_id;
  } cases[] = {{"001765432109876-0a1b2c3d", true},
               {"001765432109876-0A1B2C3D", false},
               {"001765432109876_0a1b2c3d", false},
               {"01765432109876-0a1b2c3d", false},
               {"abc", false},
               {"00176543210987x-0a1b2c3d", false}};
  // The rejected names have uppercase hex, an underscore instead of '-', 14 digits and so 23
  // characters, and a non-digit in the time.
  for (const auto& c : cases) EXPECT_EQ(visit_id_start(c.name).has_value(), c.is_id) << c.name;

  // Ten seconds apart with any endings: listed oldest first.
  std::vector<std::string> made;
  // Ids are made newest first: i = 0 is 50 seconds after at, i = 5 is at itself.
  for (int i = 0; i < 6; ++i)
    made.push_back(make_visit_id(at + std::chrono::seconds(10 * (5 - i))));
  for (const auto& name : made) ASSERT_TRUE(create_visit_dir(store_, name).ok());
  std::vector<std::string> listed;
  for (const auto& dir : list_visit_dirs(store_)) listed.push_back(dir.id());
  // Zero-padded times of equal width make name order match time order, so the listing is the made
  // order reversed.
  EXPECT_EQ(listed, std::vector<std::string>(made.rbegin(), made.rend()));
}

TEST_F(VisitFolders, CreatedPrivate) {
  // The visits folder does not exist yet at this point.
  EXPECT_TRUE(list_visit_dirs(store_).empty()) << "a missing visits folder is an empty store";
  const auto dir = create_visit_dir(store_, "001765432109876-0a1b2c3d");
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(dir->vault_key, store_.vault_key);
  // The visits folder and its created parent must both end up 0700, not whatever the umask leaves.
  EXPECT_EQ(mode_of(store_.visits_dir), 0700u);
  EXPECT_EQ(mode_of(store_.visits_dir.parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir->folder), 0700u);
  // mkdir on an existing folder fails, so an id can never be created twice.
  EXPECT_FALSE(create_visit_dir(store_, "001765432109876-0a1b2c3d").ok()) << "never reused";
  // "../x" fails the id check because '.' and '/' are not allowed, so nothing is created outside
  // the visits folder.
  EXPECT_FALSE(create_visit_dir(store_, "../x").ok());
}

TEST_F(VisitFolders, ListingSkipsFilesAndFollowsLinks) {
  folder("b");
  folder("B");
  folder("a-not-an-id");
  fs::create_directories(tmp_.path() / "elsewhere");
  write_bytes(store_.visits_dir / "file", bytes_of("x"));
  fs::create_symlink(store_.visits_dir / "file", store_.visits_dir / "link-to-file");
  fs::create_symlink(tmp_.path() / "elsewhere", store_.visits_dir / "link-to-dir");
  fs::create_symlink(tmp_.path() / "gone", store_.visits_dir / "dangling");
  std::vector<std::string> listed;
  for (const auto& dir : list_visit_dirs(store_)) listed.push_back(dir.id());
  // The regular file, the link to it and the dangling link are dropped. The link to a folder
  // stays. Names sort by byte value, so "B" comes before "a-not-an-id", which comes before "b".
  EXPECT_EQ(listed, (std::vector<std::string>{"B", "a-not-an-id", "b", "link-to-dir"}));
}

// A folder on a file system (FUSE) whose listing fails once, at the read of
// the entry at `fail_at`, and then goes on.
std::vector<std::string> once_failing_listing(const fs::path& at, int fail_at,
                                              const std::vector<std::string>& folders,
                                              const std::vector<std::string>& files) {
  // Builds the FUSE script's arguments: the mount point, the index of the failing read, the folder
  // names after "--folders" and the file names after "--files".
  std::vector<std::string> args = {at.string(), std::to_string(fail_at), "--folders"};
  args.insert(args.end(), folders.begin(), folders.end());
  args.push_back("--files");
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

class MountedVisitFolders : public VisitFolders {};

// The read of entry 2 fails once, but all four ids must still be listed in order, so a failed read
// must not end the listing early.
TEST_F(MountedVisitFolders, AFailedReadOfTheListingHidesNothingAfterIt) {
  const std::vector<std::string> ids = {"001765432109871-00000001", "001765432109872-00000002",
                                        "001765432109873-00000003", "001765432109874-00000004"};
  {
    FuseMount visits(store_.visits_dir, "failing_listing_fs.py",
                     once_failing_listing(store_.visits_dir, 2, ids, {}));
    // Without FUSE the whole test is skipped here, before the second mount is attempted.
    if (!visits.mounted()) GTEST_SKIP() << "a FUSE file system cannot be mounted here";
    std::vector<std::string> listed;
    for (const auto& dir : list_visit_dirs(store_)) listed.push_back(dir.id());
    EXPECT_EQ(listed, ids);
  }
  {
    // The clean-up of temporary files reaches one listed after the failure.
    const fs::path folder = tmp_.path() / "one-visit";
    const std::string temporary = ".visit.meta.0a0b0c0d.tmp";
    FuseMount visit(folder, "failing_listing_fs.py",
                    once_failing_listing(folder, 1, {}, {kVisitSealed, kVisitMeta, temporary}));
    // This is an assertion rather than a skip, because the first block already showed that
    // mounting works.
    ASSERT_TRUE(visit.mounted());
    remove_temporary_files(folder);
    EXPECT_FALSE(entry_exists(folder / temporary));
    // The clean-up must remove only the temporary file and leave the sealed record in place.
    EXPECT_TRUE(entry_exists(folder / kVisitMeta));
  }
}

TEST_F(VisitFolders, FindById) {
  // The string is 33 characters, one over the 32-character limit. Its first 32 characters form a
  // valid id.
  const std::string id32 = "0123456789abcdefABCDEF-0123456789";
  ASSERT_EQ(id32.size(), 33u);
  const std::string ok32 = id32.substr(0, 32);
  folder(ok32);
  folder("v_1");
  folder("v.1");
  folder(id32);
  write_bytes(store_.visits_dir / "plain-file", bytes_of("x"));
  struct Case {
    std::string id;
    bool found;
  } cases[] = {
      {ok32, true},    {"", false},        {id32, false},         {"v_1", false},
      {"v.1", false},  {"..", false},      {".", false},          {"a/b", false},
      {"a\\b", false}, {"missing", false}, {"plain-file", false},
  };
  for (const auto& c : cases) {
    const auto dir = find_visit_dir(store_, c.id);
    EXPECT_EQ(dir.has_value(), c.found) << c.id;
    if (dir) EXPECT_EQ(dir->folder, store_.visits_dir / c.id);
  }
}

TEST_F(VisitFolders, SealedUnsentAndUnreadable) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> files;
    bool sealed;
    bool unsent;
  } cases[] = {
      {"a-empty", {}, false, false},
      {"b-recording", {kRecordingWav, kRecordingMeta}, false, false},
      {"c-unsent", {kVisitSealed, kVisitMeta}, true, true},
      {"d-meta-only", {kVisitMeta}, true, false},
      {"e-sealed-only", {kVisitSealed}, true, false},
      {"f-damaged-meta", {kVisitSealed}, true, false},
      {"g-foreign-key", {kVisitSealed}, true, false},
      {"h-unsent-too", {kVisitSealed, kVisitMeta, kRecordingWav}, true, true},
      {"i-being-sealed", {kRecordingWav, kRecordingMeta, kVisitSealed, kMicSealed}, true, false},
  };
  // Each case's files are made by folder(). A meta file made this way opens under the store key.
  for (const auto& c : cases) folder(c.name, c.files);
  // Gives f-damaged-meta a meta file whose bytes cannot be unsealed.
  write_bytes(store_.visits_dir / "f-damaged-meta" / kVisitMeta, bytes_of("garbage"));
  // g-foreign-key's meta is sealed under test_key(9), so it fails to open under the store's key.
  EXPECT_TRUE(
      write_meta(VisitDir{store_.visits_dir / "g-foreign-key", test_key(9)}, sample_meta()).ok());

  std::vector<std::string> expected_unsent;
  for (const auto& c : cases) {
    const VisitDir dir{store_.visits_dir / c.name, store_.vault_key};
    EXPECT_EQ(is_sealed_visit(dir.folder), c.sealed) << c.name;
    EXPECT_EQ(is_unsent_visit(dir), c.unsent) << c.name;
    if (c.unsent) expected_unsent.push_back(c.name);
  }
  std::vector<std::string> unsent;
  for (const auto& dir : list_unsent_visits(store_)) unsent.push_back(dir.id());
  EXPECT_EQ(unsent, expected_unsent);
  // Four folders are sealed yet not unsent, with no recording left: d, e, f and g. i still has its
  // recording and is not counted.
  EXPECT_EQ(count_unreadable_visits(store_), 4u);

  remove_visit_dir(VisitDir{store_.visits_dir / "c-unsent", store_.vault_key});
  EXPECT_FALSE(entry_exists(store_.visits_dir / "c-unsent"));
  // Only h-unsent-too remains unsent after c-unsent's folder is removed.
  EXPECT_EQ(list_unsent_visits(store_).size(), 1u);
}

TEST_F(VisitFolders, SummaryOfUnsentVisits) {
  Meta mine = sample_meta();
  mine.owner = "me";
  Meta theirs = sample_meta();
  theirs.owner = "someone";
  theirs.patient_name.reset();
  theirs.consent_at.reset();
  Meta nobodys = sample_meta();
  nobodys.owner.reset();
  const std::vector<std::pair<std::string, Meta>> visits = {
      {"001", mine}, {"002", theirs}, {"003", nobodys}};
  std::vector<VisitDir> dirs;
  for (const auto& [name, meta] : visits) {
    auto dir = folder(name, {kVisitSealed});
    ASSERT_TRUE(write_meta(dir, meta).ok());
    dirs.push_back(dir);
  }
  // This folder has a sealed visit but no meta, so the summary skips it.
  dirs.push_back(folder("004-gone", {kVisitSealed}));  // no readable record: skipped

  // Keys appear in alphabetical order in the dump. "theirs" is true only for 002, whose owner
  // differs from "me". "unowned" is true only for 003, which has no owner. 002 also had its name
  // and consent time cleared, so both show as null.
  const auto summary = unsent_visit_summary(dirs, std::string("me"));
  EXPECT_EQ(
      summary.dump(),
      R"([{"at":1765000000,"id":"001","name":"Ana \"Lu\" Ødegård","theirs":false,"unowned":false},)"
      R"({"at":null,"id":"002","name":null,"theirs":true,"unowned":false},)"
      R"({"at":1765000000,"id":"003","name":"Ana \"Lu\" Ødegård","theirs":false,"unowned":true}])");
  // With no user signed in, every owned visit counts as theirs, and the unowned one does not.
  const auto signed_out = unsent_visit_summary(dirs, std::nullopt);
  ASSERT_EQ(signed_out.size(), 3u);
  EXPECT_EQ(signed_out[0]["theirs"], true);
  EXPECT_EQ(signed_out[1]["theirs"], true);
  EXPECT_EQ(signed_out[2]["theirs"], false);
  EXPECT_EQ(signed_out[2]["unowned"], true);

  auto odd = folder("bad\xFFname", {kVisitSealed, kVisitMeta});
  // The invalid 0xFF byte in the folder name comes back as the Unicode replacement character, so
  // the JSON can be dumped.
  EXPECT_EQ(unsent_visit_summary({odd}, std::nullopt)[0]["id"], "bad\xEF\xBF\xBDname");
}

}  // namespace
}  // namespace orv
