#pragma once
// Records of things outside the library: output devices, network renderers,
// the DLNA server, network amplifiers and their remote control, media-server
// offline copies and libraries, and the playback state of the media controls.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

// One output device; camelCase keys.
struct AudioDevice {
    std::string name;
    std::string display_name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> driver;
    bool is_default = false;
    std::vector<std::uint32_t> sample_rates;
    std::vector<std::string> sample_formats;
    std::uint16_t max_channels = 0;
    std::optional<std::string> wasapi_id;
    std::optional<std::uint32_t> min_buffer_frames;
    std::optional<std::uint32_t> max_buffer_frames;
    bool is_hires = false;
    std::optional<std::string> bus;
    bool is_selected = false;
};
BOOST_DESCRIBE_STRUCT(AudioDevice, (),
                      (name, display_name, manufacturer, driver, is_default, sample_rates, sample_formats,
                       max_channels, wasapi_id, min_buffer_frames, max_buffer_frames, is_hires, bus, is_selected))
TAVRELO_RECORD(AudioDevice, .keys = kCamelCase)

// A device is hi-res when one of its formats is "32-bit", "24-bit" or
// "64-bit" and one of its rates is 88200 Hz or more.
bool is_hires(std::span<const std::string> sample_formats, std::span<const std::uint32_t> sample_rates);

// One endpoint of the exclusive-mode device list.
struct OutputDeviceRef {
    std::string id;
    std::string friendly_name;
};
BOOST_DESCRIBE_STRUCT(OutputDeviceRef, (), (id, friendly_name))
TAVRELO_RECORD(OutputDeviceRef)

// What an exclusive endpoint accepts, format by format, and its mix format.
struct DeviceCapabilities {
    std::vector<std::uint32_t> exclusive_rates;
    std::vector<std::uint16_t> exclusive_bit_depths;
    std::vector<std::uint32_t> shared_rates;
    std::optional<std::uint32_t> mix_rate;
    std::optional<std::uint16_t> mix_bit_depth;
    std::optional<std::uint16_t> mix_channels;
};
BOOST_DESCRIBE_STRUCT(DeviceCapabilities, (),
                      (exclusive_rates, exclusive_bit_depths, shared_rates, mix_rate, mix_bit_depth, mix_channels))
TAVRELO_RECORD(DeviceCapabilities, .keys = kCamelCase)

// The format the exclusive negotiation settled on; `sample_type` "Int" or "Float".
struct NegotiatedFormatInfo {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;
    std::string sample_type;
};
BOOST_DESCRIBE_STRUCT(NegotiatedFormatInfo, (), (sample_rate, channels, bits_per_sample, sample_type))
TAVRELO_RECORD(NegotiatedFormatInfo)

// Why a track plays through another back end than the one asked for.
enum class FallbackReason { FormatRefuse, AppareilOccupe, AppareilIntrouvable, Indisponible, DopRefuse };
BOOST_DESCRIBE_ENUM(FallbackReason, FormatRefuse, AppareilOccupe, AppareilIntrouvable, Indisponible, DopRefuse)
TAVRELO_ENUM(FallbackReason)

// The signal path of a starting track, as the page shows it.
struct PipelineInfo {
    std::string source_format;
    std::uint32_t source_sample_rate = 0;
    std::uint32_t source_bits = 0;
    std::uint8_t source_channels = 0;
    std::optional<std::uint32_t> intermediate_pcm_rate;
    std::optional<std::uint32_t> dsd_filter_taps;
    std::optional<std::uint32_t> dsd_decimation;
    std::uint32_t output_sample_rate = 0;
    std::uint8_t output_channels = 0;
    std::string device_name;
    bool resampler_active = false;
    std::string quality_profile;
    std::string backend;
    bool bit_perfect = false;
    std::optional<FallbackReason> repli;
};
BOOST_DESCRIBE_STRUCT(PipelineInfo, (),
                      (source_format, source_sample_rate, source_bits, source_channels, intermediate_pcm_rate,
                       dsd_filter_taps, dsd_decimation, output_sample_rate, output_channels, device_name,
                       resampler_active, quality_profile, backend, bit_perfect, repli))
TAVRELO_RECORD(PipelineInfo)

// One renderer found on the local network; `kind` is "upnp" or "airplay".
struct NetworkRenderer {
    std::string id;
    std::string name;
    std::string manufacturer;
    std::string model;
    std::optional<std::string> icon_url;
    std::string ip;
    std::string kind;
};
BOOST_DESCRIBE_STRUCT(NetworkRenderer, (), (id, name, manufacturer, model, icon_url, ip, kind))
TAVRELO_RECORD(NetworkRenderer)

struct DlnaServerStatus {
    bool running = false;
    std::string friendly_name;
    std::uint16_t port = 0;
    std::optional<std::string> url;
};
BOOST_DESCRIBE_STRUCT(DlnaServerStatus, (), (running, friendly_name, port, url))
TAVRELO_RECORD(DlnaServerStatus)

