// The Secret Service store against a real gnome-keyring on a private bus (see
// the SERVICES of each test in CMakeLists.txt). The locked and no-bus cases
// run in processes of their own, since locking cannot be undone without a
// prompt and libsecret keeps its connection for the life of the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/credentials.h"

namespace orv {
namespace {

constexpr char kService[] = "orvelline.test";

int shell(const std::string& command) {
  return std::system(command.c_str());
}

// Writes an item the way another program would, to prove the attribute
// naming matches what earlier runs and other tools stored.
void store_with_secret_tool(const std::string& account, const std::string& bytes) {
  std::FILE* pipe = ::popen(
      ("secret-tool store --label=other service " + std::string(kService) + " account " + account)
          .c_str(),
      "w");
  ASSERT_NE(pipe, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), pipe);
  ASSERT_EQ(::pclose(pipe), 0);
}

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

std::optional<std::string> must_read(CredentialStore& store, const std::string& account) {
  auto got = store.read(kService, account);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
  return got.ok() ? *got : std::nullopt;
}

TEST(KeyringStore, WritesReadsReplacesAndErases) {
  auto store = make_system_credential_store();
  EXPECT_EQ(must_read(*store, "token"), std::nullopt);
  EXPECT_TRUE(store->erase(kService, "token").ok());  // erasing nothing is fine

  ASSERT_TRUE(store->write(kService, "token", "first").ok());
  ASSERT_TRUE(store->write(kService, "token", "second").ok());
  EXPECT_EQ(must_read(*store, "token"), "second");
  EXPECT_EQ(must_read(*store, "user"), std::nullopt);  // the account tells items apart
  EXPECT_EQ(store->read("orvelline.other", "token").value(), std::nullopt);

  ASSERT_TRUE(store->erase(kService, "token").ok());
  EXPECT_EQ(must_read(*store, "token"), std::nullopt);
}

TEST(KeyringStore, ValuesRoundTripAndTheLimitCountsUtf16Units) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units
  struct Case {
    const char* what;
    std::string value;
    bool stored;
  } cases[] = {
      {"empty", "", true},
      {"outside the BMP", "k\xC3\xA9y " + emoji + " \xE4\xB8\xAD", true},
      {"1,280 ASCII units", std::string(1280, 'a'), true},
      {"1,280 units in 2,560 bytes", repeat(emoji, 640), true},
      {"1,281 units", std::string(1281, 'a'), false},
      {"1,282 units in 2,564 bytes", repeat(emoji, 641), false},
      {"not UTF-8", "\xFF\xFE", false},
  };
  auto store = make_system_credential_store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store->write(kService, "limit", "before").ok());
    EXPECT_EQ(store->write(kService, "limit", c.value).ok(), c.stored);
    EXPECT_EQ(must_read(*store, "limit"), c.stored ? c.value : "before");
  }
}

TEST(KeyringStore, ReadsItemsOtherProgramsStored) {
  auto store = make_system_credential_store();
  store_with_secret_tool("foreign", "from-secret-tool");
  EXPECT_EQ(must_read(*store, "foreign"), "from-secret-tool");

  // Bytes that are not text are reported, never taken for a missing item.
  store_with_secret_tool("binary", "\xFF\x00\xFE");
  EXPECT_FALSE(store->read(kService, "binary").ok());
}

// Own process: locks the login keyring for good.
TEST(KeyringLocked, EveryCallFailsAndNothingChanges) {
  auto store = make_system_credential_store();
  ASSERT_TRUE(store->write(kService, "token", "kept").ok());
  ASSERT_EQ(shell("gdbus call --session --dest org.freedesktop.secrets "
                  "--object-path /org/freedesktop/secrets "
                  "--method org.freedesktop.Secret.Service.Lock "
                  "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);

  const auto started = std::chrono::steady_clock::now();
  auto read = store->read(kService, "token");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "The keyring is locked.");
  EXPECT_FALSE(store->write(kService, "token", "replaced").ok());
  EXPECT_FALSE(store->write(kService, "new", "value").ok());
  EXPECT_FALSE(store->erase(kService, "token").ok());
  // None of these may have waited on an unlock prompt.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));

  // The item is still there, unchanged, as another reader sees it.
  EXPECT_EQ(shell("secret-tool search --all service orvelline.test account token "
                  "2>&1 | grep -q 'label = token.orvelline.test'"),
            0);
}

// Own process, without a bus.
TEST(KeyringUnreachable, FailsAtOnce) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvelline-bus", 1);
  ::unsetenv("DISPLAY");
  auto store = make_system_credential_store();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->read(kService, "token").ok());
  EXPECT_FALSE(store->write(kService, "token", "value").ok());
  EXPECT_FALSE(store->erase(kService, "token").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orv
