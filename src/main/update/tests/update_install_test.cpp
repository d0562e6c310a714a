// Updates end to end against a loopback HTTPS server, with packages signed by
// the real minisign tool and a fake installer that keeps what it was given
// (install_step_test runs the real one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/update/update_flow.h"
#include "support/test_files.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using test::read_text;
using test::write_text;

// Encodes bytes as standard padded base64, three input bytes to four characters; the tests use it
// to give a signature or key in the form feeds and the configuration carry.
std::string base64_of(const std::string& s) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(s[i]) << 16) |
                       (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    // The 24 bits of one group are split into four 6-bit indices, highest first.
    for (int sh : {18, 12, 6, 0}) out += k[(v >> sh) & 63];
  }
  // One or two bytes remain: one byte gives two characters and "==", two bytes give three
  // characters and "=".
  if (i < s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < s.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}
// Runs a shell command with all output discarded and fails the current test unless it exits 0; as
// an ASSERT inside a void helper it only returns from this helper, so callers keep going.
void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
}

// Installer double that records how often it was called and the exact bytes and signature it got;
// it succeeds unless `fails` is set, in which case it returns `failure` as the error.
class FakeInstaller final : public Installer {
 public:
  Status install(std::span<const std::uint8_t> package, std::string_view signature) override {
    std::unique_lock lock(mu_);
    ++calls;
    received.assign(package.begin(), package.end());
    received_signature = signature;
    entered_ = true;
    cv_.notify_all();
    // With gate() called beforehand, install() stays here after marking itself entered, until
    // release() clears the gate; this lets a test observe the flow while an install is in
    // progress.
    cv_.wait(lock, [&] { return !gated_; });
    if (fails) return fail(failure);
    return {};
  }
  // Must be called before the installing thread reaches install(); a gate set later no longer
  // holds it.
  void gate() { gated_ = true; }
  void wait_entered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    gated_ = false;
    cv_.notify_all();
  }

  // Public so each case can set the outcome beforehand and inspect the results afterwards.
  int calls = 0;
  bool fails = false;
  std::string failure = "refused";
  std::string received, received_signature;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool gated_ = false;
  bool entered_ = false;
};

// Host double: the stored offer sits behind a mutex, and the updating flag is atomic, so a second
// install_update on another thread sees the first one's flag.
class FakeHost final : public UpdateHost {
 public:
  bool is_idle_for_update() override {
    ++idle_checks;
    // `idle` receives the 1-based number of this check, so a case can model recording that starts
    // at the nth check, e.g. `n <= 2` is idle for the first two checks only.
    return idle(idle_checks);
  }
  std::optional<UpdateOffer> available_update() override {
    std::lock_guard lock(mu);
    return stored;
  }
  void set_available_update(UpdateOffer offer) override {
    std::lock_guard lock(mu);
    stored = std::move(offer);
  }
  bool exchange_updating(bool value) override { return updating.exchange(value); }

  std::function<bool(int)> idle = [](int) { return true; };
  std::atomic<int> idle_checks{0};
  std::atomic<bool> updating{false};
  std::mutex mu;
  std::optional<UpdateOffer> stored;
};

// Keeps each emitted event name and payload in order, so a case can count events and compare
// payloads.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

