/*
 * Checks how a visit folder's plain recording files become sealed files, both at the normal end of
 * a capture (finalize_recording) and at the next start (recover_visit and
 * recover_interrupted_visits). The Recordings fixture gives each test a real store under a
 * temporary folder, one visit folder and a fixed clock. Tests that loop over cases rebuild that
 * folder for each case. The WAV files hold a 60-byte header followed by 256-byte blocks of 505
 * frames each. Repair cuts a torn tail back to whole blocks, and recovery throws away a recording
 * whose whole blocks are too few.
 */
#include "store/recovery.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sndfile.h>

#include "rec/wav/wav_header.h"
#include "store_test_util.h"

namespace orv {
namespace {

using namespace orv::testing;
using std::chrono::seconds;
using std::chrono::system_clock;

// Reads a little-endian 32-bit field. The top byte is widened to 32 bits before its shift of 24,
// since a byte promoted to int and shifted that far could pass int's range.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// The frames a file holds, as libsndfile decodes it; -1 when it will not open.
long long decoded_frames(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (sf == nullptr) return -1;
  // The buffer holds one short per frame, which is enough only because every recording here is
  // mono.
  std::vector<short> pcm(static_cast<std::size_t>(info.frames));
  const auto got = sf_read_short(sf, pcm.data(), info.frames);
  sf_close(sf);
  // A file counts only if every frame decodes and the rate is 16000, so a partial decode also
  // gives -1.
  return got == info.frames && info.samplerate == 16000 ? info.frames : -1;
}

// The fixture's clock returns now_ at each call, so the fallback record built during recovery
// carries 1766000000 as its consent time.
class Recordings : public ::testing::Test {
 protected:
  TempDir tmp_;
  VisitStore store_{tmp_.path() / "visits", test_key(4), false};
  VisitDir dir_ = *create_visit_dir(store_, "001765432109876-0a1b2c3d");
  system_clock::time_point now_ = system_clock::time_point(seconds(1766000000));
  SystemClock clock_ = [this] { return now_; };

