// A sound system made of scripted devices for unit tests: a test decides
// what is listed, what fails, and feeds or breaks the streams it opened.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace orv::testing {

// A scripted device: id is what FakeAudio looks devices up by, name is what listings show and may
// be absent, and the two fail flags make default_config or open_stream fail for this device alone.
struct FakeDevice {
  std::string id;
  std::optional<std::string> name;
  audio::Direction direction = audio::Direction::capture;
  // Defaults to one channel at 48000 Hz with float samples.
  audio::DeviceConfig config{1, 48000, audio::SampleFormat::f32};
  bool config_fails = false;
  bool open_fails = false;
};

// One opened stream. Delivering from the test thread stands in for the
// sound system's own thread.
class FakeStreamState {
 public:
  // Keeps the callbacks it was opened with; the stream starts alive and only the test's calls or
  // the handle's destructor change that.
  FakeStreamState(std::string id, audio::DeviceConfig config, audio::StreamCallbacks callbacks)
      : id(std::move(id)), config(config), callbacks_(std::move(callbacks)) {}

  // Delivers interleaved float samples, converted to the stream's format.
  void deliver(std::span<const float> samples) {
    // The lock serialises delivery against break_stream and stop, so no data callback runs after
    // the stream is marked dead.
    std::lock_guard lock(mu_);
    if (!alive_) return;
    // The format checked is the one requested at open_stream, which may differ from the device's
    // own config.
    if (config.format == audio::SampleFormat::i16) {
      std::vector<std::int16_t> converted(samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // Scales by 32767 and truncates toward zero: 0.5 becomes 16383 and -0.25 becomes -8191.
        converted[i] = static_cast<std::int16_t>(samples[i] * 32767.0f);
      }
      callbacks_.data(converted.data(), converted.size());
    } else {
      callbacks_.data(samples.data(), samples.size());
    }
  }
  // Calls the error callback at most once; a second break, or a break after stop, does nothing.
  void break_stream() {
    std::lock_guard lock(mu_);
    if (!alive_) return;
    alive_ = false;
    callbacks_.error();
  }
  // Silences the stream without calling the error callback, as a normal close would.
  void stop() {
    std::lock_guard lock(mu_);
    alive_ = false;
  }
  bool alive() {
    std::lock_guard lock(mu_);
    return alive_;
  }

  const std::string id;
  const audio::DeviceConfig config;

 private:
  std::mutex mu_;
  bool alive_ = true;
  audio::StreamCallbacks callbacks_;
};

// An AudioSystem whose answers all come from the lists the test sets; every member shares one
// mutex, so test threads and the code under test may call it concurrently.
class FakeAudio final : public audio::AudioSystem {
 public:
  // Everything below may be changed by the test at any time.
  void set_inputs(std::vector<FakeDevice> inputs, std::optional<std::string> default_id) {
    std::lock_guard lock(mu_);
    inputs_ = std::move(inputs);
    default_input_id_ = std::move(default_id);
  }
  void set_output(std::optional<FakeDevice> output) {
    std::lock_guard lock(mu_);
    output_ = std::move(output);
  }
  void set_list_fails(bool fails) {
    std::lock_guard lock(mu_);
    list_fails_ = fails;
  }
  void set_throws(bool throws) {
    std::lock_guard lock(mu_);
    throws_ = throws;
  }

  // Streams opened so far, oldest first; stopped ones stay with alive() false.
  std::vector<std::shared_ptr<FakeStreamState>> streams() {
    std::lock_guard lock(mu_);
    return streams_;
  }
  // Searches newest first, so after a device is reopened this returns the new stream, not the
  // stopped one.
  std::shared_ptr<FakeStreamState> latest(const std::string& id) {
    std::lock_guard lock(mu_);
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
      if ((*it)->id == id) return *it;
    }
    return nullptr;
  }
  // Each id passed to open_stream, including opens that failed, so tests can check what was tried
  // and in what order.
  std::vector<std::string> open_attempts() {
    std::lock_guard lock(mu_);
    return attempts_;
  }

  Result<std::vector<audio::Device>> input_devices() override {
    std::lock_guard lock(mu_);
    // A throwing system is checked before a failing listing, so set_throws wins when both are set.
    if (throws_) throw std::runtime_error("sound system fault");
    if (list_fails_) return fail("no list");
    std::vector<audio::Device> devices;
    // Devices are listed in the order the test gave, duplicates and unnamed ones included.
    for (const auto& d : inputs_) devices.push_back({d.id, d.name, d.direction});
    return devices;
  }
  std::optional<audio::Device> default_input() override {
    std::lock_guard lock(mu_);
    // A default id that names no current input yields no default, like a default device that was
    // unplugged.
    if (!default_input_id_) return std::nullopt;
    for (const auto& d : inputs_) {
      if (d.id == *default_input_id_) return audio::Device{d.id, d.name, d.direction};
    }
    return std::nullopt;
  }
  std::optional<audio::Device> default_output() override {
    std::lock_guard lock(mu_);
    if (!output_) return std::nullopt;
    return audio::Device{output_->id, output_->name, audio::Direction::render};
  }
  // Also serves the output device, since find looks there too.
  Result<audio::DeviceConfig> default_config(const audio::Device& device) override {
    std::lock_guard lock(mu_);
    const FakeDevice* d = find(device.id);
    if (d == nullptr || d->config_fails) return fail("no config");
    return d->config;
  }
  Result<std::unique_ptr<audio::Stream>> open_stream(const audio::Device& device,
                                                     const audio::DeviceConfig& config,
                                                     audio::StreamCallbacks callbacks) override {
    std::lock_guard lock(mu_);
    // Recorded before any check, so unknown ids and open_fails devices still show up in
    // open_attempts.
    attempts_.push_back(device.id);
    const FakeDevice* d = find(device.id);
    if (d == nullptr || d->open_fails) return fail("cannot open");
    // The state is shared between streams_ and the handle, so the test can still inspect it after
    // the handle is destroyed.
    auto state = std::make_shared<FakeStreamState>(device.id, config, std::move(callbacks));
    streams_.push_back(state);
    return std::unique_ptr<audio::Stream>(std::make_unique<Handle>(state));
  }

 private:
  // What the code under test owns; destroying it is the only way that code stops its stream.
  class Handle final : public audio::Stream {
   public:
    explicit Handle(std::shared_ptr<FakeStreamState> state) : state_(std::move(state)) {}
    ~Handle() override { state_->stop(); }

   private:
    std::shared_ptr<FakeStreamState> state_;
  };

  // Inputs are searched before the output; with duplicate ids the first input wins.
  const FakeDevice* find(const std::string& id) const {
    for (const auto& d : inputs_) {
      if (d.id == id) return &d;
    }
    if (output_ && output_->id == id) return &*output_;
    return nullptr;
  }

  std::mutex mu_;
  std::vector<FakeDevice> inputs_;
  std::optional<std::string> default_input_id_;
  std::optional<FakeDevice> output_;
  bool list_fails_ = false;
  bool throws_ = false;
  std::vector<std::shared_ptr<FakeStreamState>> streams_;
  std::vector<std::string> attempts_;
};

// A capture-side microphone: id and name alike.
inline FakeDevice mic(const std::string& name, std::uint32_t rate = 48000,
                      std::uint16_t channels = 1) {
  // A capture device whose id and name are both the given name, in float format.
  return FakeDevice{name, name, audio::Direction::capture,
                    audio::DeviceConfig{channels, rate, audio::SampleFormat::f32}};
}

}  // namespace orv::testing