// Suite-wide fixture: one temporary folder, key pairs, TLS certificate, signed packages and a
// single HTTPS server are made once and shared by every test below.
class UpdateServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp fills in the XXXXXX in place, so the template string must be writable.
    std::string tmpl = (fs::temp_directory_path() / "orv-update-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    const fs::path www = dir_ / "www";
    fs::create_directories(www);
    const std::string d = dir_.string();

    // Two minisign key pairs made without a password; files signed with "other" must be refused by
    // a configuration holding k.pub.
    run("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.key");
    run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.key");
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
        "/tls.key -out " + d +
        "/tls.crt -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1");

    std::string package;
    // 70000 bytes that are the same on every run, so the tampered copy differs from the signed one
    // in exactly one bit.
    for (int i = 0; i < 70000; ++i) package += static_cast<char>((i * 7919) >> 3);
    package_ = package;
    write_text(www / "pkg.deb", package);
    // -t sets the trusted comment "orvelline 1.2.0", which InstallsOnlyVerifiedBytes later looks
    // for and edits.
    run("minisign -S -s " + d + "/k.key -m " + d + "/www/pkg.deb -t 'orvelline 1.2.0'");
    write_text(www / "legacy.deb", package);
    // Same bytes signed in minisign's legacy mode, to check both signature kinds verify.
    run("minisign -S -l -s " + d + "/k.key -m " + d + "/www/legacy.deb -t 'orvelline 1.2.0'");
    write_text(www / "other.deb", package);
    // Signed with the second key, so the signature is well formed but comes from the wrong key.
    run("minisign -S -s " + d + "/other.key -m " + d + "/www/other.deb");
    std::string tampered = package;
    // Flips one bit; tampered.deb gets no signature of its own and is paired with pkg.deb's
    // signatures.
    tampered[4321] ^= 0x01;
    write_text(www / "tampered.deb", tampered);

    signature_ = read_text(www / "pkg.deb.minisig");
    legacy_signature_ = read_text(www / "legacy.deb.minisig");
    other_signature_ = read_text(www / "other.deb.minisig");
    // The configuration receives the whole k.pub file, base64-encoded.
    public_key_ = base64_of(read_text(dir_ / "k.pub"));

    // The server prints its port on its first line.
    int out[2];
    // The child's standard output is the pipe's write end; the parent reads up to the first
    // newline to learn the port, and an exec failure exits 127 and closes the pipe, leaving the
    // port empty.
    ASSERT_EQ(::pipe(out), 0);
    server_ = ::fork();
    if (server_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string script =
          std::string(std::getenv("ORV_SOURCE_DIR")) + "/src/main/update/tests/update_server.py";
      const std::string root = www.string(), crt = d + "/tls.crt", key = d + "/tls.key";
      ::execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(), crt.c_str(), key.c_str(),
              nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string port;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port += c;
    ::close(out[0]);
    ASSERT_FALSE(port.empty()) << "update server did not start";
    base_ = "https://127.0.0.1:" + port;

    ::setenv("ORVELLINE_UPDATE_CA", (dir_ / "tls.crt").c_str(), 1);
    ::setenv("ORVELLINE_UPDATE_STALL_MS", "2000", 1);
  }

  // Stops the server and reaps it before the folder it serves is removed.
  static void TearDownTestSuite() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Running version "1.0.0" is what offers compare against: 1.2.0 is newer, 1.0.0 and 0.9.0 are
  // not.
  static UpdaterConfig config(const std::string& feed_path) {
    return UpdaterConfig{base_ + feed_path, public_key_, "1.0.0", "linux-x86_64"};
  }
  // Written under www, so the feed is served at /feeds/<name>/download/latest.json.
  static void serve_feed(const std::string& name, const nlohmann::json& feed) {
    write_text(dir_ / "www" / "feeds" / name / "download" / "latest.json", feed.dump());
  }
  static UpdateOffer offer(const std::string& path, std::string signature) {
    return UpdateOffer{"1.2.0", base_ + path, std::move(signature), std::nullopt, std::nullopt};
  }

  static inline fs::path dir_;
  static inline pid_t server_ = -1;
  static inline std::string base_, package_, signature_, legacy_signature_, other_signature_,
      public_key_;
};

TEST_F(UpdateServer, CheckStoresAndAnnouncesOnlyANewerVersion) {
  // The newer feed nests its URL and base64 signature per platform; the same and older feeds use
  // flat fields with a dummy signature "x".
  serve_feed(
      "newer",
      {{"version", "1.2.0"},
       {"platforms",
        {{"linux-x86_64", {{"url", base_ + "/pkg.deb"}, {"signature", base64_of(signature_)}}}}}});
  serve_feed("same", {{"version", "1.0.0"}, {"url", base_ + "/pkg.deb"}, {"signature", "x"}});
  serve_feed("older", {{"version", "0.9.0"}, {"url", base_ + "/pkg.deb"}, {"signature", "x"}});
  struct Case {
    const char* name;
    UpdaterConfig config;
    bool offered;
  };
  UpdaterConfig no_key = config("/feeds/newer/download/latest.json");
  // With no key nothing is offered, even for a newer feed.
  no_key.public_key.clear();
  UpdaterConfig plain_http = config("/feeds/newer/download/latest.json");
  plain_http.feed_url.replace(0, 5, "http");
  const std::vector<Case> cases = {
      {"newer", config("/feeds/newer/download/latest.json"), true},
      {"same", config("/feeds/same/download/latest.json"), false},
      {"older", config("/feeds/older/download/latest.json"), false},
      {"no content", config("/no-update"), false},
      {"server error", config("/broken"), false},
      {"missing feed", config("/feeds/none/download/latest.json"), false},
      {"no key", no_key, false},
      {"plain http feed", plain_http, false},
  };
  // An offer must both be stored on the host and announced as exactly one "update" event carrying
  // the version; any refusal stores nothing and emits nothing.
  for (const auto& c : cases) {
    FakeHost host;
    RecordingSink sink;
    check_for_update(c.config, host, sink);
    if (c.offered) {
      ASSERT_TRUE(host.stored) << c.name;
      EXPECT_EQ(host.stored->version, "1.2.0");
      EXPECT_EQ(host.stored->url, base_ + "/pkg.deb");
      ASSERT_EQ(sink.events.size(), 1u) << c.name;
      EXPECT_EQ(sink.events[0].first, "update");
      EXPECT_EQ(sink.events[0].second, nlohmann::json("1.2.0"));
    } else {
      EXPECT_FALSE(host.stored) << c.name;
      EXPECT_TRUE(sink.events.empty()) << c.name;
    }
  }
}

