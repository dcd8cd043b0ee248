#pragma once
// Output devices are remembered by their name text. These turn a name back
// into a device and give a device the name the play paths show for it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/device_layer.hpp"

namespace tavrelo::core::audio_player {

// The name with the manufacturer in brackets, else with the driver in
// brackets, else the name alone.
std::string fallback_display_name(const platform::audio::DeviceDescription& description);

// The first device, in the layer's order, whose name or "name (manufacturer)"
// equals `wanted` byte for byte. The driver form is not a lookup name.
// None also when the devices cannot be listed.
std::optional<platform::audio::OutputDevice> find_output_device_by_name(std::string_view wanted);

// The device whose ALSA PCM name is `pcm` ("default" included); none also
// when the devices cannot be listed.
std::optional<platform::audio::OutputDevice> find_output_device_by_pcm_name(std::string_view pcm);

// The fallback display name, or "Périphérique audio" when the description
// cannot be read.
std::string output_device_name(const platform::audio::OutputDevice& device);

}  // namespace tavrelo::core::audio_player
