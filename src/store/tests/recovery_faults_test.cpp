// Recovery under passing faults of a real file system: a visit folder seen
// through FUSE whose chosen operations fail, over a plain folder that is
// looked at afterwards as the next start finds it.
#include <gtest/gtest.h>

#include "store/recovery.h"
#include "store/tests/fuse_mount.h"
#include "store_test_util.h"

namespace orv {
namespace {

using namespace orv::testing;
using std::chrono::seconds;
using std::chrono::system_clock;

// The `size` bytes of audio after the header; empty when the file is shorter.
Bytes audio_in(const Bytes& wav, std::size_t size) {
  if (wav.size() < 60 + size) return {};
  return Bytes(wav.begin() + 60, wav.begin() + 60 + static_cast<std::ptrdiff_t>(size));
}

struct Fault {
  const char* operation;  // write, fsync, truncate or rename
  const char* name;       // part of the file's name
  int count;              // 0: every time
};

class MountedRecoveryFaults : public ::testing::Test {
 protected:
  static constexpr char kId[] = "001765432109876-0a1b2c3d";

  TempDir tmp_;
  fs::path disk_ = tmp_.path() / "disk";
  fs::path seen_ = tmp_.path() / "seen";
  VaultKey key_ = test_key(9);
  SystemClock clock_ = [] { return system_clock::time_point(seconds(1766000000)); };

  // The folder as the next start finds it, and as the faulty mount shows it.
  VisitDir on_disk() const { return VisitDir{disk_ / kId, key_}; }
  VisitDir through_mount() const { return VisitDir{seen_ / kId, key_}; }

  // An interrupted recording of `blocks` whole blocks and a torn one.
  Bytes interrupted_recording(std::size_t blocks) {
    remove_tree(disk_);
    fs::create_directories(on_disk().folder);
    const Bytes wav = random_data(60 + blocks * 256 + 100, static_cast<unsigned>(blocks));
    write_bytes(on_disk().file(kRecordingWav), wav);
    EXPECT_TRUE(write_recording_meta(on_disk(), sample_meta()).ok());
    return audio_in(wav, blocks * 256);
  }

  std::unique_ptr<FuseMount> mount(const Fault& fault) {
    return std::make_unique<FuseMount>(
        seen_, "failing_files_fs.py",
        std::vector<std::string>{disk_.string(), seen_.string(), "--fail", fault.operation,
                                 fault.name, std::to_string(fault.count)});
  }

  // What the next start makes of the folder: a sealed visit of that audio.
  void expect_sealed_at_next_start(const Bytes& audio) {
    ASSERT_TRUE(recover_visit(on_disk(), clock_));
    EXPECT_EQ(names_in(on_disk().folder), (std::set<std::string>{kVisitSealed, kVisitMeta}));
    EXPECT_EQ(read_meta(on_disk(), on_disk().file(kVisitMeta)), sample_meta());
    const auto sealed = unseal(key_, read_bytes(on_disk().file(kVisitSealed)));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), 60 + audio.size());
    EXPECT_TRUE(audio_in(*sealed, audio.size()) == audio) << "the sealed audio is the recording's";
  }
};

TEST_F(MountedRecoveryFaults, AFailedRepairKeepsARecordingWorthKeeping) {
  struct Case {
    const char* what;
    Fault fault;
    std::size_t blocks;
    bool kept;
  };
  const Case cases[] = {
      {"the cut fails", {"truncate", kRecordingWav, 0}, 20, true},
      {"the header's write fails", {"write", kRecordingWav, 0}, 20, true},
      {"the flush fails", {"fsync", kRecordingWav, 0}, 20, true},
      {"16 blocks, the cut fails", {"truncate", kRecordingWav, 0}, 16, true},
      {"15 blocks, the cut fails", {"truncate", kRecordingWav, 0}, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes audio = interrupted_recording(c.blocks);
    {
      const auto faulty = mount(c.fault);
      if (!faulty->mounted()) GTEST_SKIP() << "a FUSE file system cannot be mounted here";
      EXPECT_FALSE(recover_visit(through_mount(), clock_));
    }
    if (!c.kept) {
      EXPECT_FALSE(entry_exists(on_disk().folder));
      continue;
    }
    EXPECT_EQ(names_in(on_disk().folder), (std::set<std::string>{kRecordingWav, kRecordingMeta}));
    EXPECT_TRUE(audio_in(read_bytes(on_disk().file(kRecordingWav)), audio.size()) == audio)
        << "the audio is left as it was";
    expect_sealed_at_next_start(audio);
  }
}

// The audio is sealed, but its record cannot be put in place as
// "visit.meta": neither renamed from "recording.meta" nor written anew.
TEST_F(MountedRecoveryFaults, PlainFilesGoOnlyOnceTheVisitIsComplete) {
  struct Case {
    const char* what;
    int failed_moves;  // 0: every one
    bool complete;
  };
  const Case cases[] = {
      {"the record never moves", 0, false},
      {"the record moves at the third try", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes audio = interrupted_recording(20);
    {
      const auto faulty = mount({"rename", kVisitMeta, c.failed_moves});
      if (!faulty->mounted()) GTEST_SKIP() << "a FUSE file system cannot be mounted here";
      EXPECT_EQ(recover_visit(through_mount(), clock_), c.complete);
    }
    if (c.complete) {
      EXPECT_EQ(names_in(on_disk().folder), (std::set<std::string>{kVisitSealed, kVisitMeta}));
      EXPECT_TRUE(is_unsent_visit(on_disk()));
      continue;
    }
    EXPECT_EQ(names_in(on_disk().folder), (std::set<std::string>{kRecordingWav, kRecordingMeta}))
        << "the plain recording waits, with no sealed copy that could never be sent";
    expect_sealed_at_next_start(audio);
  }
}

}  // namespace
}  // namespace orv
