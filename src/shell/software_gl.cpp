#include "shell/software_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <string_view>

namespace orv {
namespace {

// An initialized EGL display, terminated on every way out.
class EglDisplay {
 public:
  explicit EglDisplay(EGLDisplay display)
      : display_(display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)
                     ? display
                     : EGL_NO_DISPLAY) {}
  ~EglDisplay() {
    if (display_ != EGL_NO_DISPLAY) eglTerminate(display_);
    eglReleaseThread();
  }
  EglDisplay(const EglDisplay&) = delete;
  EglDisplay& operator=(const EglDisplay&) = delete;

  EGLDisplay get() const { return display_; }
  bool has_extension(std::string_view name) const {
    const char* all = eglQueryString(display_, EGL_EXTENSIONS);
    if (all == nullptr) return false;
    for (std::string_view rest(all); !rest.empty();) {
      const size_t end = rest.find(' ');
      if (rest.substr(0, end) == name) return true;
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
  }

 private:
  EGLDisplay display_;
};

bool ask_mesa() {
  // WebKit's web processes draw on a display of no window system: the GPU's
  // render node when there is one, else Mesa's software rasterizer. A
  // surfaceless display lands on the same driver without opening a window.
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_display == nullptr) return false;
  const EglDisplay display(
      get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
  // No display or no driver name: not Mesa, so a vendor's GPU driver, or no
  // GL at all, where WebKit paints without compositing by itself.
  if (display.get() == EGL_NO_DISPLAY || !display.has_extension("EGL_MESA_query_driver"))
    return false;
  auto driver_name = reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(
      eglGetProcAddress("eglGetDisplayDriverName"));
  const char* name = driver_name != nullptr ? driver_name(display.get()) : nullptr;
  // "swrast" holds llvmpipe and softpipe; "kms_swrast" is the same
  // rasterizer behind a display device without 3D (a virtual machine's).
  return name != nullptr &&
         (std::strcmp(name, "swrast") == 0 || std::strcmp(name, "kms_swrast") == 0);
}

}  // namespace

bool gl_renders_in_software() {
  static const bool software = ask_mesa();
  return software;
}

}  // namespace orv
