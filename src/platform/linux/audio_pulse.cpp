// The sound system over PulseAudio. Every call opens its own connection and
// waits on the server only up to a deadline, so a hung or missing server can
// never wedge a caller; each running stream owns a connection and a thread
// that serves it.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/tunable.h"
#include "platform/audio.h"
#include "platform/linux/pulse_source.h"

namespace orv::audio {
namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point deadline_from_now() {
  return SteadyClock::now() + tunable("ORV_PULSE_TIMEOUT_MS", std::chrono::milliseconds(3000));
}

// One connection to the server on a loop that only runs when a caller drives
// it, so every wait can be bounded.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }

  bool connect(SteadyClock::time_point deadline) {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Orvelline");
    if (context_ == nullptr) return false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    bool failed = false;
    const bool ready = run_until(
        [&] {
          const pa_context_state_t state = pa_context_get_state(context_);
          failed = !PA_CONTEXT_IS_GOOD(state);
          return failed || state == PA_CONTEXT_READY;
        },
        deadline);
    return ready && !failed;
  }

  // Drives the loop until `done` holds, the deadline passes or the
  // connection breaks.
  template <class Done>
  bool run_until(Done done, SteadyClock::time_point deadline) {
    while (!done()) {
      const auto left = deadline - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) return false;
      const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pa_mainloop_prepare(loop_, static_cast<int>(usec)) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
      if (context_ != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        return done();
      }
    }
    return true;
  }

  // Waits for a query's operation to end; the operation is released either way.
  bool wait(pa_operation* op, SteadyClock::time_point deadline) {
    if (op == nullptr) return false;
    const bool done =
        run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  pa_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

SampleFormat format_of(const pa_sample_spec& spec) {
  if (spec.channels == 0 || spec.rate == 0) return SampleFormat::unsupported;
  switch (spec.format) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::i16;
    // Wider formats are taken as floats; the server converts them exactly
    // enough for speech.
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::f32;
    default:
      return SampleFormat::unsupported;
  }
}

struct SourceQuery {
  bool include_monitors = false;
  std::vector<Device> devices;
  std::optional<DeviceConfig> config;
  std::optional<std::string> monitor;  // of a sink
  bool failed = false;
};

Device device_from(const char* id, const char* description, Direction direction) {
  Device device;
  device.id = id != nullptr ? id : "";
  if (description != nullptr) device.name = description;
  device.direction = direction;
  return device;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (eol < 0) {
    query->failed = true;
    return;
  }
  if (eol > 0 || info == nullptr) return;
  if (!source_offered(*info, query->include_monitors)) return;
  query->devices.push_back(device_from(info->name, info->description, Direction::capture));
  query->config = DeviceConfig{info->sample_spec.channels, info->sample_spec.rate,
                               format_of(info->sample_spec)};
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (eol < 0) {
    query->failed = true;
    return;
  }
  if (eol > 0 || info == nullptr) return;
  query->devices.push_back(device_from(info->name, info->description, Direction::render));
  query->config = DeviceConfig{info->sample_spec.channels, info->sample_spec.rate,
                               format_of(info->sample_spec)};
  if (info->monitor_source_name != nullptr) query->monitor = info->monitor_source_name;
}

struct ServerDefaults {
  std::optional<std::string> source;
  std::optional<std::string> sink;
};

void on_server(pa_context*, const pa_server_info* info, void* userdata) {
  auto* defaults = static_cast<ServerDefaults*>(userdata);
  if (info == nullptr) return;
  if (info->default_source_name != nullptr) defaults->source = info->default_source_name;
  if (info->default_sink_name != nullptr) defaults->sink = info->default_sink_name;
}

std::optional<ServerDefaults> read_defaults(Connection& conn, SteadyClock::time_point deadline) {
  ServerDefaults defaults;
  if (!conn.wait(pa_context_get_server_info(conn.context(), on_server, &defaults), deadline)) {
    return std::nullopt;
  }
  return defaults;
}

