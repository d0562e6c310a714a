/*
 * Stamps each focus-loss hide with the clock's time and lets the next activation consume it,
 * counting it as the hiding click only within kSameClick.
 */
#include "shell/tray/focus_loss_hide.h"

namespace orv {

void FocusLossHide::record() {
  const auto now = now_();
  std::lock_guard lock(mu_);
  hidden_at_ = now;
}

bool FocusLossHide::take_closing_click() {
  const auto now = now_();
  std::lock_guard lock(mu_);
  const bool same_click = hidden_at_ && now - *hidden_at_ <= kSameClick;
  // Cleared even when the activation comes too late, so an old hide can never match a later click.
  hidden_at_.reset();
  return same_click;
}

}  // namespace orv
