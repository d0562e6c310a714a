/*
 * Tests IconFolder inside a fresh temporary parent for each test. The first checks that a created
 * folder has the expected name, 0700 permissions and file contents, and that it vanishes on
 * remove, on destruction and on destruction after a move. The second checks that
 * remove_stale_icon_folders deletes only unlocked directories carrying the prefix, with a forked
 * child playing another live run that holds its folder's lock until told to exit.
 */
#include "shell/tray/icon_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;

class IconFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "icon-folder-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    parent_ = pattern;
  }
  void TearDown() override { fs::remove_all(parent_); }
  fs::path parent_;
};

const std::uint8_t kBytes[] = {1, 2, 3};
// b.png has no bytes, so writing an empty file is covered too.
const IconFolder::File kFiles[] = {{"a.png", kBytes}, {"b.png", {}}};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(IconFolderTest, IsPrivateHoldsTheFilesAndGoesWithTheRun) {
  fs::path made;
  {
    auto folder = IconFolder::create(parent_, kFiles);
    ASSERT_TRUE(folder.ok()) << folder.error();
    made = folder->path();
    EXPECT_EQ(made.parent_path(), parent_);
    EXPECT_TRUE(made.filename().string().starts_with("orvelline-tray-"));
    // mkdtemp replaces the six X's one for one, so the name keeps the pattern's length.
    EXPECT_EQ(made.filename().string().size(), std::string("orvelline-tray-XXXXXX").size());
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(read(made / "a.png"), std::string("\1\2\3"));
    EXPECT_TRUE(fs::exists(made / "b.png"));
    folder->remove();
    EXPECT_FALSE(fs::exists(made)) << "removed at exit";
    folder->remove();  // a second time is harmless
  }
  auto folder = IconFolder::create(parent_, kFiles);
  ASSERT_TRUE(folder.ok());
  made = folder->path();
  { IconFolder moved(std::move(*folder)); }
  EXPECT_FALSE(fs::exists(made)) << "removed when it goes";
}

TEST_F(IconFolderTest, AStartRemovesOnlyTheFoldersOfRunsThatEnded) {
  // A killed run's folder: nobody holds it.
  fs::create_directory(parent_ / "orvelline-tray-Ab12Cd");
  std::ofstream(parent_ / "orvelline-tray-Ab12Cd" / "orvelline-tray-idle.png") << "png";
  // A run that still lives, in this process and in another one.
  auto ours = IconFolder::create(parent_, kFiles);
  ASSERT_TRUE(ours.ok());
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t other = ::fork();
  // The child also inherits the descriptor that locks ours; a flock belongs to the shared open
  // file description, so ours stays locked after the child exits, as long as the parent keeps its
  // descriptor.
  if (other == 0) {
    auto theirs = IconFolder::create(parent_, kFiles);
    const std::string name = theirs.ok() ? theirs->path().filename().string() : "";
    (void)::write(ready[1], name.c_str(), name.size() + 1);
    char wait;
    (void)::read(done[0], &wait, 1);
    ::_exit(0);  // ends without its clean-up, as a killed run does
  }
  char name[64] = {};
  ASSERT_GT(::read(ready[0], name, sizeof name - 1), 1);
  const std::string theirs = name;
  // Things that only look alike.
  fs::create_directory(parent_ / "elsewhere");
  // The symlink and the plain file fail the directory check and orvelline-other fails the prefix
  // check, so all three must survive.
  fs::create_directory_symlink(parent_ / "elsewhere", parent_ / "orvelline-tray-link");
  std::ofstream(parent_ / "orvelline-tray-file") << "not a folder";
  fs::create_directory(parent_ / "orvelline-other");

  const auto left = [&] {
    remove_stale_icon_folders(parent_);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(parent_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string mine = ours->path().filename();
  std::vector<std::string> want = {
      "elsewhere", "orvelline-other", "orvelline-tray-file", "orvelline-tray-link", mine, theirs};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left(), want);

  (void)::write(done[1], "x", 1);
  // With the child gone its folder's lock is released, so the second scan removes that folder.
  ASSERT_EQ(::waitpid(other, nullptr, 0), other);
  want.erase(std::find(want.begin(), want.end(), theirs));
  EXPECT_EQ(left(), want) << "the ended run's folder is stale now";
}

}  // namespace
}  // namespace orv
