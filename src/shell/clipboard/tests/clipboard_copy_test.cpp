// The clipboard of a real X server, read back by another program (xclip)
// while this process serves it from its main loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "shell/clipboard/clipboard_copy.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// Runs the main loop for `d`, so the clipboard is served meanwhile.
void pump(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

// One read by xclip; `timed_out` when it got no answer. An owner that lets
// go of the clipboard while a request is in flight never answers it, and
// xclip itself would then wait forever.
std::optional<std::string> xclip_once(const std::string& target, bool& timed_out) {
  std::atomic<bool> done{false};
  std::optional<std::string> out;
  int status = 0;
  std::thread reader([&] {
    const std::string cmd =
        "timeout 5 xclip -o -selection clipboard -t '" + target + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    status = ::pclose(p);
    if (status == 0) out = text;
    done = true;
  });
  while (!done) pump(5ms);  // xclip ends within its time limit
  reader.join();
  timed_out = WIFEXITED(status) && WEXITSTATUS(status) == 124;
  return out;
}

// What xclip reads for `target`; nullopt when the clipboard cannot give it.
std::optional<std::string> xclip(const std::string& target) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool timed_out = false;
    auto out = xclip_once(target, timed_out);
    if (!timed_out) return out;
  }
  ADD_FAILURE() << "xclip got no answer for " << target;
  return std::nullopt;
}

// Another program that owns the clipboard with `text` until stopped.
class OtherOwner {
 public:
  explicit OtherOwner(const std::string& text) {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-i", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    EXPECT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(in[1]);
    for (int i = 0; i < 200 && xclip("UTF8_STRING") != text; ++i) pump(20ms);
  }
  ~OtherOwner() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

void set_delay(const char* ms) {
  ::setenv("ORVELLINE_CLIPBOARD_CLEAR_MS", ms, 1);
}

// Polls the clipboard (serving it meanwhile) until it reads `want`; bounded.
bool becomes(const std::optional<std::string>& want, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (xclip("UTF8_STRING") == want) return true;
    pump(100ms);
  }
  return false;
}

class Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void SetUp() override { set_delay("600000"); }
};

TEST_F(Clipboard, OffersUtf8TextMarkedSecret) {
  const std::string note =
      "Temp 37,5 \xc2\xb0"
      "C \xe2\x80\x94 B\xc3\xbc"
      "cher \xe6\x82\xa3\xe8\x80\x85\n2nd line";
  ASSERT_TRUE(copy_note(note).ok());
  const auto targets = xclip("TARGETS");
  ASSERT_TRUE(targets);
  for (const char* t :
       {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "x-kde-passwordManagerHint"}) {
    EXPECT_NE(targets->find(t), std::string::npos) << t << " in " << *targets;
  }
  for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
    EXPECT_EQ(xclip(t), note) << t;
  }
  EXPECT_EQ(xclip("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(clipboard_clear_delay(), std::chrono::minutes(10)) << "the test's delay is in force";
}

TEST_F(Clipboard, ClearsItsOwnTextAfterTheDelay) {
  struct Case {
    const char* name;
    std::string note;
  };
  const Case cases[] = {
      {"plain note", "Assessment: stable."},
      {"note holding a NUL", std::string("Plan\0hidden", 11)},
  };
  for (const auto& c : cases) {
    set_delay("2500");
    ASSERT_TRUE(copy_note(c.note).ok()) << c.name;
    EXPECT_EQ(xclip("UTF8_STRING"), c.note) << c.name << ": placed whole, kept until due";
    EXPECT_TRUE(becomes(std::nullopt)) << c.name << ": cleared";
  }
}

TEST_F(Clipboard, LeavesSomeoneElsesTextAlone) {
  set_delay("2000");
  ASSERT_TRUE(copy_note("Note for the record").ok());
  OtherOwner other("Text copied in another program");
  pump(3000ms);
  EXPECT_EQ(xclip("UTF8_STRING"), "Text copied in another program");
}

TEST_F(Clipboard, TwoCopiesEachClearOnlyTheirOwn) {
  set_delay("300");
  ASSERT_TRUE(copy_note("First note").ok());
  set_delay("4000");
  ASSERT_TRUE(copy_note("Second note").ok());
  pump(1500ms);  // the first clearer has run and found the second note
  EXPECT_EQ(xclip("UTF8_STRING"), "Second note");
  EXPECT_TRUE(becomes(std::nullopt));
}

}  // namespace
}  // namespace orv
