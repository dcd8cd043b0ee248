/*
 * Combines Mesa's environment variables and the device files into one answer: does the view
 * composite on a GPU? gpu_rendering judges a filled probe without touching the system, and
 * gpu_rendering_here fills one from this machine. choose_web_rendering changes the environment
 * only when the answer is no.
 */
#include "shell/rendering_mode.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "helper/string/ascii.hpp"
#include "shell/shell.hpp"

namespace tavrelo::shell {

namespace {

// Mesa's reading of a flag: these words are true, anything else false.
bool mesa_flag_set(std::string_view value) {
    using helper::string::ascii_iequals;
    for (std::string_view word : {"1", "true", "yes", "y"})
        if (ascii_iequals(value, word)) return true;
    return false;
}

// With the error_code overloads a missing /dev/dri does not throw: the loop is skipped and the
// NVIDIA device decides.
bool render_node_present() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return std::filesystem::exists("/dev/nvidia0", ec);
}

// Unset and empty both give an empty view. It points into the environment's own storage, so use it
// before that variable changes.
std::string_view env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

bool gpu_rendering(const RenderingProbe& probe) {
    if (!probe.render_node || mesa_flag_set(probe.libgl_always_software)) return false;
    using helper::string::ascii_iequals;
    // An empty driver name matches none of these.
    constexpr std::array<std::string_view, 3> kSoftwareDrivers{"llvmpipe", "softpipe", "swr"};
    for (std::string_view driver : kSoftwareDrivers)
        if (ascii_iequals(probe.gallium_driver, driver)) return false;
    return true;
}

bool gpu_rendering_here() {
    return gpu_rendering({env_text("LIBGL_ALWAYS_SOFTWARE"), env_text("GALLIUM_DRIVER"), render_node_present()});
}

bool choose_web_rendering(bool automation) {
    if (automation || gpu_rendering_here()) return true;
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    return false;
}

}  // namespace tavrelo::shell
