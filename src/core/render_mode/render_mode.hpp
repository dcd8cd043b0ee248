#pragma once
// The web view's render-mode choices and the start-up marker. On this
// platform the choices are stored and reported only; the platform facts of
// the report are constants. The readers take the caller's lookup of the
// stored settings; over the database it blocks: run them on the blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "entity/status_payload.hpp"
#include "helper/settings/setting_lookup.hpp"

namespace tavrelo::core::render_mode {

using entity::RenderMode;
using entity::RenderModeInfo;
using helper::settings::SettingLookup;

// None, "auto" and any unknown text give Auto; "gpu"/"force-gpu" and
// "software"/"force-software" (ASCII case ignored, nothing trimmed) the others.
RenderMode parse_render_mode(const std::optional<std::string>& value);
// "auto", "force-gpu", "force-software".
std::string_view canonical_text(RenderMode mode) noexcept;
// "Auto", "ForceGpu", "ForceSoftware", as log lines name the modes.
std::string_view log_name(RenderMode mode) noexcept;

// "on" or "off" after trimming Unicode white space (case kept), else "auto".
std::string normalise_dmabuf_mode(const std::optional<std::string>& value);

// True only for a stored "1"; a failed read gives false.
bool read_gpu_boot_failed(const SettingLookup& settings) noexcept;
// The stored choice normalised; a failed read gives "auto".
std::string read_dmabuf_mode(const SettingLookup& settings) noexcept;
// The report. A failed read of `render_mode` throws std::runtime_error with
// "read render_mode: " and the access layer's text.
RenderModeInfo read_render_mode_info(const SettingLookup& settings);

// Deletes `gpu_boot_attempt` from the data folder; every failure, a missing
// file included, is ignored.
void remove_gpu_boot_marker() noexcept;

}  // namespace tavrelo::core::render_mode
