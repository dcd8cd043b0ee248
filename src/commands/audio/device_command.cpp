/*
 * Answers the page's questions about sound outputs by gathering facts from the device layer and
 * turning them into entity records. get_output_devices collects devices, configurations and
 * endpoints on the blocking pool, then leaves matching, marking, de-duplication and sorting to
 * build_device_list, which makes no device calls of its own. The endpoint listing, the default
 * name and the probe go through on_worker, which gives back either a result or an error text; the
 * command throws that text as a CommandError. The numbers of the format test are range-checked
 * while the arguments are read.
 */
#include "commands/audio/device_command.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "core/audio_player/output/exclusive_format.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/device_lookup.hpp"
#include "core/audio_player/output/preference.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/own_thread.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands::audio {

namespace pa = platform::audio;
namespace ap = core::audio_player;

namespace {

// A buffer maximum at or above this value counts as no limit: fill_device_formats then leaves that
// configuration out of both the smallest and the largest buffer size.
constexpr std::uint32_t kNoBufferLimit = 2147483647;

// The device work runs on a thread of its own, as the audio layer wants it.
template <class F>
auto on_worker(F fn) {
    // Gives back a variant: the job's result at index 0, or the text of a failure as a
    // std::string. The call waits for the job, which is why a caller may hand it a lambda that
    // captures locals by reference.
    return helper::task::run_on_own_thread("WASAPI worker thread", std::move(fn));
}

// Goes from the stored choice to the name the device itself reports, so that build_device_list
// compares like with like. No stored choice, a device that is not found and one that cannot be
// described all give no name, and no entry is then marked as selected.
std::optional<std::string> selected_device_name() {
    const std::optional<std::string> stored = ap::player_slot().chosen_device();
    if (!stored) return std::nullopt;
    auto device = ap::find_output_device_by_name(*stored);
    if (!device) return std::nullopt;
    try {
        return device->description().name;
    } catch (const pa::DeviceError&) {
        return std::nullopt;
    }
}

// An unsigned argument, refused in the dispatch's words when out of range.
template <class U>
U unsigned_argument(const CommandArgs& in, std::string_view key, std::string_view type_name) {
    // Non-negative integers are taken from either JSON integer kind and measured against U
    // afterwards. For a u16, -1 is refused as an invalid value and 44100.5 as an invalid type.
    // in.fail does not return, so past this chain v holds the number that was sent.
    const Json& value = in.required(key);
    std::uint64_t v = 0;
    if (value.is_int64() && value.get_int64() >= 0) v = static_cast<std::uint64_t>(value.get_int64());
    else if (value.is_uint64()) v = value.get_uint64();
    else if (value.is_int64())
        in.fail(key, fmt::format("invalid value: integer `{}`, expected {}", value.get_int64(), type_name));
    else
        in.fail(key, fmt::format("invalid type: {}, expected {}",
                                       value.is_string() ? "string " + boost::json::serialize(value)
                                       : value.is_double() ? fmt::format("floating point `{}`", value.get_double())
                                       : value.is_bool()   ? fmt::format("boolean `{}`", value.get_bool())
                                       : value.is_null()   ? std::string("null")
                                                           : std::string("map"),
                                       type_name));
    // Without this test the cast would wrap: 70000 read as a u16 would become 4464.
    if (v > std::numeric_limits<U>::max())
        in.fail(key, fmt::format("invalid value: integer `{}`, expected {}", v, type_name));
    return static_cast<U>(v);
}

}  // namespace

std::string_view sample_format_label(pa::SampleFormat format) noexcept {
    using F = pa::SampleFormat;
    switch (format) {
        case F::I8: return "8-bit int";
        case F::I16: return "16-bit int";
        case F::I24: return "24-bit int";
        case F::I32: return "32-bit int";
        case F::I64: return "64-bit int";
        case F::U8: return "8-bit uint";
        case F::U16: return "16-bit uint";
        case F::U24: return "24-bit uint";
        case F::U32: return "32-bit uint";
        case F::U64: return "64-bit uint";
        case F::F32: return "32-bit float";
        case F::F64: return "64-bit float";
        // A format without a label gives an empty view, which fill_device_formats skips; the
        // rates, channels and buffer of that configuration still count.
        default: return {};
    }
}

std::string device_display_name(const pa::DeviceDescription& d) {
    const std::optional<std::string>& extra = d.manufacturer ? d.manufacturer : d.driver;
    if (!extra) return d.name;
    if (helper::string::to_lower_full(d.name).find(helper::string::to_lower_full(*extra)) != std::string::npos)
        return d.name;
    return d.name + " (" + *extra + ")";
}

