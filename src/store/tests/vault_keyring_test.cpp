// The key step against a real gnome-keyring on a private bus. Locking the
// keyring and losing the bus last for the life of a process, so those
// cases run in processes of their own (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/vault.h"

namespace orv {
namespace {

std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  return out;
}

// What another program sees of the vault item.
std::string vault_item_as_seen_by_secret_tool() {
  return run("secret-tool lookup service orvelline.vault account key 2>/dev/null");
}
bool vault_item_listed() {
  return run("secret-tool search --all service orvelline.vault account key 2>&1")
             .find("label = ") != std::string::npos;
}

void lock_keyring() {
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                        "--object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);
}

TEST(VaultKeyring, CreatedOnceThenReadAndMalformedTextLeftAlone) {
  auto credentials = make_system_credential_store();
  ASSERT_FALSE(vault_item_listed());

  const VaultKeyState first = load_vault_key(*credentials);
  EXPECT_FALSE(first.locked);
  const std::string stored = vault_item_as_seen_by_secret_tool();
  ASSERT_EQ(stored.size(), 64u);
  EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(parse_vault_key(stored), first.key);

  // A later start, with a new connection, reads the same key.
  auto again = make_system_credential_store();
  const VaultKeyState second = load_vault_key(*again);
  EXPECT_FALSE(second.locked);
  EXPECT_EQ(second.key, first.key);

  const std::string malformed(40, 'a');
  ASSERT_TRUE(credentials->write(kVaultService, kVaultAccount, malformed).ok());
  const VaultKeyState third = load_vault_key(*credentials);
  EXPECT_TRUE(third.locked);
  EXPECT_NE(third.key, first.key);
  EXPECT_EQ(vault_item_as_seen_by_secret_tool(), malformed);
}

// Own process: the keyring stays locked.
TEST(VaultKeyringLocked, LockedVaultAndNoKeyCreated) {
  ASSERT_FALSE(vault_item_listed());
  lock_keyring();
  auto credentials = make_system_credential_store();
  const auto started = std::chrono::steady_clock::now();
  const VaultKeyState state = load_vault_key(*credentials);
  EXPECT_TRUE(state.locked);
  EXPECT_FALSE(load_vault_key(*credentials).key == state.key);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(vault_item_listed()) << "a locked keyring must not get a second key";
}

// Own process, with no bus at all.
TEST(VaultKeyringUnreachable, LockedAtOnce) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvelline-bus", 1);
  ::unsetenv("DISPLAY");
  auto credentials = make_system_credential_store();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(load_vault_key(*credentials).locked);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace orv
