// Helpers for tests against the private PulseAudio server of the test
// harness: loading and unloading modules, and a microphone fed at an exact
// pace through a pipe.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace orv::testing {

inline std::string run_output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe.get()) != nullptr) out += buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline std::string test_tmp() {
  const char* tmp = std::getenv("ORV_TEST_TMP");
  return tmp != nullptr ? tmp : "/tmp";
}

// Loads a module and unloads it again when dropped (unless already done).
class PulseModule {
 public:
  explicit PulseModule(const std::string& args) : index_(run_output("pactl load-module " + args)) {}
  ~PulseModule() { unload(); }
  PulseModule(const PulseModule&) = delete;
  PulseModule& operator=(const PulseModule&) = delete;
  bool loaded() const { return !index_.empty(); }
  void unload() {
    if (!index_.empty()) (void)std::system(("pactl unload-module " + index_).c_str());
    index_.clear();
  }

 private:
  std::string index_;
};

// A 16 kHz mono microphone that delivers exactly what is written, when it is
// written: a paused writer is a true stall.
class PipeMicrophone {
 public:
  explicit PipeMicrophone(const std::string& source_name, const std::string& description)
      : fifo_(test_tmp() + "/" + source_name + ".fifo"),
        module_("module-pipe-source source_name=" + source_name + " file=" + fifo_ +
                " format=s16le rate=16000 channels=1 source_properties=device.description=" +
                description) {
    if (module_.loaded()) fd_ = ::open(fifo_.c_str(), O_WRONLY);
  }
  ~PipeMicrophone() {
    stop();
    if (fd_ >= 0) ::close(fd_);
  }
  PipeMicrophone(const PipeMicrophone&) = delete;
  PipeMicrophone& operator=(const PipeMicrophone&) = delete;

  bool ready() const { return fd_ >= 0; }

  // Writes the samples in 10 ms pieces at their own pace, on a thread.
  void play(std::vector<std::int16_t> samples) {
    stop();
    stopping_.store(false);
    writer_ = std::thread([this, samples = std::move(samples)] {
      auto next = std::chrono::steady_clock::now();
      for (std::size_t at = 0; at < samples.size() && !stopping_.load(); at += 160) {
        const std::size_t n = std::min<std::size_t>(160, samples.size() - at);
        if (::write(fd_, samples.data() + at, n * 2) != static_cast<ssize_t>(n * 2)) return;
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  // Plays a constant value for `seconds`.
  void play_constant(std::int16_t value, double seconds) {
    play(std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), value));
  }
  void wait() {
    if (writer_.joinable()) writer_.join();
  }
  void stop() {
    stopping_.store(true);
    wait();
  }
  void unload() {
    stop();
    module_.unload();
  }

 private:
  std::string fifo_;
  PulseModule module_;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread writer_;
};

// The real sound system, counting the streams it was asked to open.
class CountingAudio final : public audio::AudioSystem {
 public:
  explicit CountingAudio(audio::AudioSystem& real) : real_(real) {}
  Result<std::vector<audio::Device>> input_devices() override { return real_.input_devices(); }
  std::optional<audio::Device> default_input() override { return real_.default_input(); }
  std::optional<audio::Device> default_output() override { return real_.default_output(); }
  Result<audio::DeviceConfig> default_config(const audio::Device& device) override {
    return real_.default_config(device);
  }
  Result<std::unique_ptr<audio::Stream>> open_stream(const audio::Device& device,
                                                     const audio::DeviceConfig& config,
                                                     audio::StreamCallbacks callbacks) override {
    ++opens;
    return real_.open_stream(device, config, std::move(callbacks));
  }
  std::atomic<int> opens{0};

 private:
  audio::AudioSystem& real_;
};

}  // namespace orv::testing
