// Whether the web views would composite with a software rasterizer.
#pragma once

namespace orv {

// True when the GL that WebKit's web processes get on this machine is
// Mesa's software rasterizer (llvmpipe or softpipe), as on virtual desktops
// and displays without a GPU. Asked once per process; later calls return
// the first answer.
bool gl_renders_in_software();

}  // namespace orv
