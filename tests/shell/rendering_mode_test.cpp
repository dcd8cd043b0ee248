// The web view composites on a GPU only where there is one that Mesa is not
// told to bypass; the software rasteriser paints without compositing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/rendering_mode.hpp"
#include "shell/shell.hpp"

namespace {

using tavrelo::shell::choose_web_rendering;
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

// The variables the choice reads or writes, put back as they were.
class RenderingEnvironment {
public:
    RenderingEnvironment() {
        for (const char* name : kNames)
            if (const char* v = std::getenv(name)) saved_[index(name)] = v;
    }
    ~RenderingEnvironment() {
        for (const char* name : kNames)
            if (saved_[index(name)]) ::setenv(name, saved_[index(name)]->c_str(), 1);
            else ::unsetenv(name);
    }

private:
    static constexpr const char* kNames[2] = {"LIBGL_ALWAYS_SOFTWARE", "WEBKIT_DISABLE_DMABUF_RENDERER"};
    static std::size_t index(const char* name) { return name == kNames[0] ? 0 : 1; }
    std::optional<std::string> saved_[2];
};

TEST(RenderingMode, WithoutAGpuWebKitLeavesItsDmaBufRendererAsideButUnderWebDriverOrAsTheUserSaid) {
    const RenderingEnvironment restore;
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);  // no GPU, whatever this machine has
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    // WebDriver's screenshots need the composited view: nothing is changed.
    EXPECT_TRUE(choose_web_rendering(true));
    EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
    EXPECT_FALSE(choose_web_rendering(false));
    ASSERT_NE(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    // A value of the user's own stays.
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
    EXPECT_FALSE(choose_web_rendering(false));
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
}

}  // namespace