  // A seal that fails to open yields empty bytes, so the comparisons that follow fail instead of
  // the test crashing.
  Bytes unseal_file(const char* name) {
    auto plain = unseal(dir_.vault_key, read_bytes(dir_.file(name)));
    return plain.value_or(Bytes{});
  }
  std::set<std::string> files() { return names_in(dir_.folder); }
};

// The two tracks are sealed only when both exist and match the main file's length. Otherwise they
// are dropped and only the main recording and its record remain.
TEST_F(Recordings, FinalizeSealsWhatIsUsable) {
  struct Case {
    const char* what;
    std::size_t main_samples;
    std::optional<std::size_t> mic_samples, call_samples;
    bool tracks_kept;
  } cases[] = {
      {"video, equal lengths", 5050, 5050, 5050, true},
      {"video, tracks one block short", 5050, 4545, 4545, false},
      {"video, one track missing", 5050, 5050, std::nullopt, false},
      {"in person", 5050, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(dir_.folder);
    // The folder is removed and created again under the same id, so no file from an earlier case
    // leaks into this one.
    dir_ = *create_visit_dir(store_, dir_.id());
    record_wav(dir_.file(kRecordingWav), c.main_samples, 1);
    if (c.mic_samples) record_wav(dir_.file(kRecordingMicWav), *c.mic_samples, 2);
    if (c.call_samples) record_wav(dir_.file(kRecordingCallWav), *c.call_samples, 3);
    ASSERT_TRUE(write_recording_meta(dir_, sample_meta()).ok());
    const Bytes main = read_bytes(dir_.file(kRecordingWav));
    // When the mic track is missing, this reads empty bytes, and they are compared only when the
    // tracks are kept.
    const Bytes mic = read_bytes(dir_.file(kRecordingMicWav));

    ASSERT_TRUE(finalize_recording(dir_, sample_meta()).ok());
    std::set<std::string> expected = {kVisitSealed, kVisitMeta};
    // Both track files are added to the expected set as a pair, because a single sealed track
    // never stays alone.
    if (c.tracks_kept) expected.insert({kMicSealed, kCallSealed});
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(unseal_file(kVisitSealed), main);
    if (c.tracks_kept) EXPECT_EQ(unseal_file(kMicSealed), mic);
    EXPECT_EQ(read_meta(dir_, dir_.file(kVisitMeta)), sample_meta());
    EXPECT_TRUE(is_unsent_visit(dir_));
    for (const auto& name : files()) EXPECT_EQ(mode_of(dir_.folder / name), 0600u) << name;
  }
}

// A visit.meta already in place wins over the record passed to finalize, so the appointment id
// "appt-9" survives the call.
TEST_F(Recordings, FinalizeKeepsARecordAlreadyInPlace) {
  record_wav(dir_.file(kRecordingWav), 5050, 1);
  Meta registered = sample_meta();
  registered.appointment_id = "appt-9";
  ASSERT_TRUE(write_meta(dir_, registered).ok());
  ASSERT_TRUE(write_recording_meta(dir_, sample_meta()).ok());
  ASSERT_TRUE(finalize_recording(dir_, sample_meta()).ok());
  EXPECT_EQ(read_meta(dir_, dir_.file(kVisitMeta)), registered);
  EXPECT_EQ(files(), (std::set<std::string>{kVisitSealed, kVisitMeta}));
}

// Without recording.wav there is nothing to seal, and the plain track and its record stay exactly
// as they were.
TEST_F(Recordings, FinalizeWithoutAMainFileChangesNothing) {
  ASSERT_TRUE(write_recording_meta(dir_, sample_meta()).ok());
  record_wav(dir_.file(kRecordingMicWav), 505, 1);
  EXPECT_FALSE(finalize_recording(dir_, sample_meta()).ok());
  EXPECT_EQ(files(), (std::set<std::string>{kRecordingMeta, kRecordingMicWav}));
}

// A track that cannot be sealed (here its sealed name is taken by a folder)
// fails the finalize at the end of a capture, but not the recovery that
// follows: the tracks are optional, the main recording is not.
TEST_F(Recordings, RecoveryCarriesOnWithoutTracksThatWillNotSeal) {
  record_wav(dir_.file(kRecordingWav), 505 * 20, 1);
  record_wav(dir_.file(kRecordingMicWav), 505 * 20, 2);
  record_wav(dir_.file(kRecordingCallWav), 505 * 20, 3);
  ASSERT_TRUE(write_recording_meta(dir_, sample_meta()).ok());
  // A folder already sits at call.sealed's name, so sealing that one track cannot succeed.
  fs::create_directory(dir_.file(kCallSealed));

  EXPECT_FALSE(finalize_recording(dir_, sample_meta()).ok());
  EXPECT_TRUE(entry_exists(dir_.file(kRecordingWav)));
  EXPECT_TRUE(entry_exists(dir_.file(kRecordingMicWav)));

  EXPECT_TRUE(recover_visit(dir_, clock_));
  EXPECT_TRUE(is_unsent_visit(dir_));
  // The call.sealed entry listed here is the folder made above. The mic track was dropped rather
  // than sealed on its own.
  EXPECT_EQ(files(), (std::set<std::string>{kVisitSealed, kVisitMeta, kCallSealed}))
      << "no lone mic.sealed, no plain file";
}

// A file shorter than a header plus one block ends up as a bare 60-byte header, so files of 0 and
// 30 bytes grow to 60. A file of 60+16*256+100 bytes keeps 4096 data bytes. The returned size
// matches the header written for it, and the field at offset 48 counts 505 frames per whole block.
TEST_F(Recordings, RepairCutsToWholeBlocks) {
  struct Case {
    std::size_t size;
    std::uint32_t data;
  } cases[] = {
      {0, 0},
      {30, 0},
      {60, 0},
      {60 + 255, 0},
      {60 + 256, 256},
      {60 + 16 * 256 + 100, 4096},
      {60 + 345 * 256 + 1, 345 * 256},
  };
  const fs::path path = dir_.file(kRecordingWav);
  for (const auto& c : cases) {
    Bytes content = random_data(c.size, static_cast<unsigned>(c.size));
    write_bytes(path, content);
    const auto data = repair_wav(path);
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, c.data) << c.size;
    const Bytes repaired = read_bytes(path);
    ASSERT_EQ(repaired.size(), 60 + c.data) << c.size;
    const auto header = wav_header(c.data);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), repaired.begin())) << c.size;
    EXPECT_EQ(u32_at(repaired, 48), c.data / 256 * 505);
    // The audio itself is untouched.
    if (c.size > 60) {
      // Only the bytes past the header are compared, since the header itself is rewritten.
      EXPECT_TRUE(std::equal(repaired.begin() + 60, repaired.end(), content.begin() + 60));
    }
  }
  // Repair must fail on a missing file without creating one.
  EXPECT_FALSE(repair_wav(dir_.file("missing.wav")).ok());
  EXPECT_FALSE(entry_exists(dir_.file("missing.wav"))) << "never created";
}

