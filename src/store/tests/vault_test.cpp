/*
 * Checks the sealed-file format and its guarantees. A seal is a 12-byte nonce, the ciphertext and
 * a 16-byte tag. The copying and in-place paths must agree. Every truncation, extension, flipped
 * bit or wrong key must be refused. The code must also agree with an AES-GCM run in a separate
 * Python process. Further tests cover generating and leniently parsing key text, and how
 * load_vault_key picks a stored, newly stored or in-memory key for each credential-store
 * situation.
 */
#include "store/vault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "store_test_util.h"

namespace orv {
namespace {

using namespace orv::testing;

// Lowercase hex, high nibble first, so byte 0x5a gives "5a". Keys are compared in this form
// against the text the credential store holds.
std::string hex(const VaultKey& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : key) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The sizes cover empty input, one byte, both sides of a 16-byte AES block, a page and an odd size
// above a megabyte.
TEST(Seal, FormatAndRoundTrip) {
  const VaultKey key = test_key(7);
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4096u, 1000003u}) {
    const Bytes plain = random_data(n, static_cast<unsigned>(n));
    const Bytes a = seal(key, plain);
    const Bytes b = seal(key, plain);
    // The 28 bytes of overhead are the 12-byte nonce plus the 16-byte tag, so 17 plaintext bytes
    // seal to 45.
    ASSERT_EQ(a.size(), n + 28);
    // Only the nonce prefixes are compared: two seals of the same plaintext under one key must
    // draw different nonces.
    EXPECT_NE(Bytes(a.begin(), a.begin() + 12), Bytes(b.begin(), b.begin() + 12)) << "fresh nonce";
    EXPECT_EQ(unseal(key, a), plain);
    EXPECT_EQ(unseal(key, b), plain);

    // Where it lies: framed, sealed, opened again.
    Bytes framed(12 + n + 16, 0);
    // The buffer follows the layout seal_in_place expects: 12 spare bytes, the plaintext, then 16
    // spare bytes for the tag.
    std::copy(plain.begin(), plain.end(), framed.begin() + 12);
    seal_in_place(key, framed);
    // The copying unseal must open what the in-place seal produced, so both paths share one
    // format.
    EXPECT_EQ(unseal(key, framed), plain);
    // The returned span points into framed, just past the nonce, and holds n bytes.
    const auto opened = unseal_in_place(key, framed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), plain);
  }
}

// The 27-byte case is one short of the 28-byte minimum. The other cases change the length by one
// at either end.
TEST(Seal, EveryDamageIsRefused) {
  const VaultKey key = test_key(7);
  const Bytes good = seal(key, bytes_of("a visit's metadata"));
  struct Case {
    const char* what;
    Bytes sealed;
  } cases[] = {
      {"27 bytes", Bytes(good.begin(), good.begin() + 27)},
      {"empty", {}},
      {"byte appended",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }()},
      {"last byte removed", Bytes(good.begin(), good.end() - 1)},
      {"first byte removed", Bytes(good.begin() + 1, good.end())},
  };
  for (const auto& c : cases) EXPECT_EQ(unseal(key, c.sealed), std::nullopt) << c.what;
  // The sealed text "a visit's metadata" is 18 bytes, so good is 12 + 18 + 16 = 46 bytes. The loop
  // flips 92 single bits spread over the nonce, the ciphertext and the tag.
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (int bit : {0, 7}) {
      Bytes flipped = good;
      // Bit 0 gives the mask 0x01 and bit 7 gives 0x80, the lowest and highest bit of each byte.
      flipped[i] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_EQ(unseal(key, flipped), std::nullopt) << "bit " << bit << " of byte " << i;
    }
  }
  EXPECT_EQ(unseal(test_key(8), good), std::nullopt) << "another key";

  // Opened in place under the wrong key, no decrypted text stays behind.
  const Bytes plain = random_data(4000, 5);
  Bytes sealed = seal(key, plain);
  Bytes last = sealed;
  // Damaging the last byte alters the tag, so only the final tag check can refuse this buffer.
  last.back() ^= 1;
  EXPECT_EQ(unseal_in_place(key, last), std::nullopt);
  // Under the wrong key, decryption still writes bytes over the ciphertext before the tag check
  // fails.
  EXPECT_EQ(unseal_in_place(test_key(8), sealed), std::nullopt);
  for (const Bytes* b : {&last, &sealed}) {
    // A search that returns end means the first 16 plaintext bytes appear nowhere in the buffer
    // after the failed in-place open.
    EXPECT_EQ(std::search(b->begin(), b->end(), plain.begin(), plain.begin() + 16), b->end());
  }
}

