// The system's credential store, reached by service and account name.
// Items stored by earlier runs must stay readable, so the naming of items
// (attributes "service" and "account") is persisted state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orv {

// The longest value the store takes, in UTF-16 code units (the Windows
// credential blob limit, kept on every platform so stored items behave alike).
inline constexpr std::size_t kCredentialValueLimit = 1280;

// Counts UTF-16 code units of UTF-8 text; nullopt when the text is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored value; nullopt when no such item exists. A store that cannot
  // answer (locked, unreachable) is an error, never "absent".
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view account) = 0;
  // Creates or replaces the item. Values over the limit, or not valid UTF-8,
  // are refused before the store is touched.
  virtual Status write(std::string_view service, std::string_view account,
                       std::string_view value) = 0;
  // Deleting an absent item is not an error.
  virtual Status erase(std::string_view service, std::string_view account) = 0;
};

// Refusal shared by every implementation: nullopt when the value may be stored.
std::optional<Error> check_credential_value(std::string_view value);

// An in-process store for tests; `fail_with` makes every call fail as a locked
// or unreachable keyring would.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view value) override;
  Status erase(std::string_view service, std::string_view account) override;

  void fail_with(std::optional<std::string> error);
  std::size_t size() const;

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

// The Secret Service (libsecret) on Linux.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace orv
