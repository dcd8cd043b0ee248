#pragma once
// The settings page's audio-device commands: the device list, the exclusive
// endpoints and the default one, the two output preferences, the capability
// probe of an endpoint and the exclusive format test.

#include <cstdint>
#include <span>
#include <vector>

#include "commands/command.hpp"
#include "commands/audio/audio_args.hpp"
#include "entity/device.hpp"
#include "platform/audio/device_layer.hpp"
#include "platform/audio/exclusive_pcm.hpp"

namespace tavrelo::commands::audio {

// Rates every device and endpoint is asked about.
inline constexpr std::uint32_t kProbeRates[] = {44100,  48000,  88200,  96000,  176400,
                                                192000, 352800, 384000, 705600, 768000};

// Answers the list of `AudioDevice`, default first then by display name.
// Runs on the blocking pool: it opens every PCM.
boost::asio::awaitable<Json> get_output_devices(CommandContext& ctx);
Json wasapi_list_output_devices(CommandContext& ctx);
Json wasapi_default_device_name(CommandContext& ctx);
Json set_wasapi_exclusive_preference(CommandContext& ctx, EnabledArgs args);
Json set_dop_preference(CommandContext& ctx, EnabledArgs args);
Json wasapi_probe_device_capabilities(CommandContext& ctx, DeviceIdArgs args);
Json wasapi_test_format_negotiation(CommandContext& ctx, FormatNegotiationArgs args);

// The pieces of the device list, for tests.
// The display name: the name, or "name (extra)" when the manufacturer (else
// the driver) is not already part of it, compared lower-cased.
std::string device_display_name(const platform::audio::DeviceDescription& description);
// Rates, labels, channels, buffer range and hi-res of one device.
void fill_device_formats(std::span<const platform::audio::SupportedConfig> configs, entity::AudioDevice& out);
// The label of a sample format; empty for those without one.
std::string_view sample_format_label(platform::audio::SampleFormat format) noexcept;
// The whole list from what the device layer and the endpoints gave; each
// device carries its own endpoint (by PCM identity) or none.
struct ListedDevice {
    std::optional<platform::audio::DeviceDescription> description;  // none: unreadable
    std::optional<std::vector<platform::audio::SupportedConfig>> configs;  // none: unreadable
    std::string pcm;  // the device's ALSA PCM name, its identity
};
std::vector<entity::AudioDevice> build_device_list(std::span<const ListedDevice> devices,
                                                   std::span<const platform::audio::Endpoint> endpoints,
                                                   const std::optional<std::string>& default_name,
                                                   const std::optional<std::string>& selected_name);

// The probe of one endpoint; "Device ID not found: …" and the open failure
// as texts.
std::variant<entity::DeviceCapabilities, std::string> probe_device_capabilities(const std::string& id);

}  // namespace tavrelo::commands::audio