// Merges the configurations of one device. The sets drop repeats and give sorted lists: rates by
// number, labels as text, so "8-bit int" comes after "32-bit int". A range of 44100 to 96000
// yields 44100, 48000, 88200 and 96000. out should be freshly made, since the channel count and
// buffer sizes are widened from what it already holds.
void fill_device_formats(std::span<const pa::SupportedConfig> configs, entity::AudioDevice& out) {
    std::set<std::uint32_t> rates;
    std::set<std::string> labels;
    for (const auto& c : configs) {
        for (auto r : kProbeRates)
            if (c.min_rate <= r && r <= c.max_rate) rates.insert(r);
        if (auto label = sample_format_label(c.format); !label.empty()) labels.insert(std::string(label));
        out.max_channels = std::max(out.max_channels, c.channels);
        if (c.buffer && c.buffer->max < kNoBufferLimit) {
            // Keeps the widest range over the bounded configurations: 64 to 4096 and 128 to 8192
            // give 64 to 8192. The first one sets both ends.
            out.min_buffer_frames = out.min_buffer_frames ? std::min(*out.min_buffer_frames, c.buffer->min) : c.buffer->min;
            out.max_buffer_frames = out.max_buffer_frames ? std::max(*out.max_buffer_frames, c.buffer->max) : c.buffer->max;
        }
    }
    out.sample_rates.assign(rates.begin(), rates.end());
    out.sample_formats.assign(labels.begin(), labels.end());
    out.is_hires = entity::is_hires(out.sample_formats, out.sample_rates);
}

std::vector<entity::AudioDevice> build_device_list(std::span<const ListedDevice> devices,
                                                   std::span<const pa::Endpoint> endpoints,
                                                   const std::optional<std::string>& default_name,
                                                   const std::optional<std::string>& selected_name) {
    std::vector<entity::AudioDevice> list;
    for (const auto& listed : devices) {
        // Without a description there is no name to show or to match by. A device that only lacks
        // its configurations is still listed, with its format fields at their defaults.
        if (!listed.description) continue;
        const auto& d = *listed.description;
        entity::AudioDevice device;
        device.name = d.name;
        device.display_name = device_display_name(d);
        device.manufacturer = d.manufacturer;
        device.driver = d.driver;
        if (listed.configs) fill_device_formats(*listed.configs, device);
        if (const auto* e = ap::endpoint_of_device(endpoints, listed.pcm, d.name)) {
            device.wasapi_id = e->id;
            device.bus = e->bus;
        }
        device.is_default = default_name && *default_name == d.name;
        device.is_selected = selected_name && *selected_name == d.name;
        // When several devices end up with one display name, the first in the given order is kept,
        // with its own flags and endpoint.
        bool duplicate = std::any_of(list.begin(), list.end(),
                                     [&](const auto& other) { return other.display_name == device.display_name; });
        if (!duplicate) list.push_back(std::move(device));
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        if (a.is_default != b.is_default) return a.is_default;
        return a.display_name < b.display_name;
    });
    return list;
}

boost::asio::awaitable<Json> get_output_devices(CommandContext&) {
    auto work = helper::task::on_blocking_pool([]() -> std::variant<std::vector<entity::AudioDevice>, std::string> {
        auto selected = selected_device_name();
        std::optional<std::string> default_name;
        if (auto d = pa::default_output_device()) {
            try {
                default_name = d->description().name;
            } catch (const pa::DeviceError&) {
            }
        }
        std::vector<pa::OutputDevice> devices;
        try {
            devices = pa::output_devices();
        } catch (const pa::DeviceError& e) {
            // Of the device errors handled in this job, this is the only one that ends the
            // command. An unreadable default device, description or configuration, or a failed
            // endpoint listing, merely leaves its part of the answer empty.
            return std::string("Lecture des sorties audio impossible : ") + e.what();
        }
        std::vector<pa::Endpoint> endpoints;
        if (auto listed = on_worker([] { return pa::list_endpoints(); }); listed.index() == 0)
            endpoints = std::move(std::get<0>(listed));
        std::vector<ListedDevice> facts;
        for (const auto& device : devices) {
            ListedDevice f;
            f.pcm = device.pcm_name();
            try {
                f.description = device.description();
            } catch (const pa::DeviceError&) {
                facts.push_back(std::move(f));
                continue;
            }
            try {
                f.configs = device.supported_configs();
            } catch (const pa::DeviceError&) {
            }
            facts.push_back(std::move(f));
        }
        return build_device_list(facts, endpoints, default_name, selected);
    });
    auto result = co_await std::move(work);
    if (auto* text = std::get_if<std::string>(&result)) throw CommandError(*text);
    co_return entity::record::to_json(std::get<0>(result));
}

Json wasapi_list_output_devices(CommandContext&) {
    auto listed = on_worker([] { return pa::list_endpoints(); });
    if (auto* text = std::get_if<std::string>(&listed)) throw CommandError(*text);
    std::vector<entity::OutputDeviceRef> refs;
    for (const auto& e : std::get<0>(listed)) refs.push_back({e.id, e.friendly_name});
    return entity::record::to_json(refs);
}

