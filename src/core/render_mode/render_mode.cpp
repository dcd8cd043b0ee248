/*
 * Turns stored settings texts into a render mode, a dmabuf mode and a boot-failure flag, and
 * deletes the start-up marker file. read_render_mode_info drives the readers and gathers their
 * results in one report. Of its three reads, only a failure on the mode itself reaches the caller;
 * the other two fall back to a default. Nothing is cached, so a changed setting shows at the next
 * call.
 */
#include "core/render_mode/render_mode.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "helper/files/app_dirs.hpp"
#include "helper/settings/setting_values.hpp"

namespace tavrelo::core::render_mode {

namespace settings = helper::settings;

RenderMode parse_render_mode(const std::optional<std::string>& value) {
    const std::string text = settings::enum_lowered(value);
    if (text == "gpu" || text == "force-gpu") return RenderMode::ForceGpu;
    if (text == "software" || text == "force-software") return RenderMode::ForceSoftware;
    return RenderMode::Auto;
}

std::string_view canonical_text(RenderMode mode) noexcept {
    switch (mode) {
        case RenderMode::ForceGpu: return "force-gpu";
        case RenderMode::ForceSoftware: return "force-software";
        case RenderMode::Auto: break;
    }
    // Auto arrives here through its break, and so would a value outside the enumerators, so every
    // path returns a text.
    return "auto";
}

std::string_view log_name(RenderMode mode) noexcept {
    switch (mode) {
        case RenderMode::ForceGpu: return "ForceGpu";
        case RenderMode::ForceSoftware: return "ForceSoftware";
        case RenderMode::Auto: break;
    }
    return "Auto";
}

std::string normalise_dmabuf_mode(const std::optional<std::string>& value) {
    std::string_view text = settings::enum_trimmed(value);
    // The comparison is exact: " on " gives "on" once trimmed, while "ON" gives "auto".
    if (text == "on" || text == "off") return std::string(text);
    return "auto";
}

bool read_gpu_boot_failed(const SettingLookup& lookup) noexcept {
    try {
        return settings::digit_flag(lookup(settings::keys::kGpuBootFailed));
    } catch (...) {
        return false;  // an unreadable setting counts as unset, as a first start has it
    }
}

std::string read_dmabuf_mode(const SettingLookup& lookup) noexcept {
    try {
        return normalise_dmabuf_mode(lookup(settings::keys::kDmabufMode));
    } catch (...) {
        return "auto";  // an unreadable setting counts as unset
    }
}

RenderModeInfo read_render_mode_info(const SettingLookup& lookup) {
    std::optional<std::string> stored;
    try {
        // Read before the report is built: a failure here leaves before the other two settings are
        // looked up.
        stored = lookup(settings::keys::kRenderMode);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("read render_mode: ") + e.what());
    }
    RenderModeInfo info;
    info.gpu_boot_failed = read_gpu_boot_failed(lookup);
    info.mode = parse_render_mode(stored);
    info.dmabuf_mode = read_dmabuf_mode(lookup);
    return info;
}

void remove_gpu_boot_marker() noexcept {
    try {
        std::error_code ec;
        // The error_code overload does not throw when the file system refuses; the catch is for
        // naming the folder and building the path.
        std::filesystem::remove(helper::files::app_data_dir() / "gpu_boot_attempt", ec);
    } catch (...) {
        // No data folder to name: there is no marker in it either.
    }
}

}  // namespace tavrelo::core::render_mode