// The audio is random bytes, not valid ADPCM, because recovery judges only sizes and headers. In
// "tracks equal after repair", sizes of 40 blocks plus 9, 3 and 200 bytes all cut to 40 blocks, so
// the tracks are kept. In "tracks of different lengths", 40 against 39 blocks means the tracks are
// dropped. A torn recording.meta makes recovery build the fallback record, with a verbal consent
// at the clock's time.
TEST_F(Recordings, RecoverKeepsWhatIsWorthKeeping) {
  const Meta recorded = sample_meta();
  Meta fallback;
  fallback.consent = "verbal";
  fallback.consent_at = 1766000000;
  struct Case {
    const char* what;
    std::size_t main_bytes;  // file size of recording.wav; 0 for none
    std::size_t mic_bytes, call_bytes;
    bool readable_meta;
    std::initializer_list<const char*> sealed_before;
    bool recovered;
    std::set<std::string> after;  // empty: the folder is gone
    std::optional<Meta> meta;
  } cases[] = {
      {"16 blocks and a torn one",
       60 + 16 * 256 + 100,
       0,
       0,
       true,
       {},
       true,
       {kVisitSealed, kVisitMeta},
       recorded},
      {"15 blocks", 60 + 15 * 256 + 200, 0, 0, true, {}, false, {}, std::nullopt},
      {"no record", 60 + 40 * 256, 0, 0, false, {}, true, {kVisitSealed, kVisitMeta}, fallback},
      {"tracks equal after repair",
       60 + 40 * 256 + 9,
       60 + 40 * 256 + 3,
       60 + 40 * 256 + 200,
       true,
       {},
       true,
       {kVisitSealed, kMicSealed, kCallSealed, kVisitMeta},
       recorded},
      {"tracks of different lengths",
       60 + 40 * 256,
       60 + 40 * 256,
       60 + 39 * 256,
       true,
       {},
       true,
       {kVisitSealed, kVisitMeta},
       recorded},
      {"crash after the record was written",
       60 + 40 * 256,
       0,
       0,
       true,
       {kVisitSealed, kVisitMeta},
       true,
       {kVisitSealed, kVisitMeta},
       sample_meta()},
      {"too short, sealed audio and a record to go with it",
       60 + 3 * 256,
       0,
       0,
       true,
       {kVisitSealed},
       true,
       {kVisitSealed, kVisitMeta},
       recorded},
      {"too short, unreadable sealed folder",
       60 + 3 * 256,
       0,
       0,
       false,
       {kVisitSealed},
       false,
       {kVisitSealed},
       std::nullopt},
      {"main file missing, tracks present",
       0,
       60 + 40 * 256,
       60 + 40 * 256,
       true,
       {},
       false,
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(dir_.folder);
    dir_ = *create_visit_dir(store_, dir_.id());
    // Different seeds give the three files different contents, so a mix-up between tracks would
    // show.
    if (c.main_bytes) write_bytes(dir_.file(kRecordingWav), random_data(c.main_bytes, 1));
    if (c.mic_bytes) write_bytes(dir_.file(kRecordingMicWav), random_data(c.mic_bytes, 2));
    if (c.call_bytes) write_bytes(dir_.file(kRecordingCallWav), random_data(c.call_bytes, 3));
    if (c.readable_meta)
      ASSERT_TRUE(write_recording_meta(dir_, recorded).ok());
    else
      write_bytes(dir_.file(kRecordingMeta), bytes_of("torn"));
    // These sealed files stand for the work of an earlier interrupted recovery. visit.meta is
    // written as a real record, and any other name gets a seal of dummy text.
    for (const char* name : c.sealed_before) {
      if (std::string(name) == kVisitMeta)
        ASSERT_TRUE(write_meta(dir_, sample_meta()).ok());
      else
        write_bytes(dir_.file(name), seal(dir_.vault_key, bytes_of("older seal")));
    }
    // When no main file exists, this reads as empty, and the bytes are used only when this call
    // sealed something.
    const Bytes main = read_bytes(dir_.file(kRecordingWav));

    EXPECT_EQ(recover_visit(dir_, clock_), c.recovered);
    if (c.after.empty()) {
      EXPECT_FALSE(entry_exists(dir_.folder));
      continue;
    }
    EXPECT_EQ(files(), c.after);
    if (c.meta) EXPECT_EQ(read_meta(dir_, dir_.file(kVisitMeta)), c.meta);
    // This check leaves out the too-short cases, where visit.sealed is the older seal made above
    // and not this call's work.
    if (c.recovered && c.main_bytes > 60 + kMinKeptDataBytes) {  // sealed by this call
      const Bytes sealed = unseal_file(kVisitSealed);
      ASSERT_GE(sealed.size(), 60u);
      // For 60+16*256+100 bytes, 4196 data bytes cut down to 4096, so the sealed file holds 4156
      // bytes.
      EXPECT_EQ(sealed.size(), 60 + (c.main_bytes - 60) / 256 * 256);
      EXPECT_TRUE(std::equal(sealed.begin() + 60, sealed.end(), main.begin() + 60));
      // The header's data-size field at offset 56 has to agree with the cut length.
      EXPECT_EQ(u32_at(sealed, 56), sealed.size() - 60);
    }
  }
}

// Sealing can fail for reasons other than space; the recording is kept for
// the next start all the same. Here the folder's path leaves room for the
// plain files' names but not for the temporary file that "visit.sealed" is
// written through, so sealing fails with ENAMETOOLONG.
TEST_F(Recordings, RecoveryKeepsARecordingThatCouldNotBeSealed) {
  const std::string id = "001765432109879-00000000";
  // The folder path stops 24 bytes short of PATH_MAX, which leaves room for the plain files' names
  // but not for the longer temporary name.
  const std::size_t folder_length = PATH_MAX - 24;
  fs::path parent = tmp_.path();
  const std::size_t parent_length = folder_length - std::string("/visits/").size() - id.size();
  while (parent_length - parent.string().size() > 256) parent /= std::string(200, 'd');
  // The last component takes the exact remainder, less one for the separator that joins it to the
  // parent.
  parent /= std::string(parent_length - parent.string().size() - 1, 'e');
  fs::create_directories(parent);
  const VisitStore store{parent / "visits", test_key(4), false};
  const VisitDir dir = *create_visit_dir(store, id);
  ASSERT_EQ(dir.folder.string().size(), folder_length);

  record_wav(dir.file(kRecordingWav), 505 * 20, 8);
  const std::string record = meta_to_json(sample_meta());
  // The record is sealed here and written in one step, with no temporary file.
  write_bytes(dir.file(kRecordingMeta), seal(dir.vault_key, Bytes(record.begin(), record.end())));
  const Bytes main = read_bytes(dir.file(kRecordingWav));
  ASSERT_FALSE(finalize_recording(dir, sample_meta()).ok());

  // Recovery reports failure, yet it must delete nothing, because the plain recording and its
  // record are still the only copy.
  EXPECT_FALSE(recover_visit(dir, clock_));
  EXPECT_EQ(names_in(dir.folder), (std::set<std::string>{kRecordingWav, kRecordingMeta}));
  EXPECT_EQ(read_bytes(dir.file(kRecordingWav)), main);
  EXPECT_EQ(read_meta(dir, dir.file(kRecordingMeta)), sample_meta());
}

// In the second call, clock_ here has to match the fixture's fixed time, since the fallback record
// is never used.
TEST_F(Recordings, ScanAtStart) {
  // Three folders: an interrupted recording, a sealed visit with a stale
  // temporary file, and a recording too short to keep.
  VisitDir interrupted = dir_;
  record_wav(interrupted.file(kRecordingWav), 505 * 20, 5);
  ASSERT_TRUE(write_recording_meta(interrupted, sample_meta()).ok());
  VisitDir sealed = *create_visit_dir(store_, "001765432109877-00000000");
  record_wav(sealed.file(kRecordingWav), 505 * 20, 6);
  ASSERT_TRUE(finalize_recording(sealed, sample_meta()).ok());
  write_bytes(sealed.folder / ".visit.meta.0a0b0c0d.tmp", bytes_of("half"));
  VisitDir short_one = *create_visit_dir(store_, "001765432109878-00000000");
  record_wav(short_one.file(kRecordingWav), 505 * 3, 7);

  // The copy is marked locked, so recovery must seal nothing and delete no short recording, though
  // it still clears stale temporary files.
  VisitStore locked = store_;
  locked.vault_locked = true;
  EXPECT_FALSE(recover_interrupted_visits(locked, clock_));
  EXPECT_TRUE(entry_exists(interrupted.file(kRecordingWav))) << "nothing recovered while locked";
  EXPECT_TRUE(entry_exists(short_one.folder));
  EXPECT_EQ(names_in(sealed.folder), (std::set<std::string>{kVisitSealed, kVisitMeta}))
      << "temporary files go anyway";

  // The stale file is written again because the locked pass already removed it.
  write_bytes(sealed.folder / ".visit.meta.0a0b0c0d.tmp", bytes_of("half"));
  EXPECT_TRUE(recover_interrupted_visits(store_, clock_));
  EXPECT_TRUE(is_unsent_visit(interrupted));
  // A decode result of -1 here means the plain file could not be opened, because it was removed
  // after sealing.
  EXPECT_EQ(decoded_frames(interrupted.file(kRecordingWav)), -1) << "plain file gone";
  EXPECT_EQ(names_in(sealed.folder), (std::set<std::string>{kVisitSealed, kVisitMeta}));
  // The recording of three blocks is too short to keep, so its whole folder goes.
  EXPECT_FALSE(entry_exists(short_one.folder));
  // The return value means that some folder was recovered, so a second scan over finished folders
  // gives false.
  EXPECT_FALSE(recover_interrupted_visits(store_, clock_)) << "nothing left to recover";

  // What was sealed decodes as a recording.
  write_bytes(tmp_.path() / "out.wav", unseal_file(kVisitSealed));
  // The interrupted folder is dir_ itself, and its 20 blocks must decode to 20*505 frames.
  EXPECT_EQ(decoded_frames(tmp_.path() / "out.wav"), 505 * 20);
}

}  // namespace
}  // namespace orv