TEST_F(UpdateServer, InstallsOnlyVerifiedBytes) {
  std::string edited_comment = signature_;
  const auto at = edited_comment.find("orvelline 1.2.0");
  ASSERT_NE(at, std::string::npos);
  // Fifteen characters replaced by fifteen, so only the trusted comment's content changes and the
  // signature stays well formed.
  edited_comment.replace(at, 15, "orvelline 9.9.9");
  struct Case {
    const char* name;
    UpdateOffer offer;
    bool installed;
  };
  UpdateOffer plain_http = offer("/pkg.deb", signature_);
  plain_http.url.replace(0, 5, "http");
  // Signatures are given both base64-encoded and as raw file text; every failure case below must
  // end before the installer is reached.
  const std::vector<Case> cases = {
      {"prehashed signature, base64 as feeds carry it", offer("/pkg.deb", base64_of(signature_)),
       true},
      {"legacy signature, as the file", offer("/legacy.deb", legacy_signature_), true},
      {"tampered package", offer("/tampered.deb", signature_), false},
      {"edited trusted comment", offer("/pkg.deb", edited_comment), false},
      {"signed with another key", offer("/other.deb", other_signature_), false},
      {"tampered package, legacy signature", offer("/tampered.deb", legacy_signature_), false},
      {"missing signature", offer("/pkg.deb", ""), false},
      {"garbage signature", offer("/pkg.deb", "not a signature"), false},
      {"package not found", offer("/gone.deb", signature_), false},
      {"plain http package", plain_http, false},
      {"stalled download", offer("/stall", signature_), false},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.stored = c.offer;
    FakeInstaller installer;
    int restarts = 0;
    // The restart callback counts its calls and always fails; the installed case still resolves
    // with null, so a failed restart does not fail the result.
    auto result = install_update(config("/unused"), host, installer, [&] {
      ++restarts;
      return Status(fail("cannot restart in a test"));
    });
    // Whatever the outcome, the updating flag is released and the stored offer kept.
    EXPECT_FALSE(host.updating) << c.name;
    ASSERT_TRUE(host.stored) << c.name << ": the record stays";
    if (c.installed) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, nlohmann::json(nullptr));
      EXPECT_EQ(installer.calls, 1) << c.name;
      EXPECT_TRUE(installer.received == package_) << c.name << ": handed over the verified bytes";
      EXPECT_EQ(installer.received_signature, c.offer.signature) << c.name;
      EXPECT_EQ(restarts, 1) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      // Every download or verification failure reports the same error code.
      EXPECT_EQ(result.error(), kUpdateDownloadFailed) << c.name;
      EXPECT_EQ(installer.calls, 0) << c.name;
      EXPECT_EQ(restarts, 0) << c.name;
    }
  }
}

