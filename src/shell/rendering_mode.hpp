#pragma once
// Whether the web view composites its layers on a GPU. WebKit composites
// with OpenGL; on a machine without a GPU that GL is Mesa's software
// rasteriser, which compiles each of the compositor's and the painter's
// shaders through LLVM before the page's first frames (the largest share of
// the window's start-up there) and then rasterises every frame on the CPU
// anyway. Without a GPU the view paints on the CPU without compositing.

#include <string_view>

namespace tavrelo::shell {

struct RenderingProbe {
    std::string_view libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE, as Mesa reads it
    std::string_view gallium_driver;         // GALLIUM_DRIVER
    bool render_node = false;                // a /dev/dri/renderD* or /dev/nvidia<N> device is there
};

// Whether the probe shows a GPU the view may composite on: a render node
// (or the NVIDIA driver's own device, which may come without one), and Mesa
// not told to draw in software.
bool gpu_rendering(const RenderingProbe& probe);

// The same for this machine (its environment and /dev/dri), at start-up.
bool gpu_rendering_here();

}  // namespace tavrelo::shell
