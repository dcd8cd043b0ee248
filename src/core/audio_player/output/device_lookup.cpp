/*
 * Turns device names and PCM names back into output devices, and pairs a shared device with its
 * exclusive endpoint. The name lookups share one scan that differs only in whether the driver form
 * counts as a match. Endpoint matching works on the strings it is given and opens nothing, reading
 * card and device numbers out of ALSA-style PCM names. Layer errors are caught here, so a caller
 * sees a missing device or a generic name and no exception of that kind.
 */
#include "core/audio_player/output/device_lookup.hpp"

#include <fmt/format.h>

namespace tavrelo::core::audio_player {

namespace audio = platform::audio;

std::string fallback_display_name(const audio::DeviceDescription& d) {
    if (d.manufacturer) return fmt::format("{} ({})", d.name, *d.manufacturer);
    if (d.driver) return fmt::format("{} ({})", d.name, *d.driver);
    return d.name;
}

namespace {

std::optional<audio::OutputDevice> find_listed_device(std::string_view wanted, bool shown_form) {
    std::vector<audio::OutputDevice> devices;
    try {
        devices = audio::output_devices();
    } catch (const audio::DeviceError&) {
        // no device list: the device is not found, and the caller says so
        return std::nullopt;
    }
    for (auto& device : devices) {
        audio::DeviceDescription d;
        try {
            d = device.description();
        } catch (const audio::DeviceError&) {
            // a device that cannot describe itself cannot match a shown name
            continue;
        }
        // The vector is local and about to be destroyed, so the matched element is moved out
        // instead of copied.
        if (d.name == wanted) return std::move(device);
        if (d.manufacturer && fmt::format("{} ({})", d.name, *d.manufacturer) == wanted) return std::move(device);
        if (shown_form && fallback_display_name(d) == wanted) return std::move(device);
    }
    return std::nullopt;
}

// The value of `key` ("CARD", "DEV") among the arguments of a PCM name
// ("front:CARD=PCH,DEV=0"); none when absent.
std::optional<std::string_view> pcm_argument(std::string_view pcm, std::string_view key) {
    const auto colon = pcm.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view rest = pcm.substr(colon + 1);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // The '=' must directly follow the key, so "DEV" does not match an item such as
        // "DEVICE=1". The size test comes first and keeps the index inside the item. For
        // "CARD=PCH" and key "CARD" the result is "PCH".
        if (item.size() > key.size() && item.starts_with(key) && item[key.size()] == '=')
            return item.substr(key.size() + 1);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<audio::OutputDevice> find_output_device_by_name(std::string_view wanted) {
    return find_listed_device(wanted, false);
}

std::optional<audio::OutputDevice> find_output_device_by_shown_name(std::string_view wanted) {
    // Two passes, so that an exact name on a later device wins over a driver form on an earlier
    // one.
    if (auto exact = find_listed_device(wanted, false)) return exact;
    return find_listed_device(wanted, true);
}

const audio::Endpoint* endpoint_of_device(std::span<const audio::Endpoint> endpoints, std::string_view pcm_name,
                                          std::string_view description_name) {
    if (pcm_name.empty() || pcm_name == "default") return nullptr;
    for (const auto& e : endpoints)
        if (e.pcm == pcm_name || e.id == pcm_name || (e.shared_pcm && *e.shared_pcm == pcm_name)) return &e;
    const auto card = pcm_argument(pcm_name, "CARD");
    if (!card) return nullptr;
    // A PCM name without a device number counts as device 0.
    const std::string_view dev = pcm_argument(pcm_name, "DEV").value_or("0");
    const audio::Endpoint* same_device = nullptr;
    for (const auto& e : endpoints) {
        if (!e.id.starts_with("hw:") || pcm_argument(e.id, "CARD") != card) continue;
        // An equal name ends the search at once, while an equal number is only remembered, the
        // first one kept, because a later endpoint may still match by name.
        if (e.friendly_name == description_name) return &e;
        if (!same_device && pcm_argument(e.id, "DEV") == dev) same_device = &e;
    }
    return same_device;
}

std::optional<audio::OutputDevice> find_output_device_by_pcm_name(std::string_view pcm) {
    try {
        for (auto& device : audio::output_devices())
            if (device.pcm_name() == pcm) return std::move(device);
        // The default device is asked for separately, after no listed device had this PCM name.
        if (auto fallback = audio::default_output_device(); fallback && fallback->pcm_name() == pcm) return fallback;
    } catch (const audio::DeviceError&) {
        // no device list: the device is not found, and the caller says so
    }
    return std::nullopt;
}

std::string output_device_name(const audio::OutputDevice& device) {
    try {
        return fallback_display_name(device.description());
    } catch (const audio::DeviceError&) {
        // an unnamed device is shown with the generic name
        return "Périphérique audio";
    }
}

}  // namespace tavrelo::core::audio_player
