// One command call from a page, as the bridge hands it to the dispatcher,
// and the responder that delivers exactly one outcome back to that page.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orv {

class Responder {
 public:
  // Receives true with the result as JSON text, or false with the failure
  // text; called at most once, from whichever thread answers.
  using Deliver = std::function<void(bool ok, std::string text)>;

  Responder() = default;
  explicit Responder(Deliver deliver);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // A responder dropped without an answer still answers: the page must not
  // wait forever for a call that was lost.
  ~Responder();

  void resolve(const nlohmann::json& value);
  void reject(std::string_view text);
  bool answered() const;

 private:
  struct State {
    std::atomic<bool> answered{false};
    Deliver deliver;
  };
  bool take();
  std::unique_ptr<State> state_;
};

// The failure a call gets when nothing answered it.
inline constexpr std::string_view kUnansweredCall = "Something went wrong. Please try again.";

struct Call {
  std::string name;
  nlohmann::json args;         // the page's arguments (null when none)
  bool bytes_payload = false;  // the page sent raw bytes instead of JSON
  std::string window;          // label of the calling window
  Responder responder;
};

}  // namespace orv