// Both directions against Python's `cryptography`, an independent AES-GCM.
TEST(Seal, AgreesWithAnIndependentImplementation) {
  // All plaintext, sealed and opened files live in this temporary folder.
  TempDir dir;
  const VaultKey key = test_key(0x5a);
  const std::string oracle = std::string(ORV_STORE_TEST_DIR) + "/aes_gcm_oracle.py";
  const std::size_t sizes[] = {0, 1, 31, 100000};
  // One Python process serves every size. After the key hex, the command takes pairs of the form
  // "unseal <in> <out>" and "seal <in> <out>".
  std::string command = "/usr/bin/python3 " + oracle + " " + hex(key);
  for (std::size_t n : sizes) {
    const fs::path base = dir.path() / std::to_string(n);
    write_bytes(base.string() + ".plain", random_data(n, static_cast<unsigned>(n) + 1));
    // The plaintext is read back from its file, so both implementations seal the exact bytes on
    // disk.
    write_bytes(base.string() + ".ours", seal(key, read_bytes(base.string() + ".plain")));
    command += " unseal " + base.string() + ".ours " + base.string() + ".opened";
    command += " seal " + base.string() + ".plain " + base.string() + ".theirs";
  }
  // A nonzero exit of the script stops the test before any output file is read.
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (std::size_t n : sizes) {
    const std::string base = (dir.path() / std::to_string(n)).string();
    const Bytes plain = read_bytes(base + ".plain");
    // The script's opening of our sealed file must give back the plaintext.
    EXPECT_EQ(read_bytes(base + ".opened"), plain) << n;
    const Bytes theirs = read_bytes(base + ".theirs");
    // The script's output must use the same layout, with the same 28 bytes of overhead.
    EXPECT_EQ(theirs.size(), n + 28);
    EXPECT_EQ(unseal(key, theirs), plain) << n;
  }
}

// Fifty random keys must each be 64 lowercase characters and parse back to the identical text.
TEST(VaultKeyText, RandomHexIsLowercaseAndParsesBack) {
  for (int i = 0; i < 50; ++i) {
    const std::string text = random_hex();
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    const auto key = parse_vault_key(text);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(*key), text);
  }
}

// The text is read in two-character pieces from offset 0. A piece that is not two hex digits or
// '+' plus one digit is skipped. For example, "zz" + lower skips the first piece and then yields
// the 32 bytes. A lone last character is ignored. "+a" yields byte 0x0a. The 62- and 63-character
// texts give only 31 bytes, and 40 'a's give 20 bytes. The two-byte character forms one skipped
// piece.
TEST(VaultKeyText, ParsingIsLenientPieceByPiece) {
  const std::string lower = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  std::string upper = lower;
  // Uppercase input must give the same key as lowercase, since hex_value accepts both cases.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> key;  // as lowercase hex
  } cases[] = {
      {"lowercase", lower, lower},
      {"uppercase", upper, lower},
      {"62 characters", lower.substr(0, 62), std::nullopt},
      {"63 characters", lower.substr(0, 63), std::nullopt},
      {"empty", "", std::nullopt},
      {"one piece skipped", "zz" + lower, lower},
      {"skipped piece in the middle", lower.substr(0, 10) + "g1" + lower.substr(10), lower},
      {"a lone last byte", lower + "f", lower},
      {"sign and one digit", "+a" + lower.substr(2), "0a" + lower.substr(2)},
      {"33 bytes", lower + "00", std::nullopt},
      {"40 characters", std::string(40, 'a'), std::nullopt},
      {"multi-byte character splits pieces", "\xC3\xA9" + lower, lower},
  };
  for (const auto& c : cases) {
    const auto key = parse_vault_key(c.text);
    // Both sides are compared as optional lowercase hex, so a wrong key and a missing key show as
    // different failures.
    EXPECT_EQ(key ? std::optional(hex(*key)) : std::nullopt, c.key) << c.what;
  }
}

