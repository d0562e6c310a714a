// The command table. Each command is one entry: its name, whether it runs
// inline on the main thread or as a task, whether it takes the state, its
// arguments (key and JSON kind) in decoding order, and a body that decodes
// nothing itself.
//
// A family of commands lives in its own file and registers its entries with
//
//   static const orv::CommandFamily kAccount{{
//       {"sign_in", Runs::kTask, Takes::kState,
//        {{"email", Arg::kString}, {"password", Arg::kString}}, sign_in},
//   }};
//
// and its library is linked whole into the app (see src/main/CMakeLists.txt).
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orv {

class App;
struct Desk;

enum class Runs { kInline, kTask };
// Whether the body needs Desk; the application handle is always there.
enum class Takes { kState, kApp };

struct Arg {
  enum Kind { kString, kOptionalString, kBool };
  std::string_view key;
  Kind kind;
};

// What a body gets: Desk (for commands that take it), the application
// handle, and the arguments decoded by the table.
class Ctx {
 public:
  Ctx(std::string_view command, Desk* desk, App& app, nlohmann::json values)
      : command_(command), desk_(desk), app_(app), values_(std::move(values)) {}

  std::string_view command() const { return command_; }
  Desk& desk() const;  // only for commands that take the state
  App& app() const { return app_; }

  const std::string& str(std::string_view key) const;          // a required string
  std::optional<std::string> opt(std::string_view key) const;  // an optional string
  bool flag(std::string_view key) const;                       // a required boolean

 private:
  const nlohmann::json& value(std::string_view key) const;

  std::string_view command_;
  Desk* desk_;
  App& app_;
  nlohmann::json values_;
};

// The success value is the call's JSON result; a failure's text (a code or
// a sentence) rejects the call unchanged.
using Body = Result<nlohmann::json> (*)(Ctx&);

struct Command {
  std::string_view name;
  Runs runs;
  Takes takes;
  std::vector<Arg> args;
  Body body;
};

// Adds a family's commands to the program's table at start.
class CommandFamily {
 public:
  CommandFamily(std::initializer_list<Command> commands);
};

// Every registered command, in registration order.
std::span<const Command> registered_commands();

}  // namespace orv
