#include "core/audio_player/output/device_lookup.hpp"

#include <fmt/format.h>

namespace tavrelo::core::audio_player {

namespace audio = platform::audio;

std::string fallback_display_name(const audio::DeviceDescription& d) {
    if (d.manufacturer) return fmt::format("{} ({})", d.name, *d.manufacturer);
    if (d.driver) return fmt::format("{} ({})", d.name, *d.driver);
    return d.name;
}

std::optional<audio::OutputDevice> find_output_device_by_name(std::string_view wanted) {
    std::vector<audio::OutputDevice> devices;
    try {
        devices = audio::output_devices();
    } catch (const audio::DeviceError&) {
        return std::nullopt;
    }
    for (auto& device : devices) {
        audio::DeviceDescription d;
        try {
            d = device.description();
        } catch (const audio::DeviceError&) {
            continue;
        }
        if (d.name == wanted) return std::move(device);
        if (d.manufacturer && fmt::format("{} ({})", d.name, *d.manufacturer) == wanted) return std::move(device);
    }
    return std::nullopt;
}

std::optional<audio::OutputDevice> find_output_device_by_pcm_name(std::string_view pcm) {
    try {
        for (auto& device : audio::output_devices())
            if (device.pcm_name() == pcm) return std::move(device);
        if (auto fallback = audio::default_output_device(); fallback && fallback->pcm_name() == pcm) return fallback;
    } catch (const audio::DeviceError&) {
    }
    return std::nullopt;
}

std::string output_device_name(const audio::OutputDevice& device) {
    try {
        return fallback_display_name(device.description());
    } catch (const audio::DeviceError&) {
        return "Périphérique audio";
    }
}

}  // namespace tavrelo::core::audio_player