// Reads one source (direction capture) or sink (render) by its id; none
// when the server did not answer, `failed` when it has no such device.
std::optional<SourceQuery> query_device(Connection& conn, const std::string& id,
                                        Direction direction, SteadyClock::time_point deadline) {
  SourceQuery query;
  query.include_monitors = true;
  pa_operation* op =
      direction == Direction::capture
          ? pa_context_get_source_info_by_name(conn.context(), id.c_str(), on_source, &query)
          : pa_context_get_sink_info_by_name(conn.context(), id.c_str(), on_sink, &query);
  if (!conn.wait(op, deadline)) return std::nullopt;
  return query;
}

pa_sample_format_t wire_format(SampleFormat format) {
  return format == SampleFormat::i16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
}

class PulseStream final : public Stream {
 public:
  explicit PulseStream(StreamCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  ~PulseStream() override {
    stopping_.store(true);
    if (conn_.loop() != nullptr) pa_mainloop_wakeup(conn_.loop());
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  bool start(const std::string& source_id, const DeviceConfig& config) {
    const auto deadline = deadline_from_now();
    if (!conn_.connect(deadline)) return false;
    pa_sample_spec spec{};
    spec.format = wire_format(config.format);
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (!pa_sample_spec_valid(&spec)) return false;
    sample_bytes_ = pa_sample_size(&spec);
    stream_ = pa_stream_new(conn_.context(), "Orvelline capture", &spec, nullptr);
    if (stream_ == nullptr) return false;
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    // Small fragments keep the pace of the capture even; a vanished device
    // must fail the stream rather than let the server move it elsewhere.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source_id.c_str(), &attr, flags) < 0) return false;
    bool failed = false;
    const bool ready = conn_.run_until(
        [&] {
          const pa_stream_state_t state = pa_stream_get_state(stream_);
          failed = !PA_STREAM_IS_GOOD(state);
          return failed || state == PA_STREAM_READY;
        },
        deadline);
    if (!ready || failed) return false;
    pa_context_set_state_callback(conn_.context(), &PulseStream::on_context_state, this);
    serving_.store(true);
    thread_ = std::thread([this] { serve(); });
    return true;
  }

 private:
  void serve() {
    while (!stopping_.load()) {
      if (pa_mainloop_iterate(conn_.loop(), 1, nullptr) < 0) {
        fail();
        return;
      }
    }
  }

  void fail() {
    if (!failed_.exchange(true) && callbacks_.error) callbacks_.error();
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        self->fail();
        return;
      }
      if (bytes == 0) return;
      // A hole (no data) is dropped like the server drops it.
      if (data != nullptr && self->callbacks_.data) {
        self->callbacks_.data(data, bytes / self->sample_bytes_);
      }
      pa_stream_drop(stream);
    }
  }

  static void on_state(pa_stream* stream, void* userdata) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      auto* self = static_cast<PulseStream*>(userdata);
      if (self->serving_.load()) self->fail();
    }
  }

  static void on_context_state(pa_context* context, void* userdata) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      static_cast<PulseStream*>(userdata)->fail();
    }
  }

  StreamCallbacks callbacks_;
  Connection conn_;
  pa_stream* stream_ = nullptr;
  std::size_t sample_bytes_ = 1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> serving_{false};  // setup failures are the caller's, not the callback's
};

class PulseAudioSystem final : public AudioSystem {
 public:
  Result<std::vector<Device>> input_devices() override {
    auto listed = ask([](Connection& conn, SteadyClock::time_point deadline) {
      SourceQuery query;
      if (!conn.wait(pa_context_get_source_info_list(conn.context(), on_source, &query),
                     deadline)) {
        return std::optional<SourceQuery>();
      }
      return std::optional<SourceQuery>(std::move(query));
    });
    if (!listed || listed->failed) return fail("device list unavailable");
    return std::move(listed->devices);
  }

