/*
 * Finds the endpoint for a device name, opens it exclusively and settles on the first rate and
 * depth it accepts. Both the PCM negotiation and the DoP query go through the same endpoint lookup
 * and pass failures on as text inside a variant. The worker variant runs the negotiation on
 * another thread and wraps either kind of failure text in an error. The wave format and device
 * period are plain arithmetic and touch no device.
 */
#include "core/audio_player/output/exclusive_format.hpp"

#include <bit>
#include <cmath>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "core/audio_player/output/device_lookup.hpp"
#include "helper/log/log.hpp"
#include "helper/task/own_thread.hpp"

namespace tavrelo::core::audio_player {

namespace audio = platform::audio;

namespace {
constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::audio_output_wasapi";
// Tried in this order, after the source rate.
constexpr std::uint32_t kFallbackRates[] = {96000, 88200, 48000, 44100};
constexpr std::int64_t kDesiredPeriod = 200'000;  // 20 ms in 100-ns units
}  // namespace

std::string ExclusiveOutputError::display() const {
    std::string_view prefix;
    // A kind outside the enumerators leaves the prefix empty, so the message then stands alone.
    switch (kind) {
        case Kind::ComInit: prefix = "WASAPI COM init: "; break;
        case Kind::Device: prefix = "WASAPI device: "; break;
        case Kind::Format: prefix = "WASAPI format: "; break;
        case Kind::Init: prefix = "WASAPI init: "; break;
        case Kind::Runtime: prefix = "WASAPI runtime: "; break;
    }
    return std::string(prefix) + message;
}

std::string_view sample_type_name(SampleType type) noexcept { return type == SampleType::Int ? "Int" : "Float"; }

ExclusiveWaveFormat exclusive_wave_format(std::uint32_t rate, std::uint16_t channels, std::uint16_t valid_bits) noexcept {
    ExclusiveWaveFormat f;
    f.channels = channels;
    f.samples_per_sec = rate;
    // 24 valid bits travel in a 32-bit container, so the byte counts below follow the container:
    // stereo at 48000 Hz gives a block of 8 bytes and 384000 bytes per second.
    f.bits_per_sample = valid_bits == 24 ? 32 : valid_bits;
    f.block_align = static_cast<std::uint16_t>(channels * f.bits_per_sample / 8);
    f.avg_bytes_per_sec = rate * f.block_align;
    f.valid_bits = valid_bits;
    // The bound also keeps the shift below the width of the integer. Two channels give 3, six give
    // 63.
    f.channel_mask = channels < 19 ? ((1U << channels) - 1U) : 0U;
    return f;
}

// The rate must not be zero, since the last step divides by it. With a minimum of 30000 units,
// 44100 Hz and 8-byte blocks, 20 ms is 882 frames, cut to 880 (55 units of 16), which comes back
// as 199546 units.
DevicePeriod aligned_device_period(std::int64_t minimum_units, std::uint32_t rate, std::uint16_t block_align) noexcept {
    const std::int64_t desired = std::max(minimum_units, kDesiredPeriod);
    const double r = static_cast<double>(rate);
    const auto min_frames = static_cast<std::uint64_t>(std::ceil(static_cast<double>(minimum_units) * r / 1e7));
    const auto desired_frames = static_cast<std::uint64_t>(std::round(static_cast<double>(desired) * r / 1e7));
    // Each factor of two in the block size halves the frames needed to fill 128 bytes: 8-byte
    // blocks give t = 3 and a unit of 16 frames, 6-byte blocks t = 1 and 64 frames (384 bytes).
    // The cap at 7 keeps the unit at one frame or more, so the division below never meets zero.
    int t = block_align == 0 ? 7 : std::min(std::countr_zero(static_cast<unsigned>(block_align)), 7);
    const std::uint64_t unit = 128U >> t;
    std::uint64_t frames = desired_frames / unit * unit;
    // Rounding down can drop below the device's minimum when that minimum is itself the desired
    // period. One unit is enough: a minimum of 882 frames, cut to 880, becomes 896.
    if (frames < min_frames) frames += unit;
    const double units = static_cast<double>(frames) * (1e7 / r) + 0.5;
    return DevicePeriod{static_cast<std::uint32_t>(frames), static_cast<std::int64_t>(units)};
}

std::variant<audio::Endpoint, std::string> find_exclusive_endpoint(const std::optional<std::string>& name) {
    if (name) {
        auto endpoints = audio::list_endpoints();
        if (auto device = find_output_device_by_shown_name(*name)) {
            // A device whose PCM name is "default" leaves this branch without a match and takes
            // the default endpoint at the end.
            if (device->pcm_name() != "default") {
                std::string shown;
                try {
                    shown = device->description().name;
                } catch (const audio::DeviceError&) {
                    // without a description the device is matched by its PCM name alone
                }
                if (const auto* e = endpoint_of_device(endpoints, device->pcm_name(), shown)) {
                    LOG_INFO(kTarget, "🎚️  WASAPI: device ciblé '{}' ({})", *name, e->id);
                    return *e;
                }
                // Never another device's endpoint: the caller plays shared on this one.
                return fmt::format("« {} » n'a pas de sortie exclusive", *name);
            }
        } else {
            // Reached only when no listed device has the name, so a friendly name can't override a
            // device's own match.
            for (auto& e : endpoints) {
                if (e.friendly_name == *name) {
                    LOG_INFO(kTarget, "🎚️  WASAPI: device ciblé (exact) '{}'", *name);
                    return std::move(e);
                }
            }
            LOG_WARN(kTarget, "🎚️  WASAPI: device '{}' non trouvé, fallback default Windows", *name);
        }
    }
    if (auto e = audio::default_endpoint()) return std::move(*e);
    return std::string("get_default_device: no ALSA playback device");
}

std::variant<NegotiatedFormat, std::string> negotiate_exclusive_format(const std::optional<std::string>& name,
                                                                       std::uint32_t source_rate,
                                                                       std::uint16_t channels) {
    auto found = find_exclusive_endpoint(name);
    // A failed lookup ends here with its own text, before anything is opened.
    if (auto* text = std::get_if<std::string>(&found)) return *text;
    const auto& endpoint = std::get<audio::Endpoint>(found);
    int err = 0;
    auto pcm = audio::ExclusivePcm::open(endpoint, err);
    // A busy card refuses every format; any other open failure is the client's.
    if (!pcm && err != -EBUSY) return "get_iaudioclient: " + audio::ExclusivePcm::error_text("snd_pcm_open", err);

    // The source rate goes first and is not repeated: 44100 gives 44100, 96000, 88200, 48000,
    // while 192000 gives five candidates.
    std::vector<std::uint32_t> candidates{source_rate};
    for (auto r : kFallbackRates)
        if (std::find(candidates.begin(), candidates.end(), r) == candidates.end()) candidates.push_back(r);
    // With a busy card there is nothing to ask, so control falls through to the text that no
    // format was found.
    if (pcm) {
        for (auto rate : candidates) {
            // Depth varies inside the rate, so keeping the rate wins over keeping 24 bits: a card
            // that takes 44100 Hz only at 16 bits gets that before 96000 Hz at 24 is tried.
            for (std::uint16_t bits : {std::uint16_t{24}, std::uint16_t{16}}) {
                if (!pcm->accepts(rate, channels, bits)) continue;
                LOG_INFO(kTarget, "🎚️  WASAPI exclusive: format négocié {} Hz / {}-bit / {} canaux", rate, bits, channels);
                return NegotiatedFormat{rate, channels, bits, SampleType::Int};
            }
        }
    }
    return fmt::format("{} pour {} canaux (essayés : {} Hz × 24/16-bit)", "Aucun format exclusive trouvé", channels,
                       fmt::join(candidates, ", "));
}

std::variant<bool, std::string> query_exclusive_dop_format(const std::optional<std::string>& name,
                                                           std::uint32_t carrier_rate, std::uint16_t channels) {
    auto found = find_exclusive_endpoint(name);
    if (auto* text = std::get_if<std::string>(&found)) return *text;
    int err = 0;
    auto pcm = audio::ExclusivePcm::open(std::get<audio::Endpoint>(found), err);
    // Here a busy card is a failure too, unlike in the negotiation; false means only that an
    // opened endpoint refused the format.
    if (!pcm) return "get_iaudioclient: " + audio::ExclusivePcm::error_text("snd_pcm_open", err);
    return pcm->accepts(carrier_rate, channels, 24).has_value();
}

std::variant<NegotiatedFormat, ExclusiveOutputError> negotiate_on_worker(std::uint32_t source_rate,
                                                                          std::uint16_t channels,
                                                                          const std::optional<std::string>& name) {
    // The lambda borrows the arguments by reference, which holds because the call hands back the
    // finished result.
    auto result = helper::task::run_on_own_thread(
        "WASAPI worker thread", [&] { return negotiate_exclusive_format(name, source_rate, channels); });
    if (auto* failure = std::get_if<std::string>(&result))
        return ExclusiveOutputError{ExclusiveOutputError::Kind::Format, *failure};
    // The result is nested: the outer variant tells whether the thread delivered, the inner one
    // whether a format was found.
    auto& negotiated = std::get<0>(result);
    if (auto* f = std::get_if<NegotiatedFormat>(&negotiated)) return *f;
    return ExclusiveOutputError{ExclusiveOutputError::Kind::Format, std::get<std::string>(negotiated)};
}

}  // namespace tavrelo::core::audio_player