// The DLNA server's settings as the settings page edits them.
struct DlnaSettingsView {
    bool enabled = false;
    std::string friendly_name;
    std::uint16_t port = 0;
    std::string uuid;
};
BOOST_DESCRIBE_STRUCT(DlnaSettingsView, (), (enabled, friendly_name, port, uuid))
TAVRELO_RECORD(DlnaSettingsView)

// A DLNA media server the network discovery found: four texts, never null
// (empty when the device description lacks one; the name falls back to
// "Serveur DLNA" in the discovery).
struct DiscoveredDlnaServer {
    std::string id;  // unique device name
    std::string name;
    std::string model;
    std::string location;  // the device description's address
};
BOOST_DESCRIBE_STRUCT(DiscoveredDlnaServer, (), (id, name, model, location))
TAVRELO_RECORD(DiscoveredDlnaServer)

// The protocol family of an amplifier. Input also takes {"denon": null}.
enum class AmpBrand { Onkyo, Denon, Yamaha };
BOOST_DESCRIBE_ENUM(AmpBrand, Onkyo, Denon, Yamaha)
TAVRELO_ENUM(AmpBrand, .object_form = true)

// One network amplifier; also the JSON text of the `amp_remote_device` setting.
struct Amp {
    std::string id;
    std::string name;
    AmpBrand brand = AmpBrand::Onkyo;
    std::string model;
    std::string ip;
    std::uint16_t port = 0;
};
BOOST_DESCRIBE_STRUCT(Amp, (), (id, name, brand, model, ip, port))
TAVRELO_RECORD(Amp, .forms = kJsonIn | kJsonOut)

enum class AmpZone { Main, Zone2 };
BOOST_DESCRIBE_ENUM(AmpZone, Main, Zone2)
TAVRELO_ENUM(AmpZone, .object_form = true)

enum class AmpNavKey { Up, Down, Left, Right, Enter, Back, Home, Menu };
BOOST_DESCRIBE_ENUM(AmpNavKey, Up, Down, Left, Right, Enter, Back, Home, Menu)
TAVRELO_ENUM(AmpNavKey, .object_form = true)

enum class AmpTransportAction { PlayPause, Stop, Next, Previous, Repeat, Shuffle };
BOOST_DESCRIBE_ENUM(AmpTransportAction, PlayPause, Stop, Next, Previous, Repeat, Shuffle)
TAVRELO_ENUM(AmpTransportAction, .object_form = true)

// The remote-control commands, one record per "type".
struct AmpPower {
    AmpZone zone = AmpZone::Main;
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(AmpPower, (), (zone, on))
TAVRELO_RECORD(AmpPower, .forms = 0, .tag = "power")

struct AmpVolume {
    AmpZone zone = AmpZone::Main;
    float value = 0;
};
BOOST_DESCRIBE_STRUCT(AmpVolume, (), (zone, value))
TAVRELO_RECORD(AmpVolume, .forms = 0, .tag = "volume")

struct AmpVolumeStep {
    AmpZone zone = AmpZone::Main;
    bool up = false;
};
BOOST_DESCRIBE_STRUCT(AmpVolumeStep, (), (zone, up))
TAVRELO_RECORD(AmpVolumeStep, .forms = 0, .tag = "volume_step")

struct AmpMute {
    AmpZone zone = AmpZone::Main;
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(AmpMute, (), (zone, on))
TAVRELO_RECORD(AmpMute, .forms = 0, .tag = "mute")

struct AmpInput {
    AmpZone zone = AmpZone::Main;
    std::string id;
};
BOOST_DESCRIBE_STRUCT(AmpInput, (), (zone, id))
TAVRELO_RECORD(AmpInput, .forms = 0, .tag = "input")

struct AmpMode {
    std::string id;
};
BOOST_DESCRIBE_STRUCT(AmpMode, (), (id))
TAVRELO_RECORD(AmpMode, .forms = 0, .tag = "mode")

struct AmpBass {
    std::int32_t value = 0;
};
BOOST_DESCRIBE_STRUCT(AmpBass, (), (value))
TAVRELO_RECORD(AmpBass, .forms = 0, .tag = "bass")

struct AmpTreble {
    std::int32_t value = 0;
};
BOOST_DESCRIBE_STRUCT(AmpTreble, (), (value))
TAVRELO_RECORD(AmpTreble, .forms = 0, .tag = "treble")

struct AmpNav {
    AmpNavKey key = AmpNavKey::Up;
};
BOOST_DESCRIBE_STRUCT(AmpNav, (), (key))
TAVRELO_RECORD(AmpNav, .forms = 0, .tag = "nav")

struct AmpNetSelect {
    std::uint8_t line = 0;
};
BOOST_DESCRIBE_STRUCT(AmpNetSelect, (), (line))
TAVRELO_RECORD(AmpNetSelect, .forms = 0, .tag = "net_select")

struct AmpTransport {
    AmpTransportAction action = AmpTransportAction::PlayPause;
};
BOOST_DESCRIBE_STRUCT(AmpTransport, (), (action))
TAVRELO_RECORD(AmpTransport, .forms = 0, .tag = "transport")

// The `command` argument of `amp_remote_send`: {"type": "volume_step",
// "zone": "main", "up": true}.
using AmpCommand = std::variant<AmpPower, AmpVolume, AmpVolumeStep, AmpMute, AmpInput, AmpMode, AmpBass, AmpTreble,
                                AmpNav, AmpNetSelect, AmpTransport>;
// `amp_remote_send` also takes the array form, ["power", "main", true].
TAVRELO_VARIANT(AmpCommand, .forms = kJsonIn, .tag_key = "type", .tagged_arrays = true)

// The state of one zone in the amplifier view.
struct AmpStatus {
    bool power = false;
    std::optional<float> volume;
    bool muted = false;
    std::optional<std::string> input;