  std::optional<Device> default_input() override { return default_device(Direction::capture); }
  std::optional<Device> default_output() override { return default_device(Direction::render); }

  Result<DeviceConfig> default_config(const Device& device) override {
    auto query = ask([&](Connection& conn, SteadyClock::time_point deadline) {
      return query_device(conn, device.id, device.direction, deadline);
    });
    if (!query || query->failed || !query->config) return fail("device configuration unavailable");
    return *query->config;
  }

  Result<std::unique_ptr<Stream>> open_stream(const Device& device, const DeviceConfig& config,
                                              StreamCallbacks callbacks) override {
    if (config.format == SampleFormat::unsupported || config.format == SampleFormat::u16 ||
        config.channels == 0 || config.sample_rate == 0) {
      return fail("format not offered");
    }
    std::string source_id = device.id;
    if (device.direction == Direction::render) {
      // An output is heard through its monitor.
      auto query = ask([&](Connection& conn, SteadyClock::time_point deadline) {
        return query_device(conn, device.id, device.direction, deadline);
      });
      if (!query || query->failed || !query->monitor) return fail("output cannot be heard");
      source_id = *query->monitor;
    }
    auto stream = std::make_unique<PulseStream>(std::move(callbacks));
    if (!stream->start(source_id, config)) return fail("stream failed to start");
    return std::unique_ptr<Stream>(std::move(stream));
  }

 private:
  std::optional<Device> default_device(Direction direction) {
    auto found = ask([&](Connection& conn, SteadyClock::time_point deadline) {
      using Answer = std::optional<std::optional<Device>>;
      const auto defaults = read_defaults(conn, deadline);
      if (!defaults) return Answer();
      const auto& id = direction == Direction::capture ? defaults->source : defaults->sink;
      if (!id) return Answer(std::optional<Device>());
      auto query = query_device(conn, *id, direction, deadline);
      if (!query) return Answer();
      if (query->failed || query->devices.empty()) return Answer(std::optional<Device>());
      return Answer(std::move(query->devices.front()));
    });
    if (!found) return std::nullopt;
    return std::move(*found);
  }

  // Runs one exchange with the server on the shared query connection.
  // Opening a connection costs far more than a query (the client maps its
  // shared memory afresh), and the capture asks every second or two. A
  // connection that fails is dropped, and a reused one is replaced once, all
  // within one deadline; the answer is none when the server cannot be
  // reached. Queries from several threads take turns.
  template <class Exchange>
  auto ask(Exchange exchange)
      -> decltype(exchange(std::declval<Connection&>(), SteadyClock::time_point())) {
    std::lock_guard lock(mu_);
    const auto deadline = deadline_from_now();
    const char* server_env = std::getenv("PULSE_SERVER");
    const std::string server = server_env != nullptr ? server_env : "";
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = queries_ != nullptr && server_ == server;
      if (!reused) {
        queries_.reset();
        auto conn = std::make_unique<Connection>();
        if (!conn->connect(deadline)) return {};
        queries_ = std::move(conn);
        server_ = server;
      }
      auto answer = exchange(*queries_, deadline);
      if (answer) return answer;
      queries_.reset();  // in an unknown state now
      if (!reused) break;
    }
    return {};
  }

  std::mutex mu_;
  std::unique_ptr<Connection> queries_;  // guarded by mu_
  std::string server_;                   // guarded by mu_; the address it was made for
};

}  // namespace

bool source_offered(const pa_source_info& info, bool include_monitors) {
  // A jack with nothing plugged in records silence, whatever asks for it;
  // the source comes back with the next listing once its port is available.
  if (info.active_port != nullptr && info.active_port->available == PA_PORT_AVAILABLE_NO) {
    return false;
  }
  // The sound of an output is no microphone, though it may be the default.
  return info.monitor_of_sink == PA_INVALID_INDEX || include_monitors;
}

AudioSystem& system_audio() {
  static PulseAudioSystem system;
  return system;
}

}  // namespace orv::audio
