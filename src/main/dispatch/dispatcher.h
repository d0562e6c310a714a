// The dispatcher: matches a call's name against the table, decodes its
// arguments in the common frame, runs the body inline or as a task, and
// answers the page exactly once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "main/dispatch/command.h"
#include "shell/app.h"

namespace orv {

class CommandTable {
 public:
  // A name given twice is a programming error and ends the process.
  explicit CommandTable(std::span<const Command> commands);
  const Command* find(std::string_view name) const;  // exact, case-sensitive

 private:
  std::unordered_map<std::string_view, const Command*> by_name_;
};

// Takes over `call` and returns true when its name is a command; returns
// false and leaves the call unanswered otherwise.
bool dispatch(App& app, Call& call, const CommandTable& table);

// The shell's command hook, over every registered command.
bool invoke_handler(App& app, Call& call);

// Decodes the arguments of `command` from the call; the failure is the
// whole rejection text.
Result<nlohmann::json> decode_args(const Command& command, const nlohmann::json& args,
                                   bool bytes_payload);

// Ids of the service that come from a page: 1 to 64 bytes of ASCII letters,
// digits, "-" and "_", else "bad_id".
Result<std::string> check_id(std::string_view id);

// The rejection of a body that threw instead of returning.
inline constexpr std::string_view kCommandCrashed = "Something went wrong. Please try again.";

}  // namespace orv
