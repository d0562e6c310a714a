// A real full disk: a 64 KiB tmpfs, filled up. Where mounting is refused
// the same cases run under a file size limit (RLIMIT_FSIZE), which fails
// writes the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "store/recovery.h"
#include "store/tests/small_disk.h"
#include "store_test_util.h"

namespace orv {
namespace {

using namespace orv::testing;

// Runs `body` in a child whose files may not grow past `limit` bytes, and
// returns its exit code.
template <class Body>
int with_file_size_limit(rlim_t limit, Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

struct Visits {
  VisitStore store;
  VisitDir sent_later;  // an unsent visit sealed before the disk filled up
  VisitDir recording;   // an interrupted recording of 20 blocks
};

Visits make_visits(const fs::path& root) {
  Visits v{VisitStore{root / "visits", test_key(12), false}, {}, {}};
  v.sent_later = *create_visit_dir(v.store, "001765432109876-00000001");
  record_wav(v.sent_later.file(kRecordingWav), 505 * 4, 1);
  EXPECT_TRUE(finalize_recording(v.sent_later, sample_meta()).ok());
  v.recording = *create_visit_dir(v.store, "001765432109876-00000002");
  record_wav(v.recording.file(kRecordingWav), 505 * 20, 2);
  EXPECT_TRUE(write_recording_meta(v.recording, sample_meta()).ok());
  return v;
}

void expect_sealed_visit_intact(const Visits& v) {
  EXPECT_TRUE(is_unsent_visit(v.sent_later));
  EXPECT_EQ(read_meta(v.sent_later, v.sent_later.file(kVisitMeta)), sample_meta());
  EXPECT_EQ(names_in(v.sent_later.folder), (std::set<std::string>{kVisitSealed, kVisitMeta}));
}

void expect_plain_recording_kept(const Visits& v) {
  EXPECT_EQ(names_in(v.recording.folder), (std::set<std::string>{kRecordingWav, kRecordingMeta}))
      << "the plain recording stays, with no sealed copy beside it";
  EXPECT_EQ(mode_of(v.recording.file(kRecordingWav)), 0600u);
}

TEST(MountedDiskFull, NothingSealedIsLostAndTheRecordingWaits) {
  TempDir tmp;
  SmallDisk disk(tmp.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is refused here; see the size-limit case";
  Visits v = make_visits(disk.path());
  Meta changed = sample_meta();
  changed.appointment_id = "appt-1";

  // Room for nothing: rewriting a record fails and the old one stays.
  disk.fill_leaving(0);
  EXPECT_FALSE(write_meta(v.sent_later, changed).ok());
  expect_sealed_visit_intact(v);

  // Finalizing fails; recovery keeps the plain recording rather than
  // deleting twenty blocks of audio.
  EXPECT_FALSE(finalize_recording(v.recording, sample_meta()).ok());
  EXPECT_FALSE(recover_visit(v.recording));
  expect_plain_recording_kept(v);

  // Room for the sealed audio but not its record (a record other than the
  // start record must be written; the start record itself is only renamed).
  disk.make_room();
  disk.fill_leaving(2);
  EXPECT_FALSE(finalize_recording(v.recording, changed).ok());
  EXPECT_TRUE(entry_exists(v.recording.file(kVisitSealed)));
  EXPECT_FALSE(recover_visit(v.recording));
  expect_plain_recording_kept(v);
  expect_sealed_visit_intact(v);

  // Space again: the next start seals it like any interrupted recording.
  disk.make_room();
  EXPECT_TRUE(recover_interrupted_visits(v.store));
  EXPECT_TRUE(is_unsent_visit(v.recording));
  EXPECT_EQ(names_in(v.recording.folder), (std::set<std::string>{kVisitSealed, kVisitMeta}));
  expect_sealed_visit_intact(v);
}

TEST(DiskFull, UnderAFileSizeLimit) {
  TempDir tmp;
  Visits v = make_visits(tmp.path());
  Meta changed = sample_meta();
  changed.appointment_id = std::string(400, 'a');
  // Every file may hold 300 bytes: larger records and all audio fail.
  EXPECT_EQ(with_file_size_limit(300,
                                 [&] {
                                   if (write_meta(v.sent_later, changed).ok()) return 1;
                                   if (finalize_recording(v.recording, sample_meta()).ok())
                                     return 2;
                                   if (recover_visit(v.recording)) return 3;
                                   return 0;
                                 }),
            0);
  expect_sealed_visit_intact(v);
  expect_plain_recording_kept(v);
  EXPECT_TRUE(recover_interrupted_visits(v.store));
  EXPECT_TRUE(is_unsent_visit(v.recording));
}

}  // namespace
}  // namespace orv
