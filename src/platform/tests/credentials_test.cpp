#include <gtest/gtest.h>

#include <string>

#include "platform/credentials.h"

namespace orv {
namespace {

TEST(Utf16Length, CountsCodeUnitsNotBytes) {
  struct Case {
    std::string text;
    std::optional<std::size_t> units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},          // é: two bytes, one unit
      {"\xE2\x82\xAC", 1},      // €: three bytes, one unit
      {"\xF0\x9F\x98\x80", 2},  // emoji: four bytes, a surrogate pair
      {"\xC3", std::nullopt},   // cut short
      {"\xED\xA0\x80", std::nullopt},  // an encoded surrogate
      {"\xC0\xAF", std::nullopt},      // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

TEST(MemoryCredentialStore, LimitIsInUtf16Units) {
  MemoryCredentialStore store;
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string at_limit;
  for (int i = 0; i < 640; ++i) at_limit += emoji;  // 1,280 units, 2,560 bytes
  ASSERT_TRUE(store.write("s", "a", at_limit).ok());
  EXPECT_EQ(*store.read("s", "a").value(), at_limit);

  const std::string over = at_limit + "x";
  EXPECT_FALSE(store.write("s", "a", over).ok());
  EXPECT_EQ(*store.read("s", "a").value(), at_limit);  // the old value stays
}

TEST(MemoryCredentialStore, AbsentAndFailingAreDifferent) {
  MemoryCredentialStore store;
  auto absent = store.read("s", "missing");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().has_value());
  EXPECT_TRUE(store.erase("s", "missing").ok());

  store.fail_with("locked");
  EXPECT_FALSE(store.read("s", "missing").ok());
}

}  // namespace
}  // namespace orv