// A store whose reads answer but whose writes fail, as a keyring that
// refuses new items would.
class WriteRefusingStore final : public CredentialStore {
 public:
  // Reads go through to the inner memory store, so a seeded item is seen as usual.
  Result<std::optional<std::string>> read(std::string_view s, std::string_view a) override {
    return inner.read(s, a);
  }
  // Every write fails, whatever the arguments.
  Status write(std::string_view, std::string_view, std::string_view) override {
    return fail("refused");
  }
  Status erase(std::string_view s, std::string_view a) override { return inner.erase(s, a); }
  // The test seeds and inspects items through this store directly, bypassing the refused writes.
  MemoryCredentialStore inner;
};

// Each case traces one branch of load_vault_key. A readable key is used. A missing item is
// created. A failed create leaves the key locked and nothing stored. Text that is not a key, such
// as 40 'a's parsing to 20 bytes, is left as it was. A read failure locks without any write.
TEST(LoadVaultKey, EveryStartSituation) {
  const std::string stored = random_hex();
  struct Case {
    const char* what;
    std::optional<std::string> item;  // before the start
    bool store_fails;
    bool writes_fail;
    bool locked;
    bool uses_stored;
    bool item_created;
  } cases[] = {
      {"valid key text", stored, false, false, false, true, false},
      {"no item", std::nullopt, false, false, false, false, true},
      {"no item, storing fails", std::nullopt, false, true, true, false, false},
      {"not a key", std::string(40, 'a'), false, false, true, false, false},
      {"store cannot answer", stored, true, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRefusingStore refusing;
    MemoryCredentialStore memory;
    // backing is the memory store that actually holds the item. credentials is what load_vault_key
    // talks to, wrapped when writes must fail.
    MemoryCredentialStore& backing = c.writes_fail ? refusing.inner : memory;
    CredentialStore& credentials = c.writes_fail ? static_cast<CredentialStore&>(refusing) : memory;
    if (c.item) ASSERT_TRUE(backing.write(kVaultService, kVaultAccount, *c.item).ok());
    // The failure is set after seeding, so the item exists but cannot be read during the first
    // start.
    if (c.store_fails) backing.fail_with("The keyring is locked.");

    const VaultKeyState first = load_vault_key(credentials);
    EXPECT_EQ(first.locked, c.locked);
    // Clearing the failure lets the following read show what the first start left behind.
    backing.fail_with(std::nullopt);
    const auto after = backing.read(kVaultService, kVaultAccount).value();
    if (c.uses_stored) EXPECT_EQ(hex(first.key), stored);
    if (c.item_created) {
      ASSERT_TRUE(after);
      EXPECT_EQ(*after, hex(first.key));
      // A second start must find the item created by the first and return the same key, unlocked.
      EXPECT_FALSE(load_vault_key(credentials).locked);
      EXPECT_EQ(load_vault_key(credentials).key, first.key) << "the next start reads it";
    } else {
      EXPECT_EQ(after, c.item) << "the item is left as it was";
    }
    if (c.locked) {
      // A locked key comes from random_hex on each call, so two locked runs never share a key.
      EXPECT_NE(load_vault_key(credentials).key, first.key) << "a fresh key each locked run";
    }
  }
}

}  // namespace
}  // namespace orv
