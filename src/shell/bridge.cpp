/*
 * Routes each call a page makes to one of three ends: a refusal from the access decision, the
 * shell's own event built-ins, or the program's dispatcher. It also holds the page script that
 * posts calls as JSON text and expects back an envelope with ok plus either value or error. Events
 * come back to the page through __orvelline_deliver, which the shell reaches by running
 * kDeliverEventBody.
 */
#include "shell/bridge.h"

#include <atomic>

#include "manifest/acl.h"
#include "shell/app.h"

namespace orv {

// The guard on window.orvelline makes a second run of the script do nothing. Listeners are kept
// per event name in the page. A handler is added before the listen call goes out and is removed
// again if that call is refused. Both globals are defined non-writable and non-configurable, so
// page scripts cannot replace them. A throwing handler is rethrown from a timeout so the remaining
// handlers still run.
const std::string_view kBridgeScript = R"JS((() => {
  if (window.orvelline) return;
  const post = (text) => window.webkit.messageHandlers.orvelline.postMessage(text);
  const listeners = new Map();
  let nextLocalId = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let message;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          message = JSON.stringify({ cmd: String(cmd), bytes: true });
        } else {
          message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
        }
      } catch (e) {
        reject("The request could not be sent. Please try again.");
        return;
      }
      post(message).then((reply) => {
        const r = JSON.parse(reply);
        if (r.ok) resolve(r.value); else reject(r.error);
      }, () => reject("The request could not be sent. Please try again."));
    });
  }

  async function listen(event, handler) {
    event = String(event);
    const id = nextLocalId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    try {
      await invoke("plugin:event|listen", { event });
    } catch (e) {
      listeners.get(event).delete(id);
      throw e;
    }
    return () => {
      const m = listeners.get(event);
      if (m) m.delete(id);
    };
  }

  Object.defineProperty(window, "__orvelline_deliver", {
    value: (name, payloadText) => {
      const m = listeners.get(name);
      if (!m) return;
      const payload = JSON.parse(payloadText);
      for (const [id, handler] of Array.from(m)) {
        try {
          handler({ event: name, id, payload });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    },
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "orvelline", {
    value: Object.freeze({ invoke, listen }),
    writable: false, configurable: false, enumerable: true,
  });
})();)JS";

// Checks for the deliver function first, so running this in a page without the bridge does nothing
// instead of throwing.
const std::string_view kDeliverEventBody =
    "if (typeof window.__orvelline_deliver === 'function') window.__orvelline_deliver(name, "
    "payload);";

std::string not_found(std::string_view command) {
  std::string out = "Command ";
  out += command;
  out += " not found";
  return out;
}

namespace {

// Event subscriptions live in the page; the shell only checks the name.
void answer_builtin(Call& call) {
  if (call.name == "plugin:event|listen" || call.name == "plugin:event|unlisten") {
    // Null unless args is an object with an event member; the contains check comes first, so
    // operator[] never inserts a member.
    const nlohmann::json* event =
        call.args.is_object() && call.args.contains("event") ? &call.args["event"] : nullptr;
    if (event == nullptr || !event->is_string() || !valid_event_name(event->get<std::string>())) {
      call.responder.reject("invalid event name");
      return;
    }
    // Ids count up from 1 across every window and thread, and the atomic keeps concurrent listens
    // from sharing one; the shown page script keeps its own ids and does not use this number.
    static std::atomic<std::uint64_t> next_id{1};
    if (call.name == "plugin:event|listen") {
      call.responder.resolve(next_id.fetch_add(1));
    } else {
      call.responder.resolve(nullptr);
    }
    return;
  }
  call.responder.reject(not_found(call.name));
}

}  // namespace

// When dispatch returns true but leaves the responder in the call, the call's destruction at the
// end of this function answers with kUnansweredCall unless dispatch already answered.
void route_call(Call call, bool local_page, const std::function<bool(Call&)>& dispatch) {
  switch (manifest::decide_access(call.name, call.window, local_page)) {
    case manifest::Access::kRefused:
      call.responder.reject(manifest::acl_refusal(call.name));
      return;
    case manifest::Access::kBuiltin:
      answer_builtin(call);
      return;
    case manifest::Access::kDispatch:
      // No dispatcher, or one that returns false, gives the same not_found answer as an unknown
      // built-in.
      if (!dispatch || !dispatch(call)) call.responder.reject(not_found(call.name));
      return;
  }
}

// Accepts only non-empty names made of ASCII letters, digits and - / : _; for example "note:saved"
// passes, while "note saved" fails at the space.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace orv