Json wasapi_default_device_name(CommandContext&) {
    auto found = on_worker([]() -> std::optional<std::string> {
        if (auto e = pa::default_endpoint()) return e->friendly_name;
        return std::nullopt;
    });
    if (auto* text = std::get_if<std::string>(&found)) throw CommandError(*text);
    auto& name = std::get<0>(found);
    // Differs from the failure above: here the question was answered, but there is no default
    // endpoint.
    if (!name) throw CommandError("aucune sortie audio ALSA pour la lecture");
    return Json(*name);
}

Json set_wasapi_exclusive_preference(CommandContext& ctx, EnabledArgs args) {
    ap::set_exclusive_output_preference(args.enabled);
    return nullptr;
}

Json set_dop_preference(CommandContext& ctx, EnabledArgs args) {
    ap::set_dop_preference(args.enabled);
    return nullptr;
}

std::variant<entity::DeviceCapabilities, std::string> probe_device_capabilities(const std::string& id) {
    auto endpoints = pa::list_endpoints();
    auto it = std::find_if(endpoints.begin(), endpoints.end(), [&](const auto& e) { return e.id == id; });
    if (it == endpoints.end()) return "sortie audio introuvable : " + id;
    int err = 0;
    auto pcm = pa::ExclusivePcm::open(*it, err);
    // A busy card refuses every exclusive format but still has its mixer.
    if (!pcm && err != -EBUSY) return "get_iaudioclient: " + pa::ExclusivePcm::error_text("snd_pcm_open", err);
    auto mix = pa::read_mix_format(*it);
    // Stereo is tried on each endpoint, and the mixer's own count too when it differs, so no
    // combination is asked twice.
    std::vector<std::uint16_t> channel_counts{2};
    if (mix && mix->channels != 2) channel_counts.push_back(mix->channels);
    std::set<std::uint32_t> exclusive_rates, shared_rates;
    std::set<std::uint16_t> depths;
    // Answers of the shared-mode test, kept per rate. That test takes neither the channel count
    // nor the depth, so with a 6-channel mix, where the loops pass each rate twice, the endpoint
    // is still asked once per rate.
    std::optional<bool> shared_ok[std::size(kProbeRates)];
    for (auto c : channel_counts) {
        for (std::size_t i = 0; i < std::size(kProbeRates); ++i) {
            const auto r = kProbeRates[i];
            for (std::uint16_t b : {std::uint16_t{16}, std::uint16_t{24}, std::uint16_t{32}}) {
                if (pcm && pcm->accepts(r, c, b)) {
                    // Rates and depths are collected apart. If 48000 works with 16 bits and 192000
                    // with 24, the result lists both rates and both depths, which does not mean
                    // that 192000 works with 16 bits.
                    exclusive_rates.insert(r);
                    depths.insert(b);
                }
                if (mix && b == mix->container_bits) {
                    if (!shared_ok[i]) shared_ok[i] = pa::shared_accepts_rate(*it, r);
                    if (*shared_ok[i]) shared_rates.insert(r);
                }
            }
        }
    }
    entity::DeviceCapabilities caps;
    caps.exclusive_rates.assign(exclusive_rates.begin(), exclusive_rates.end());
    caps.exclusive_bit_depths.assign(depths.begin(), depths.end());
    caps.shared_rates.assign(shared_rates.begin(), shared_rates.end());
    if (mix) {
        caps.mix_rate = mix->rate;
        caps.mix_bit_depth = mix->container_bits;
        caps.mix_channels = mix->channels;
    }
    return caps;
}

Json wasapi_probe_device_capabilities(CommandContext& ctx, DeviceIdArgs args) {
    std::string id = args.device_id;
    // Failures come in two layers: the outer text is that of the worker thread, the inner one that
    // of the probe itself.
    auto probed = on_worker([&] { return probe_device_capabilities(id); });
    if (auto* text = std::get_if<std::string>(&probed)) throw CommandError(*text);
    auto& inner = std::get<0>(probed);
    if (auto* text = std::get_if<std::string>(&inner)) throw CommandError(*text);
    return entity::record::to_json(std::get<entity::DeviceCapabilities>(inner));
}

FormatRate FormatRate::read_argument(const CommandArgs& in, std::string_view key) {
    return {unsigned_argument<std::uint32_t>(in, key, "u32")};
}

FormatChannels FormatChannels::read_argument(const CommandArgs& in, std::string_view key) {
    return {unsigned_argument<std::uint16_t>(in, key, "u16")};
}

Json wasapi_test_format_negotiation(CommandContext&, FormatNegotiationArgs args) {
    const std::uint32_t rate = args.source_rate.value;
    const std::uint16_t channels = args.channels.value;
    auto result = ap::negotiate_on_worker(rate, channels, std::nullopt);
    if (auto* error = std::get_if<ap::ExclusiveOutputError>(&result)) throw CommandError(error->display());
    const auto& f = std::get<ap::NegotiatedFormat>(result);
    return entity::record::to_json(entity::NegotiatedFormatInfo{f.sample_rate, f.channels, f.bits_per_sample,
                                                                std::string(ap::sample_type_name(f.sample_type))});
}

}  // namespace tavrelo::commands::audio
