/*
 * Reads and changes the playback volume and the output device. Setting and muting go through one
 * playback service call that yields an error or nothing, and the error becomes the command's
 * failure. Reading asks up to three sources in turn: the selected network renderer, the local
 * player, then the saved configuration. Device enumeration and configuration access run on the
 * blocking pool while the coroutine waits.
 */
#include "commands/playback/volume_command.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "commands/playback/playback.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/network_player/renderer_control.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/audio/device_layer.hpp"
#include "service/playback/playback_service.hpp"

namespace tavrelo::commands::playback {

namespace ap = core::audio_player;
namespace pa = platform::audio;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::playback::volume_command";


}  // namespace

// A whole number from 0 to 255, refused in the dispatch's words otherwise.
Volume Volume::read_argument(const CommandArgs& in, std::string_view key) {
    // The last line has no `return` after it, so `fail` must leave by an exception. 255 is
    // accepted, 256 and -1 get the integer message, and 12.0 is refused as floating point although
    // it is whole.
    const Json& value = in.required(key);
    if (value.is_int64() && value.get_int64() >= 0 && value.get_int64() <= 255)
        return {static_cast<std::uint8_t>(value.get_int64())};
    // The JSON parser yields an unsigned value only above the signed 64-bit range, so this branch
    // serves values built in code.
    if (value.is_uint64() && value.get_uint64() <= 255) return {static_cast<std::uint8_t>(value.get_uint64())};
    if (value.is_int64() || value.is_uint64())
        in.fail(key, fmt::format("invalid value: integer `{}`, expected u8", boost::json::serialize(value)));
    if (value.is_double())
        in.fail(key, fmt::format("invalid type: floating point `{}`, expected u8", value.get_double()));
    in.fail(key, fmt::format("invalid type: {}, expected u8", boost::json::serialize(value)));
}

boost::asio::awaitable<Json> set_volume(CommandContext& ctx, VolumeArgs args) {
    const std::uint8_t level = args.volume.value;
    auto job = service::playback::set_playback_volume(level);
    if (auto error = co_await std::move(job)) throw CommandError(*error);
    co_return nullptr;
}

boost::asio::awaitable<Json> mute(CommandContext&) {
    // Mute is volume 0 through the same call as `set_volume`; the earlier level is not kept here.
    auto job = service::playback::set_playback_volume(0);
    if (auto error = co_await std::move(job)) throw CommandError(*error);
    co_return nullptr;
}

boost::asio::awaitable<Json> get_volume(CommandContext&) {
    namespace np = core::network_player;
    if (np::renderer_selected()) {
        // Any failure falls back to the local level, silently.
        auto job = on_blocking_pool([]() -> std::optional<std::uint8_t> {
            auto device = np::require_network_player();
            // Anything but a renderer in the variant counts as no level.
            if (!std::holds_alternative<np::RendererDevice>(device)) return std::nullopt;
            const auto& renderer = std::get<np::RendererDevice>(device);
            auto level = np::renderer_volume(renderer);
            // Only a level that was really read is noted, under the renderer's own id.
            if (level) np::network_player_state().note_volume_shown(renderer.id, *level);
            return level;
        });
        if (auto level = co_await std::move(job)) co_return Json(static_cast<std::uint64_t>(*level));
    }
    if (auto level = ap::player_slot().volume()) co_return Json(static_cast<std::uint64_t>(*level));
    auto job = on_blocking_pool([]() -> std::uint64_t {
        try {
            return core::settings_manager::load_config().volume_initial;
        } catch (const std::exception&) {
            // Used only when the configuration cannot be loaded; a loaded one answers its own
            // initial volume.
            return 80;
        }
    });
    co_return Json(co_await std::move(job));
}

DeviceName DeviceName::read_argument(const CommandArgs& in, std::string_view key) {
    const Json& given = in.required(key);
    if (!given.is_string()) in.fail(key, fmt::format("invalid type: {}, expected a string", boost::json::serialize(given)));
    return {std::string(given.get_string())};
}

boost::asio::awaitable<Json> set_device(CommandContext&, SetDeviceArgs args) {
    std::optional<std::string> name;
    // An absent name stays empty and is saved that way. Only the log line depends on
    // `choose_device`; the configuration is written in both cases.
    if (args.device_name) name = std::move(args.device_name->name);
    if (ap::player_slot().choose_device(name))
        LOG_INFO(kTarget, "Device sélectionné : {}", name ? fmt::format("Some(\"{}\")", *name) : "None");
    auto job = on_blocking_pool(
        [name] { change_config([&name](core::settings_manager::Config& c) { c.device_default = name; }); });
    co_await std::move(job);
    co_return nullptr;
}

boost::asio::awaitable<Json> get_devices(CommandContext&) {
    // Each device under the name the output finds it by again (never
    // "name (driver)"), once.
    auto job = on_blocking_pool([]() -> std::variant<std::vector<std::string>, std::string> {
        std::vector<pa::OutputDevice> devices;
        try {
            devices = pa::output_devices();
        } catch (const pa::DeviceError& e) {
            // Carried back as the second alternative and thrown after the await; the names are the
            // first.
            return std::string("Lecture des sorties audio impossible : ") + e.what();
        }
        std::vector<std::string> names;
        for (const auto& device : devices) {
            std::string name;
            try {
                name = device.description().name;
            } catch (const pa::DeviceError&) {
                // A device whose name cannot be read is left out and the others are still listed.
                continue;
            }
            // Two outputs both called "Speakers" give one entry, at the place of the first.
            if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
            names.push_back(std::move(name));
        }
        return names;
    });
    auto result = co_await std::move(job);
    if (auto* error = std::get_if<std::string>(&result)) throw CommandError(*error);
    boost::json::array out;
    for (auto& n : std::get<0>(result)) out.emplace_back(n);
    co_return out;
}

}  // namespace tavrelo::commands::playback
