// The probe that picks how the web views paint, on the test machines'
// displays: Xvfb and no GPU, so Mesa's software rasterizer.
#include "shell/software_gl.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orv {
namespace {

bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

TEST(SoftwareGl, WithoutAGpuTheWebViewsWouldCompositeInSoftware) {
  // With a GPU the answer is the GPU's; only a machine without one has a
  // known answer.
  if (has_render_node()) GTEST_SKIP() << "this machine has a GPU render node";
  EXPECT_TRUE(gl_renders_in_software());
  EXPECT_TRUE(gl_renders_in_software()) << "a second ask gives the first answer";
}

}  // namespace
}  // namespace orv
