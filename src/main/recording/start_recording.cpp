#include "main/recording/start_recording.h"

#include <future>

#include "api/session.h"
#include "base/tunable.h"
#include "main/desk.h"
#include "main/runtime.h"
#include "main/sending/registration.h"
#include "rec/capture.h"
#include "shell/app.h"
#include "store/file_io.h"
#include "store/visit_store.h"

namespace orv {
namespace {

class StartingFlag {
 public:
  explicit StartingFlag(std::atomic<bool>& flag) : flag_(flag) {}
  ~StartingFlag() { flag_.store(false); }
  StartingFlag(const StartingFlag&) = delete;
  StartingFlag& operator=(const StartingFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

bool recording_current(Desk& desk) {
  return desk.current_recording.lock()->has_value();
}

RecordingFiles files_in(const VisitDir& dir, bool video) {
  RecordingFiles files{dir.file(kRecordingWav), std::nullopt};
  if (video) files.tracks = TrackPaths{dir.file(kRecordingMicWav), dir.file(kRecordingCallWav)};
  return files;
}

// The capture, or the text to reject with; the folder is the caller's.
Result<RunningCapture> start_capture(audio::AudioSystem& audio, const RecordingFiles& files,
                                     const StartArgs& args, FileCaps caps) {
  try {
    std::future<Result<RunningCapture>> job = Runtime::get().blocking(
        [&audio, files, video = args.video, mic = args.mic, caps]() mutable {
          return start_recording_thread(audio, files, video, std::move(mic), caps);
        });
    return job.get();
  } catch (...) {
    return fail(kCouldNotStart);
  }
}

// Runs the registration beside the capture; parks it in Desk when it has not
// finished in time, for the stop to await.
void register_beside_capture(Desk& desk, App& app, const VisitDir& dir, const Meta& meta) {
  auto task = std::make_shared<std::packaged_task<void()>>(
      [&app, dir, meta] { register_visit_task(app, dir, meta); });
  RegistrationTask done = task->get_future().share();
  Runtime::get().spawn([task] { (*task)(); });
  if (done.wait_for(registration_wait()) == std::future_status::ready) return;
  // An older parked task is left to run on by itself.
  *desk.registration_task.lock() = std::move(done);
}

void stop_and_join(RunningCapture& capture) {
  capture.stop_sender.send();
  (void)capture.capture_thread.join();
}

}  // namespace

RunningCapture::~RunningCapture() {
  if (capture_thread.running()) stop_and_join(*this);
}

Result<RunningCapture> start_recording_thread(audio::AudioSystem& audio,
                                              const RecordingFiles& files, bool video,
                                              std::optional<std::string> mic, FileCaps caps) {
  auto stats = std::make_shared<CaptureStats>();
  stats->is_video.store(video);
  auto preferred = std::make_shared<PreferredDevice>();
  preferred->name = std::move(mic);

  StopReceiver stop_receiver;
  StopSender stop_sender = stop_receiver.sender();
  StartReport report;
  std::future<Status> started = report.get_future();

  CaptureRequest request;
  request.main_path = files.main;
  request.tracks = files.tracks;
  request.stats = stats;
  request.preferred_device = preferred;
  request.is_video = video;
  request.caps = caps;
  CaptureThread thread =
      CaptureThread::spawn([&audio, request = std::move(request), report = std::move(report),
                            stop_receiver = std::move(stop_receiver)]() mutable {
        return run_capture(audio, std::move(request), std::move(report), std::move(stop_receiver));
      });

  Status outcome;
  try {
    outcome = started.get();
  } catch (const std::future_error&) {
    // The thread ended without a report.
    outcome = fail(kCouldNotStart);
  }
  if (!outcome.ok()) {
    // It has reported or ended already; it finishes on its own.
    thread.release();
    return std::move(outcome).take_error();
  }
  RunningCapture capture;
  capture.stop_sender = std::move(stop_sender);
  capture.stats = std::move(stats);
  capture.preferred_device = std::move(preferred);
  capture.capture_thread = std::move(thread);
  return capture;
}

std::chrono::milliseconds registration_wait() {
  return tunable("ORVELLINE_REGISTRATION_WAIT_MS", std::chrono::milliseconds(3000));
}

Result<nlohmann::json> start_recording(Desk& desk, App& app, const StartArgs& args,
                                       audio::AudioSystem& audio, FileCaps caps) {
  if (recording_current(desk)) return nlohmann::json(nullptr);
  if (desk.updating.load()) return fail(kUpdatingNow);
  if (desk.store->vault_locked) return fail("keychain_locked");
  if (desk.starting_recording.exchange(true)) return nlohmann::json(nullptr);
  StartingFlag clear_when_done(desk.starting_recording);
  // A start that finished between the first look and the swap, or an update
  // that began meanwhile, must not be run over.
  if (recording_current(desk)) return nlohmann::json(nullptr);
  if (desk.updating.load()) return fail(kUpdatingNow);

  Meta meta = start_meta(args, std::chrono::system_clock::now());
  // Without an owner the visit waits to be claimed before it can be sent.
  if (ApiResult<std::string> user = get_session(*desk.api); user.ok()) meta.owner = user.value();

  const std::string id = make_visit_id(std::chrono::system_clock::now());
  Result<VisitDir> dir = create_visit_dir(*desk.store, id);
  if (!dir.ok()) return fail(kCouldNotSaveStart);
  // Written before any audio exists, so a recording cut off by a crash can
  // still be recovered with its record.
  if (!write_recording_meta(*dir, meta).ok()) return fail(kCouldNotSaveStart);

  Result<RunningCapture> capture = start_capture(audio, files_in(*dir, args.video), args, caps);
  if (!capture.ok()) {
    remove_tree(dir->folder);
    return std::move(capture).take_error();
  }

  register_beside_capture(desk, app, *dir, meta);

  RunningCapture& running = capture.value();
  {
    auto slot = desk.current_recording.lock();
    if (!slot->has_value()) {
      *slot = CurrentRecording{id,
                               std::move(running.stats),
                               std::move(running.stop_sender),
                               std::move(running.preferred_device),
                               std::move(running.capture_thread),
                               dir->folder,
                               dir->vault_key};
      return nlohmann::json(nullptr);
    }
  }
  // Never stored over a current recording: this capture is thrown away.
  stop_and_join(running);
  remove_tree(dir->folder);
  return nlohmann::json(nullptr);
}

}  // namespace orv
