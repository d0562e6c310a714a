/*
 * Gives each call exactly one answer. take() flips a shared atomic flag, so only the first resolve
 * or reject from any thread reaches deliver. The destructor rejects with kUnansweredCall when
 * nothing answered.
 */
#include "shell/call.h"

namespace orv {

Responder::Responder(Deliver deliver) : state_(std::make_unique<State>()) {
  state_->deliver = std::move(deliver);
}

Responder::~Responder() {
  if (state_ && !state_->answered.load()) reject(kUnansweredCall);
}

// False for a moved-from or default responder, whose state_ is null.
bool Responder::take() {
  return state_ && !state_->answered.exchange(true);
}

bool Responder::answered() const {
  return !state_ || state_->answered.load();
}

void Responder::resolve(const nlohmann::json& value) {
  if (!take()) return;
  std::string text;
  try {
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    // A value that cannot be dumped still answers the page, as a failure.
    state_->deliver(false, std::string(kUnansweredCall));
    return;
  }
  state_->deliver(true, std::move(text));
}

void Responder::reject(std::string_view text) {
  if (!take()) return;
  state_->deliver(false, std::string(text));
}

}  // namespace orv