// Cases vary three inputs: whether an offer is stored, the answer of each idle check, and the
// installer's error.
TEST_F(UpdateServer, RefusalsAndFailures) {
  const auto good = offer("/pkg.deb", signature_);
  struct Case {
    const char* name;
    bool stored;
    std::function<bool(int)> idle;
    std::string installer_failure;  // empty: the installer succeeds
    std::string error;              // empty: resolves with null
    int installs, restarts;
  };
  // "before the flag" is idle only at check 1 and never installs; "during the installation" is
  // idle at checks 1 and 2, so it installs once and then refuses to restart; the two program
  // errors become one user message, other installer errors the download-failed code.
  const std::vector<Case> cases = {
      {"recording and nothing stored", false, [](int) { return false; }, "",
       std::string(kFinishVisitFirst), 0, 0},
      {"recording", true, [](int) { return false; }, "", std::string(kFinishVisitFirst), 0, 0},
      {"nothing stored", false, [](int) { return true; }, "", "no_update", 0, 0},
      {"recording started before the flag was set", true, [](int n) { return n == 1; }, "",
       std::string(kFinishVisitFirst), 0, 0},
      {"recording started during the installation", true, [](int n) { return n <= 2; }, "",
       std::string(kFinishVisitFirst), 1, 0},
      {"installer refused", true, [](int) { return true; }, "refused",
       std::string(kUpdateDownloadFailed), 1, 0},
      {"program a user could swap", true, [](int) { return true; },
       std::string(kProgramNotRootOnly),
       "Updates install only into Orvelline installed from its package.", 1, 0},
      {"program not from the installed package", true, [](int) { return true; },
       std::string(kProgramNotFromPackage),
       "Updates install only into Orvelline installed from its package.", 1, 0},
      {"installed", true, [](int) { return true; }, "", "", 1, 1},
  };
  for (const auto& c : cases) {
    FakeHost host;
    if (c.stored) host.stored = good;
    host.idle = c.idle;
    FakeInstaller installer;
    installer.fails = !c.installer_failure.empty();
    installer.failure = c.installer_failure;
    int restarts = 0;
    auto result = install_update(config("/unused"), host, installer, [&] {
      ++restarts;
      return Status(fail("cannot restart in a test"));
    });
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_FALSE(host.updating) << c.name;
    EXPECT_EQ(installer.calls, c.installs) << c.name;
    EXPECT_EQ(restarts, c.restarts) << c.name;
  }
}

// A failed install clears the updating flag, so a second call installs again: two installer calls
// in all.
TEST_F(UpdateServer, RetryAfterAFailedInstallRunsAgain) {
  FakeHost host;
  host.stored = offer("/pkg.deb", signature_);
  FakeInstaller installer;
  installer.fails = true;
  const auto restart = [] { return Status(fail("no")); };
  EXPECT_FALSE(install_update(config("/unused"), host, installer, restart).ok());
  installer.fails = false;
  EXPECT_TRUE(install_update(config("/unused"), host, installer, restart).ok());
  EXPECT_EQ(installer.calls, 2);
}

// While the first call is held inside the installer, a second call sees the flag set, resolves
// with null and never reaches the installer.
TEST_F(UpdateServer, SecondInstallWhileOneRunsResolvesNull) {
  FakeHost host;
  host.stored = offer("/pkg.deb", signature_);
  FakeInstaller installer;
  // Gated before the thread starts, so the first call is held inside install() until release().
  installer.gate();
  const auto restart = [] { return Status(fail("no")); };
  std::optional<Result<nlohmann::json>> first;
  std::thread t(
      [&] { first.emplace(install_update(config("/unused"), host, installer, restart)); });
  installer.wait_entered();
  EXPECT_TRUE(host.updating);
  auto second = install_update(config("/unused"), host, installer, restart);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, nlohmann::json(nullptr));
  installer.release();
  t.join();
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(installer.calls, 1);
  EXPECT_FALSE(host.updating);
}

// The environment variables override the feed URL and key; without them the feed URL is empty and
// Updater::build fails, while giving a URL alone lets it build with the key it already has.
TEST(UpdaterSettings, TestBuildsTakeFeedAndKeyFromTheEnvironment) {
  ::setenv("ORVELLINE_UPDATE_URL", "https://127.0.0.1:1/download/latest.json", 1);
  ::setenv("ORVELLINE_UPDATE_PUBKEY", "KEY", 1);
  const auto c = updater_config_from_build();
  EXPECT_EQ(c.feed_url, "https://127.0.0.1:1/download/latest.json");
  EXPECT_EQ(c.public_key, "KEY");
  EXPECT_EQ(c.running_version, "1.0.0");
  EXPECT_EQ(c.target, "linux-x86_64");
  ::unsetenv("ORVELLINE_UPDATE_URL");
  ::unsetenv("ORVELLINE_UPDATE_PUBKEY");
  auto built_in = updater_config_from_build();
  EXPECT_EQ(built_in.feed_url, "") << "a test build never reaches the maker's site";
  EXPECT_FALSE(Updater::build(built_in).ok());
  built_in.feed_url = "https://127.0.0.1:1/download/latest.json";
  EXPECT_TRUE(Updater::build(built_in).ok()) << "the manifest's key reads";
}

}  // namespace
}  // namespace orv