    bool operator==(const AmpStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(AmpStatus, (), (power, volume, muted, input))
TAVRELO_RECORD(AmpStatus)

// One line of the amplifier's network menu.
struct AmpLine {
    std::string text;
    std::string kind;

    bool operator==(const AmpLine&) const = default;
};
BOOST_DESCRIBE_STRUCT(AmpLine, (), (text, kind))
TAVRELO_RECORD(AmpLine)

// An amplifier input or listening mode, or a media server's music folder.
struct IdName {
    std::string id;
    std::string name;

    bool operator==(const IdName&) const = default;
};
BOOST_DESCRIBE_STRUCT(IdName, (), (id, name))
TAVRELO_RECORD(IdName)

// The bass and treble range an amplifier offers, in the unit of the
// `bass` and `treble` commands.
struct ToneRange {
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t step = 1;

    bool operator==(const ToneRange&) const = default;
};
BOOST_DESCRIBE_STRUCT(ToneRange, (), (min, max, step))
TAVRELO_RECORD(ToneRange)

// What the controlled amplifier offers.
struct AmpCaps {
    std::vector<IdName> inputs;
    std::vector<IdName> modes;
    float volume_max = 0;
    float volume_step = 1;
    std::optional<ToneRange> tone;
    bool zone2 = false;

    bool operator==(const AmpCaps&) const = default;
};
BOOST_DESCRIBE_STRUCT(AmpCaps, (), (inputs, modes, volume_max, volume_step, tone, zone2))
TAVRELO_RECORD(AmpCaps)

// The amplifier's network-source screen and what it plays.
struct NetState {
    std::string title;
    std::uint32_t count = 0;
    std::optional<std::uint8_t> cursor;
    std::vector<AmpLine> lines;
    bool playback = false;
    std::string track;
    std::string artist;
    std::string album;
    std::string time;
    std::string status;
    // Grows by one (wrapping) whenever the cover is replaced or cleared.
    std::uint32_t cover_rev = 0;

    bool operator==(const NetState&) const = default;
};
BOOST_DESCRIBE_STRUCT(NetState, (), (title, count, cursor, lines, playback, track, artist, album, time, status, cover_rev))
TAVRELO_RECORD(NetState)

// The live state of the controlled amplifier; `connected` is written by the
// session alone, the rest by its protocol driver.
struct AmpState {
    bool connected = false;
    AmpStatus main;
    std::optional<AmpStatus> zone2;
    std::optional<IdName> mode;
    std::optional<std::int32_t> bass;
    std::optional<std::int32_t> treble;
    NetState net;

    bool operator==(const AmpState&) const = default;
};
BOOST_DESCRIBE_STRUCT(AmpState, (), (connected, main, zone2, mode, bass, treble, net))
TAVRELO_RECORD(AmpState)

// The "amp-remote-state" payload and the answer of `amp_remote_status`.
struct AmpView {
    Amp amp;
    AmpCaps caps;
    AmpState state;
};
BOOST_DESCRIBE_STRUCT(AmpView, (), (amp, caps, state))
TAVRELO_RECORD(AmpView)

// One offline copy of a media-server track, ready once its file is
// recorded; the list comes in the order the copies were asked for.
struct OfflineTrackStatus {
    std::string path;
    std::int64_t server_id = 0;
    bool ready = false;
    std::optional<std::int64_t> size;
    // Why the last copy failed; none once a copy is made.
    std::optional<std::string> failure;
    // The server refused the file for good: no new attempt until a retry.
    bool refused = false;
};
BOOST_DESCRIBE_STRUCT(OfflineTrackStatus, (), (path, server_id, ready, size, failure, refused))
TAVRELO_RECORD(OfflineTrackStatus, .forms = kRow | kJsonOut, .may_be_absent = "failure refused")

// One library backed by a media-server folder; the list comes by position,
// then id.
struct ServerLibrary {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> remote_folder_id;
    std::int64_t total_tracks = 0;
};
BOOST_DESCRIBE_STRUCT(ServerLibrary, (), (id, name, remote_folder_id, total_tracks))
TAVRELO_RECORD(ServerLibrary, .forms = kRow | kJsonOut)

// The playback state of the media controls in `update_media_playback`:
// "playing", "paused" or "stopped", or the same as {"playing": null}.
enum class PlaybackState { Playing, Paused, Stopped };
BOOST_DESCRIBE_ENUM(PlaybackState, Playing, Paused, Stopped)
TAVRELO_ENUM(PlaybackState, .object_form = true)

}  // namespace tavrelo::entity
