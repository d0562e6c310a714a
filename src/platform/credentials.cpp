/*
 * Checks credential values by their UTF-16 length and implements an in-memory CredentialStore for
 * tests. Every store call locks the one mutex of the shared State; a failure set by fail_with
 * makes read, write and erase return that error until fail_with(nullopt) clears it, while size
 * still counts the items. write checks the value before locking, so a bad value is refused with
 * its own message even while a failure is set.
 */
#include "platform/credentials.h"

#include <map>
#include <mutex>
#include <utility>

namespace orv {

// Decodes UTF-8 by hand, one unit per code point below 0x10000 and two above: C3 A9 decodes to
// 0xE9 for 1 unit, F0 9F 98 80 to 0x1F600 for 2.
std::optional<std::size_t> utf16_length(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or more.
      return std::nullopt;
    }
    // A sequence cut off by the end of the text.
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                          (len == 4 && cp < 0x10000);
    // Overlong forms, values past 0x10FFFF and surrogates are refused; C0 80 decodes to 0 with two
    // bytes and counts as overlong.
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

std::optional<Error> check_credential_value(std::string_view value) {
  const auto units = utf16_length(value);
  // Invalid text and too-long text get different messages; exactly 1280 units is still accepted.
  if (!units) return fail("The value is not valid text.");
  if (*units > kCredentialValueLimit) return fail("The value is too long to store.");
  return std::nullopt;
}

struct MemoryCredentialStore::State {
  std::mutex mu;
  // Keyed by the (service, account) pair, so a second write to a pair replaces its value.
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::optional<std::string> failure;
};

// Held through a shared_ptr, so copies of a store share its items, lock and failure.
std::shared_ptr<MemoryCredentialStore::State> MemoryCredentialStore::make_state() {
  return std::make_shared<State>();
}

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service,
                                                               std::string_view account) {
  std::lock_guard lock(state_->mu);
  if (state_->failure) return fail(*state_->failure);
  auto it = state_->items.find({std::string(service), std::string(account)});
  // An absent item is an empty optional, not an error.
  if (it == state_->items.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account,
                                    std::string_view value) {
  if (auto refused = check_credential_value(value)) return *refused;
  std::lock_guard lock(state_->mu);
  if (state_->failure) return fail(*state_->failure);
  state_->items[{std::string(service), std::string(account)}] = std::string(value);
  return {};
}

Status MemoryCredentialStore::erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(state_->mu);
  if (state_->failure) return fail(*state_->failure);
  // Erasing a missing pair changes nothing and still succeeds.
  state_->items.erase({std::string(service), std::string(account)});
  return {};
}

// Passing nullopt ends the injected failure.
void MemoryCredentialStore::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(state_->mu);
  state_->failure = std::move(error);
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(state_->mu);
  // Counts items even while a failure is set.
  return state_->items.size();
}

}  // namespace orv
