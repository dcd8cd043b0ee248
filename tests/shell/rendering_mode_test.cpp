// The web view composites on a GPU only where there is one that Mesa is not
// told to bypass; the software rasteriser paints without compositing.
#include <gtest/gtest.h>

#include "shell/rendering_mode.hpp"

namespace {

using tavrelo::shell::gpu_rendering;
using tavrelo::shell::RenderingProbe;

TEST(RenderingMode, TheViewCompositesOnlyOnARenderNodeThatMesaIsNotToldToBypass) {
    struct Case {
        RenderingProbe probe;
        bool gpu;
    };
    const Case cases[] = {
        {{"", "", true}, true},
        {{"", "", false}, false},           // no render node: a machine without a GPU
        {{"1", "", true}, false},
        {{"TRUE", "", true}, false},        // Mesa's flag words, any case
        {{"y", "", true}, false},
        {{"0", "", true}, true},
        {{"false", "", true}, true},
        {{"2", "", true}, true},            // not one of Mesa's true words
        {{"", "llvmpipe", true}, false},
        {{"", "softpipe", true}, false},
        {{"", "iris", true}, true},
        {{"", "zink", true}, true},         // GL over a Vulkan GPU
        {{"", "llvmpipe", false}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gpu_rendering(c.probe), c.gpu)
            << "LIBGL_ALWAYS_SOFTWARE=" << c.probe.libgl_always_software << " GALLIUM_DRIVER=" << c.probe.gallium_driver
            << " render node " << c.probe.render_node;
}

}  // namespace
