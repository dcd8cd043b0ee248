#pragma once
// Output devices are remembered by their name text. These turn a name back
// into a device and give a device the name the play paths show for it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/audio/device_layer.hpp"
#include "platform/audio/exclusive_pcm.hpp"

namespace tavrelo::core::audio_player {

// The name with the manufacturer in brackets, else with the driver in
// brackets, else the name alone.
std::string fallback_display_name(const platform::audio::DeviceDescription& description);

// The first device, in the layer's order, whose name or "name (manufacturer)"
// equals `wanted` byte for byte. The driver form is not a lookup name.
// None also when the devices cannot be listed.
std::optional<platform::audio::OutputDevice> find_output_device_by_name(std::string_view wanted);

// As find_output_device_by_name, and also by the shown form with the driver
// in brackets (what the play paths give the output engines).
std::optional<platform::audio::OutputDevice> find_output_device_by_shown_name(std::string_view wanted);

// The exclusive endpoint of a shared device, by identity, never by a part of
// a name: the endpoint that opens or mixes into the device's PCM, else, for
// a card's PCM ("front:CARD=X,DEV=0"), the card's endpoint with the same
// name or, failing that, the same device number. None when no endpoint is
// the device's (the default PCM included).
const platform::audio::Endpoint* endpoint_of_device(std::span<const platform::audio::Endpoint> endpoints,
                                                    std::string_view pcm_name, std::string_view description_name);

// The device whose ALSA PCM name is `pcm` ("default" included); none also
// when the devices cannot be listed.
std::optional<platform::audio::OutputDevice> find_output_device_by_pcm_name(std::string_view pcm);

// The fallback display name, or "Périphérique audio" when the description
// cannot be read.
std::string output_device_name(const platform::audio::OutputDevice& device);

}  // namespace tavrelo::core::audio_player
