#include <gio/gio.h>

#include <string>

#include "platform/opener.h"

namespace orv {
namespace {

class GioOpener final : public Opener {
 public:
  Status open(std::string_view uri) override {
    const std::string text(uri);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      std::string message = error != nullptr ? error->message : "no handler";
      g_clear_error(&error);
      return fail(std::move(message));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
  return std::make_unique<GioOpener>();
}

}  // namespace orv
