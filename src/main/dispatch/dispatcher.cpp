/*
 * Holds the program's command table and runs calls against it. Each CommandFamily constructor
 * appends its entries to one process-lifetime vector, and the first invoke_handler call indexes
 * them by name. dispatch runs a call inline or on the runtime. run_command fetches Desk when the
 * entry takes the state, decodes the arguments against the entry and passes them to the body
 * through Ctx. It turns the body's Result, or any exception, into a resolve or a reject.
 */
#include "main/dispatch/dispatcher.h"

#include <cstdio>
#include <cstdlib>

#include "main/desk.h"
#include "main/runtime.h"

namespace orv {
namespace {

std::vector<Command>& table_storage() {
  // Created on first use and never deleted, so families registering from static constructors in
  // other files find it built, and it outlives static destruction.
  static std::vector<Command>* commands =
      new std::vector<Command>();  // NOLINT: lives for the process
  return *commands;
}

// Names the JSON type only: the value may be a password or patient text.
std::string_view type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "floating point number";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::binary:
      return "bytes";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "value";
}

std::string mismatch(const nlohmann::json& found, std::string_view expected) {
  // For 42 where a string is wanted, this gives "invalid type: integer, expected a string".
  return "invalid type: " + std::string(type_name(found)) + ", expected " + std::string(expected);
}

Error invalid_args(std::string_view key, std::string_view command, const std::string& reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: " + reason);
}

std::string state_not_managed(std::string_view command) {
  return "state not managed for field `desk` on command `" + std::string(command) +
         "`. You must register the state before using this command";
}

void run_command(App& app, const Command& command, Call& call) {
  Responder& responder = call.responder;
  try {
    Desk* desk = nullptr;
    if (command.takes == Takes::kState) {
      std::shared_ptr<Desk> found = app.state().try_get<Desk>();
      if (!found) {
        responder.reject(state_not_managed(command.name));
        return;
      }
      // Only the raw pointer is kept; found itself is released at the end of this block.
      desk = found.get();  // Desk is never released while the process runs
    }
    Result<nlohmann::json> values = decode_args(command, call.args, call.bytes_payload);
    if (!values.ok()) {
      responder.reject(values.error());
      return;
    }
    Ctx ctx(command.name, desk, app, std::move(values.value()));
    Result<nlohmann::json> result = command.body(ctx);
    if (result.ok()) {
      responder.resolve(result.value());
    } else {
      responder.reject(result.error());
    }
  } catch (...) {
    // Any exception from decoding or from the body rejects the call with one fixed text, leaving
    // out the exception's message.
    responder.reject(kCommandCrashed);
  }
}

}  // namespace

CommandFamily::CommandFamily(std::initializer_list<Command> commands) {
  for (const Command& c : commands) table_storage().push_back(c);
}

std::span<const Command> registered_commands() {
  // CommandTable keeps pointers into this vector, so registration must have ended before
  // invoke_handler first runs.
  return table_storage();
}

Desk& Ctx::desk() const {
  // Reached only by a body whose entry says Takes::kApp, because run_command fills desk for every
  // kState entry or rejects the call first.
  if (desk_ == nullptr) {
    std::fputs("a command that does not take the state asked for it\n", stderr);
    std::abort();
  }
  return *desk_;
}

const nlohmann::json& Ctx::value(std::string_view key) const {
  const auto it = values_.find(std::string(key));
  // decode_args puts every declared key into values, with null for an absent optional. A miss here
  // therefore means the body read a key its entry does not declare.
  if (it == values_.end()) {
    std::fprintf(stderr, "command %.*s read an argument its table entry does not name\n",
                 static_cast<int>(command_.size()), command_.data());
    std::abort();
  }
  return *it;
}

const std::string& Ctx::str(std::string_view key) const {
  return value(key).get_ref<const std::string&>();
}

std::optional<std::string> Ctx::opt(std::string_view key) const {
  const nlohmann::json& v = value(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

bool Ctx::flag(std::string_view key) const {
  return value(key).get<bool>();
}

CommandTable::CommandTable(std::span<const Command> commands) {
  for (const Command& c : commands) {
    // A repeated name aborts when the table is first built, which happens on the first call.
    if (!by_name_.emplace(c.name, &c).second) {
      std::fprintf(stderr, "command %.*s registered twice\n", static_cast<int>(c.name.size()),
                   c.name.data());
      std::abort();
    }
  }
}

const Command* CommandTable::find(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Result<nlohmann::json> decode_args(const Command& command, const nlohmann::json& args,
                                   bool bytes_payload) {
  nlohmann::json values = nlohmann::json::object();
  for (const Arg& arg : command.args) {
    const std::string key(arg.key);
    // Checked inside the loop, so a command declaring no arguments accepts a bytes payload, while
    // any other command fails on its first declared key.
    if (bytes_payload) {
      return invalid_args(arg.key, command.name,
                          "command " + std::string(command.name) + " expected a value for key " +
                              key + " but the IPC call used a bytes payload");
    }
    // When args is not an object, every argument counts as absent; keys the entry does not declare
    // are ignored.
    const nlohmann::json* member = args.is_object() && args.contains(key) ? &args[key] : nullptr;
    switch (arg.kind) {
      case Arg::kString:
      case Arg::kBool: {
        if (member == nullptr) {
          return invalid_args(
              arg.key, command.name,
              "command " + std::string(command.name) + " missing required key " + key);
        }
        const bool fits = arg.kind == Arg::kString ? member->is_string() : member->is_boolean();
        if (!fits) {
          return invalid_args(
              arg.key, command.name,
              mismatch(*member, arg.kind == Arg::kString ? "a string" : "a boolean"));
        }
        values[key] = *member;
        break;
      }
      case Arg::kOptionalString:
        if (member == nullptr || member->is_null()) {
          // Absent and null both store null, so Ctx::value still finds the key.
          values[key] = nullptr;
        } else if (member->is_string()) {
          values[key] = *member;
        } else {
          return invalid_args(arg.key, command.name, mismatch(*member, "a string"));
        }
        break;
    }
  }
  return values;
}

bool dispatch(App& app, Call& call, const CommandTable& table) {
  const Command* command = table.find(call.name);
  if (command == nullptr) return false;
  if (command->runs == Runs::kInline) {
    run_command(app, *command, call);
    return true;
  }
  // The call is moved into shared storage so it outlives the caller's frame; app is captured by
  // reference and must outlive the task.
  auto moved = std::make_shared<Call>(std::move(call));
  Runtime::get().spawn([&app, command, moved] { run_command(app, *command, *moved); });
  return true;
}

bool invoke_handler(App& app, Call& call) {
  // Built once, on the first call, from whatever is registered by then; C++ makes this static
  // initialization thread-safe.
  static const CommandTable table(registered_commands());
  return dispatch(app, call, table);
}

Result<std::string> check_id(std::string_view id) {
  // Ids are 1 to 64 letters, digits, '-' or '_'. "ab/c", an empty id and a 65-character id all get
  // "bad_id", so no separator or dot reaches a service path.
  if (id.empty() || id.size() > 64) return fail("bad_id");
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return fail("bad_id");
  }
  return std::string(id);
}

}  // namespace orv
