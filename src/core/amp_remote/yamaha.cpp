/*
 * Runs a Yamaha amplifier session over HTTP. The session coroutine waits for a queued command or a
 * poll tick, turns a command into a request path, and polls the amplifier after either one. A poll
 * reads features, status and network playback in that order, because the later steps depend on
 * what the earlier ones stored in the context and the shared view. Requests block, so they run on
 * the blocking pool with the view's lock released; replies are copied in under the lock. A changed
 * state is then published, and a failed poll makes the next one load the features again.
 */
#include "core/amp_remote/yamaha.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>
#include <variant>

#include "core/amp_remote/reply_text.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::core::amp_remote {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using boost::system::error_code;

constexpr std::string_view kTarget = "tavrelo_lib::core::amp_remote::yamaha";
// Both the page size requested from the amplifier and the stride of `list_offset`. The two must
// agree, or paging would skip or repeat lines.
constexpr std::uint32_t kYamahaPageSize = 8;

// Null stands for a missing key as well as for a value that is not an object, so callers need one
// test. The pointer leads into `object`, which must outlive it.
const json::value* field(const json::value& object, std::string_view key) {
    const auto* o = object.if_object();
    return o ? o->if_contains(key) : nullptr;
}

// Passing null through lets lookups be chained: `field(field(features, "system"), "input_list")`
// is null as soon as one step is missing.
const json::value* field(const json::value* object, std::string_view key) {
    return object ? field(*object, key) : nullptr;
}

// Numbers and other kinds are not converted; they count as no text, just like a missing field.
std::optional<std::string> text_of(const json::value* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(value->get_string());
}

std::string text_or_empty(const json::value* value) { return text_of(value).value_or(std::string()); }

// (id, text) of the elements of `list` that hold both as text.
std::vector<std::pair<std::string, std::string>> id_text_pairs(const json::value* list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto* elements = list ? list->if_array() : nullptr;
    if (elements == nullptr) return pairs;
    for (const auto& element : *elements) {
        auto id = text_of(field(element, "id"));
        auto text = text_of(field(element, "text"));
        // An element lacking either part is skipped, so each pair can serve as a lookup entry.
        if (id && text) pairs.emplace_back(std::move(*id), std::move(*text));
    }
    return pairs;
}

// Falls back to the id itself, so an entry without a name still has something to show. With
// duplicate ids the first name wins.
std::string name_for(const std::vector<std::pair<std::string, std::string>>& names, const std::string& id) {
    for (const auto& [key, text] : names)
        if (key == id) return text;
    return id;
}

std::vector<entity::IdName> choices(const json::value* list, const std::vector<std::pair<std::string, std::string>>& names) {
    std::vector<entity::IdName> out;
    if (list == nullptr) return out;
    for (std::string& id : json_text_items(*list)) {
        // The name must be looked up before the id is moved out on the next line; afterwards `id`
        // no longer holds its text.
        std::string name = name_for(names, id);
        out.push_back({std::move(id), std::move(name)});
    }
    return out;
}

// The first object of `list` whose "id" is `id`.
const json::value* element_with_id(const json::value* list, std::string_view id) {
    // The result points into `list` and is valid only as long as that document lives.
    const auto* elements = list ? list->if_array() : nullptr;
    if (elements == nullptr) return nullptr;
    for (const auto& element : *elements) {
        const auto* key = field(element, "id");
        if (key && key->is_string() && key->get_string() == id) return &element;
    }
    return nullptr;
}

// Builds a whole new zone, so a field the reply leaves out is cleared instead of keeping its
// earlier value. Only the exact text "on" counts as powered.
entity::AmpStatus read_zone(const json::value& reply) {
    entity::AmpStatus zone;
    const auto* power = field(reply, "power");
    zone.power = power && power->is_string() && power->get_string() == "on";
    zone.volume = yamaha_float(field(reply, "volume"));
    const auto* mute = field(reply, "mute");
    zone.muted = mute && mute->is_bool() && mute->get_bool();
    zone.input = text_of(field(reply, "input"));
    return zone;
}

// Pads to at least two characters and never cuts: 7 gives "07", 123 stays "123".
std::string two_digits(std::int64_t n) {
    std::string text = std::to_string(n);
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return text;
}

std::string minutes_seconds(std::int32_t t) {
    // Negative times are written as the amplifier sent them, sign and all.
    const std::int64_t value = t;
    // Minutes are not folded into hours: 3725 seconds give 62 and 5, written "62:05".
    const std::int64_t minutes = value / 60;
    const std::int64_t seconds = value % 60;
    return two_digits(minutes) + ":" + two_digits(seconds < 0 ? -seconds : seconds);
}

// Every zone other than Zone2 is addressed as the main zone.
std::string zone_word(entity::AmpZone zone) { return zone == entity::AmpZone::Zone2 ? "zone2" : "main"; }

// Escapes all but the unreserved characters, so an id containing "&" or "=" stays one query value:
// "a&b" becomes "a%26b".
std::string encode_query_value(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

// Choosing a line or going back opens a different list, where the old offset and cursor would
// point at unrelated lines.
void reset_menu(YamahaContext& context) {
    context.list_offset = 0;
    context.page_cursor = 0;
}

// Builds the request for `line`, counted from the top of the loaded page. It reads the current
// offset, so callers reset the menu only afterwards.
std::string choose_line(YamahaContext& context, std::uint32_t line) {
    // A line beyond the loaded attributes is sent as "select"; the short-circuit also keeps the
    // next statement from indexing out of range.
    bool select = line >= context.line_attributes.size();
    // Of the two low bits, only the lower may be set for "select": attributes 1 and 5 select,
    // while 0, 2 and 3 play.
    if (!select) select = (context.line_attributes[line] & 3u) == 1u;
    const std::uint64_t index = std::uint64_t(context.list_offset) + line;
    return std::string("netusb/setListControl?list_id=main&type=") + (select ? "select" : "play") +
           "&index=" + std::to_string(index) + "&zone=main";
}

std::string menu_return(YamahaContext& context) {
    reset_menu(context);
    return "netusb/setListControl?list_id=main&type=return&index=0&zone=main";
}

std::string_view cursor_word(entity::AmpNavKey key) {
    switch (key) {
        case entity::AmpNavKey::Up: return "up";
        case entity::AmpNavKey::Down: return "down";
        case entity::AmpNavKey::Left: return "left";
        case entity::AmpNavKey::Right: return "right";
        case entity::AmpNavKey::Enter: return "select";
        case entity::AmpNavKey::Back: return "return";
        case entity::AmpNavKey::Home: return "home";
        case entity::AmpNavKey::Menu: return "setup";
    }
    // Reached only by a value outside the listed keys.
    return "up";
}

// Outside network mode each key becomes a cursor request. In network mode Up and Down change only
// the position held in `context` and return none; the poll that follows a command then loads the
// page at the new offset.
std::optional<std::string> nav_path(entity::AmpNavKey key, YamahaContext& context, const AmpSharedView& view) {
    if (!yamaha_net_mode(context, view)) return "main/controlCursor?cursor=" + std::string(cursor_word(key));
    switch (key) {
        case entity::AmpNavKey::Up:
            if (context.page_cursor > 0) {
                --context.page_cursor;
            } else if (context.list_offset > 0) {
                // Up on the first line goes to the last line of the previous page. The minimum
                // keeps the unsigned offset from wrapping below zero: an offset of 5 becomes 0.
                context.list_offset -= std::min(context.list_offset, kYamahaPageSize);
                // If that page turns out shorter, `yamaha_apply_list_info` pulls the cursor back
                // to its last line.
                context.page_cursor = kYamahaPageSize - 1;
            }
            return std::nullopt;
        case entity::AmpNavKey::Down:
            if (std::size_t(context.page_cursor) + 1 < view.state.net.lines.size()) {
                // Down first moves within the loaded lines and turns the page only if one follows.
                // With 20 lines, offset 8 moves on to 16; there 16 + 8 is not below 20, so the
                // cursor stays put.
                ++context.page_cursor;
            } else if (std::uint64_t(context.list_offset) + kYamahaPageSize < view.state.net.count) {
                context.list_offset += kYamahaPageSize;
                context.page_cursor = 0;
            }
            return std::nullopt;
        case entity::AmpNavKey::Right:
        case entity::AmpNavKey::Enter: {
            std::string path = choose_line(context, context.page_cursor);
            reset_menu(context);
            return path;
        }
        // In a network list these four keys share one meaning: one level up.
        case entity::AmpNavKey::Left:
        case entity::AmpNavKey::Back:
        case entity::AmpNavKey::Home:
        case entity::AmpNavKey::Menu: return menu_return(context);
    }
    return std::nullopt;
}

// Blocks, so it is run on the blocking pool. A failed request and an empty body both give no
// cover.
std::optional<AmpCover> fetch_cover(const YamahaClient& client, const std::string& url) {
    helper::http::Result result = client.covers.get(url);
    if (!result.ok() || result.response->body.empty()) return std::nullopt;
    std::string mime = "image/jpeg";
    if (auto header = result.response->header("content-type"); header && !header->empty()) {
        // The type ends up in the cover's data URL, so a header with control or non-ASCII
        // characters is ignored and "image/jpeg" stays.
        const bool visible = std::all_of(header->begin(), header->end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u == '\t' || (u >= 0x20 && u < 0x7f);
        });
        if (visible) mime = *header;
    }
    const std::string& body = result.response->body;
    return AmpCover{std::move(mime), std::vector<std::uint8_t>(body.begin(), body.end())};
}

// Everything one Yamaha task owns.
struct YamahaRun {
    entity::Amp amp;
    // Shared with the session slot and the commands; its data is read and written under its mutex.
    SharedViewHandle view;
    std::shared_ptr<AmpCommandQueue> commands;
    std::shared_ptr<AmpSessionControl> control;
    YamahaClient client;
    // Used by the session coroutine alone, one step at a time, and therefore needs no lock.
    YamahaContext context;

    // The flag is set from outside at any moment, so it is tested again after each awaited
    // request, before the reply is used.
    bool aborted() const { return control->aborted.load(); }

    asio::awaitable<std::optional<json::value>> get(std::string path) {
        // The job owns copies of the client, the path and the control, so it does not rely on this
        // object while on a pool thread. Holding the control also keeps the flag behind
        // `&control->aborted` alive.
        auto request = helper::task::on_blocking_pool(
            [client = client, path = std::move(path), control = control] { return yamaha_get(client, path, &control->aborted); });
        co_return co_await std::move(request);
    }
};

// One poll cycle; answers false when the task was aborted meanwhile.
asio::awaitable<bool> yamaha_poll_cycle(YamahaRun& run) {
    // The state before the cycle. It is compared with the result at the end, so that a poll
    // without changes sends nothing.
    entity::AmpState snapshot;
    {
        std::lock_guard lock(run.view->mutex);
        snapshot = run.view->data.state;
    }
    bool ok = true;
    // Features are loaded once and then again after a failed cycle, not at every poll.
    if (!run.context.features_loaded) {
        auto features = co_await run.get("system/getFeatures");
        if (run.aborted()) co_return false;
        auto names = co_await run.get("system/getNameText");
        if (run.aborted()) co_return false;
        // Both replies are required, since the names label the ids found in the features. With one
        // missing, the rest of the cycle is skipped.
        if (!features || !names) {
            ok = false;
        } else {
            std::lock_guard lock(run.view->mutex);
            yamaha_apply_features(*features, *names, run.context, run.view->data);
        }
    }
    if (ok) {
        auto main = co_await run.get("main/getStatus");
        if (run.aborted()) co_return false;
        if (!main) {
            ok = false;
        } else {
            // Copied out under the lock because the lock must not be held across the `co_await`
            // below: that would block other users of the view for the length of a request.
            bool zone2 = false;
            {
                std::lock_guard lock(run.view->mutex);
                zone2 = run.view->data.caps.zone2;
            }
            // A failed zone 2 request does not fail the cycle. Null is passed on and the zone
            // keeps its last known values.
            std::optional<json::value> zone2_reply;
            if (zone2) {
                zone2_reply = co_await run.get("zone2/getStatus");
                if (run.aborted()) co_return false;
            }
            bool net = false;
            std::string input;
            {
                std::lock_guard lock(run.view->mutex);
                yamaha_apply_status(*main, zone2_reply ? &*zone2_reply : nullptr, run.context, run.view->data);
                // Decided after the new status is in place, so a changed input takes effect within
                // the same cycle.
                net = yamaha_net_mode(run.context, run.view->data);
                // The dereference holds because network mode requires an input to be set.
                if (net) input = *run.view->data.state.main.input;
            }
            if (net) {
                // Failures of these two requests leave `ok` untouched; the track or list details
                // simply keep their earlier values.
                auto play_info = co_await run.get("netusb/getPlayInfo");
                if (run.aborted()) co_return false;
                auto list_info = co_await run.get("netusb/getListInfo?input=" + encode_query_value(input) +
                                                  "&index=" + std::to_string(run.context.list_offset) +
                                                  "&size=" + std::to_string(kYamahaPageSize) + "&lang=en");
                if (run.aborted()) co_return false;
                // A failed request counts as no cover URL, so the comparison below drops the old
                // cover and a later success fetches it again.
                const std::string art_url = play_info ? text_or_empty(field(*play_info, "albumart_url")) : std::string();
                {
                    std::lock_guard lock(run.view->mutex);
                    if (play_info) yamaha_apply_play_info(*play_info, run.view->data);
                    if (list_info) yamaha_apply_list_info(*list_info, run.context, run.view->data);
                }
                // The cover is downloaded only when its URL changes, not at each poll. The URL is
                // remembered before the download, so a failed one is not repeated while the URL
                // stays the same.
                if (art_url != run.context.last_art_url) {
                    run.context.last_art_url = art_url;
                    std::optional<AmpCover> cover;
                    if (auto url = yamaha_cover_url(run.client, art_url)) {
                        auto fetching = helper::task::on_blocking_pool(
                            [client = run.client, url = *url] { return fetch_cover(client, url); });
                        cover = co_await std::move(fetching);
                        if (run.aborted()) co_return false;
                    }
                    std::lock_guard lock(run.view->mutex);
                    run.view->data.cover = std::move(cover);
                    // Counted up even when the new cover is none, so the comparison at the end
                    // notices the change and null is sent for the removed cover.
                    ++run.view->data.state.net.cover_rev;
                }
            }
        }
    }
    // Makes the next cycle read features and names again, so an amplifier that comes back is
    // described afresh.
    if (!ok) run.context.features_loaded = false;
    entity::AmpState after;
    {
        std::lock_guard lock(run.view->mutex);
        run.view->data.state.connected = ok;
        after = run.view->data.state;
    }
    // Done with the lock released, because publishing takes the view's lock itself and a
    // `std::mutex` cannot be locked twice by one thread.
    if (!(after == snapshot)) {
        if (after.net.cover_rev != snapshot.net.cover_rev) emit_amp_cover(*run.view);
        publish_amp_state(run.amp, *run.view);
    }
    co_return true;
}

// Handles one command; answers false when the task was aborted meanwhile.
asio::awaitable<bool> yamaha_handle_command(YamahaRun& run, const entity::AmpCommand& command) {
    // The path is worked out under the lock, since it depends on the view; the request is sent
    // after the lock is released.
    std::optional<std::string> path;
    {
        std::lock_guard lock(run.view->mutex);
        path = yamaha_command_path(command, run.context, run.view->data);
    }
    // No path means there is nothing to send, as when a key only moved the list cursor. The reply
    // is dropped because the following poll reads the actual state.
    if (path) {
        (void)co_await run.get(std::move(*path));
        if (run.aborted()) co_return false;
    }
    co_return true;
}

}  // namespace

// Creates two HTTP clients that differ only in the largest body they accept, one for JSON replies
// and one for cover images.
YamahaClient make_yamaha_client(const entity::Amp& amp) {
    YamahaClient client;
    client.origin = "http://" + amp.ip + ":" + std::to_string(amp.port);
    client.api_base = client.origin + "/YamahaExtendedControl/v1";
    helper::http::ClientOptions options;
    options.user_agent = std::nullopt;
    options.connect_timeout = std::chrono::milliseconds(3000);
    options.request_timeout = std::chrono::milliseconds(3000);
    options.body_cap = kYamahaReplyCap;
    client.replies = helper::http::HttpClient(options);
    options.body_cap = kYamahaCoverCap;
    client.covers = helper::http::HttpClient(options);
    return client;
}

// Keeps the low 32 bits of an integer, so 4294967301 becomes 5. Fractions, text and integers above
// the signed 64-bit range give none.
std::optional<std::int32_t> yamaha_integer(const json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_int64()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value->get_int64()));
    if (value->is_uint64() && value->get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value->get_uint64()));
    return std::nullopt;
}

// Used for line counts and attribute bits, where a negative number has no meaning and is treated
// as missing.
std::optional<std::uint64_t> yamaha_non_negative(const json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
    if (value->is_uint64()) return value->get_uint64();
    return std::nullopt;
}

// Accepts all three number kinds of Boost.JSON, because 50 is parsed as an integer and 50.5 as a
// double.
std::optional<float> yamaha_float(const json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_int64()) return static_cast<float>(value->get_int64());
    if (value->is_uint64()) return static_cast<float>(value->get_uint64());
    if (value->is_double()) return static_cast<float>(value->get_double());
    return std::nullopt;
}

// Gives a reply only if the request succeeded, the body is valid JSON and its `response_code` is
// 0; a reply without that code counts as failed. Blocks the calling thread.
std::optional<json::value> yamaha_get(const YamahaClient& client, std::string_view path,
                                      const std::atomic<bool>* stopped) {
    helper::http::Result result = client.replies.get(client.api_base + "/" + std::string(path));
    if (!result.ok()) return std::nullopt;
    error_code ec;
    json::value reply = json::parse(result.response->body, ec);
    if (ec) return std::nullopt;
    const json::value* code = field(reply, "response_code");
    // Boost.JSON keeps signed and unsigned integers as separate kinds, so zero is tested in both.
    const bool zero = code && ((code->is_int64() && code->get_int64() == 0) || (code->is_uint64() && code->get_uint64() == 0));
    if (zero) return reply;
    // The flag only keeps an aborted session from logging; the answer is none either way.
    if (stopped != nullptr && stopped->load()) return std::nullopt;
    LOG_DEBUG(kTarget, "🎛️  Yamaha {} : code {}", path, code ? json::serialize(*code) : std::string("null"));
    return std::nullopt;
}

// Played 65 and total 200 give "01:05 / 03:20". Without a positive total, only a positive played
// time is shown, "01:05"; otherwise the text is empty.
std::string yamaha_time_text(const json::value& play_info) {
    const auto played = yamaha_integer(field(play_info, "play_time"));
    const auto total = yamaha_integer(field(play_info, "total_time"));
    if (played && total && *total >= 1) return minutes_seconds(*played) + " / " + minutes_seconds(*total);
    if (played && *played >= 1) return minutes_seconds(*played);
    return {};
}

// The order of the tests sets the priority: 18 is "playing" although its track bit is set too.
// Then 1 and 5 are folders, 2 and 3 tracks, and 0 a plain item.
std::string yamaha_line_kind(const json::value* attribute) {
    const auto a = yamaha_non_negative(attribute);
    if (!a) return "item";
    if (*a & 16u) return "playing";
    if ((*a & 3u) == 1u) return "folder";
    if (*a & 2u) return "track";
    return "item";
}

// The caller holds the view's lock. The program names stored here are needed later by
// `yamaha_apply_status`, and the network inputs by `yamaha_net_mode`.
void yamaha_apply_features(const json::value& features, const json::value& names, YamahaContext& context,
                           AmpSharedView& view) {
    const auto input_names = id_text_pairs(field(names, "input_list"));
    context.program_names = id_text_pairs(field(names, "sound_program_list"));

    // Emptied first, as features may be loaded repeatedly and the ids would otherwise pile up.
    context.net_inputs.clear();
    if (const auto* inputs = field(field(features, "system"), "input_list"); inputs && inputs->is_array()) {
        for (const auto& input : inputs->get_array()) {
            const auto* kind = field(input, "play_info_type");
            // Only inputs of this type put the session into network mode, with its list and
            // playback requests.
            if (!kind || !kind->is_string() || kind->get_string() != "netusb") continue;
            if (auto id = text_of(field(input, "id"))) context.net_inputs.push_back(std::move(*id));
        }
    }

    const json::value* zones = field(features, "zone");
    const json::value* main = nullptr;
    if (zones && zones->is_array()) {
        // This capability decides whether the poll asks for the status of zone 2 at all.
        view.caps.zone2 = element_with_id(zones, "zone2") != nullptr;
        main = element_with_id(zones, "main");
    } else {
        view.caps.zone2 = false;
    }
    // Without a main zone in the reply, the earlier inputs, modes, volume range and tone range
    // stay in place.
    if (main != nullptr) {
        view.caps.inputs = choices(field(*main, "input_list"), input_names);
        view.caps.modes = choices(field(*main, "sound_program_list"), context.program_names);
        const json::value* ranges = field(*main, "range_step");
        // With no volume entry the earlier range stays; an entry lacking a number gets 100 as its
        // maximum or 1 as its step.
        if (const auto* volume = element_with_id(ranges, "volume")) {
            view.caps.volume_max = yamaha_float(field(*volume, "max")).value_or(100.0f);
            view.caps.volume_step = yamaha_float(field(*volume, "step")).value_or(1.0f);
        }
        const json::value* functions = field(*main, "func_list");
        bool has_tone = false;
        if (functions != nullptr)
            for (const std::string& name : json_text_items(*functions))
                if (name == "tone_control") has_tone = true;
        // Tone needs both the listed function and a range entry. If either is missing, the
        // capability is cleared.
        const json::value* tone = has_tone ? element_with_id(ranges, "tone_control") : nullptr;
        if (tone != nullptr) {
            entity::ToneRange range;
            range.min = yamaha_integer(field(*tone, "min")).value_or(-12);
            range.max = yamaha_integer(field(*tone, "max")).value_or(12);
            // A step of zero or less is raised to 1, so that a step always advances the value.
            range.step = std::max<std::int32_t>(1, yamaha_integer(field(*tone, "step")).value_or(1));
            view.caps.tone = range;
        } else {
            view.caps.tone = std::nullopt;
        }
    }
    context.features_loaded = true;
}

// The caller holds the view's lock. Features must have been applied before, or sound programs
// appear under their bare ids.
void yamaha_apply_status(const json::value& main, const json::value* zone2, const YamahaContext& context,
                         AmpSharedView& view) {
    entity::AmpState& state = view.state;
    state.main = read_zone(main);
    if (auto program = text_of(field(main, "sound_program")))
        state.mode = entity::IdName{*program, name_for(context.program_names, *program)};
    else
        state.mode = std::nullopt;
    // Without a tone object the chained lookups give none, which clears bass and treble.
    const json::value* tone = field(main, "tone_control");
    state.bass = yamaha_integer(field(tone, "bass"));
    state.treble = yamaha_integer(field(tone, "treble"));
    // A maximum in the status replaces the one from the features; a missing one changes nothing.
    if (auto max = yamaha_float(field(main, "max_volume"))) view.caps.volume_max = *max;
    if (zone2 != nullptr) state.zone2 = read_zone(*zone2);
}

void yamaha_apply_play_info(const json::value& play_info, AmpSharedView& view) {
    entity::NetState& net = view.state.net;
    net.track = text_or_empty(field(play_info, "track"));
    net.artist = text_or_empty(field(play_info, "artist"));
    net.album = text_or_empty(field(play_info, "album"));
    const std::string playback = text_or_empty(field(play_info, "playback"));
    // Any other playback word, or none, is reduced to "stop". The play/pause command relies on
    // these fixed words.
    net.status = playback == "play" ? "play" : playback == "pause" ? "pause" : "stop";
    net.time = yamaha_time_text(play_info);
}

void yamaha_apply_list_info(const json::value& list_info, YamahaContext& context, AmpSharedView& view) {
    entity::NetState& net = view.state.net;
    net.title = text_or_empty(field(list_info, "menu_name"));
    const auto count = yamaha_non_negative(field(list_info, "max_line")).value_or(0);
    // Capped at the 32-bit maximum instead of wrapping; a missing or negative count was already
    // turned into 0.
    net.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
    // Attributes and lines are refilled together, so one index means the same line in both.
    // `choose_line` relies on this.
    context.line_attributes.clear();
    net.lines.clear();
    if (const auto* lines = field(list_info, "list_info"); lines && lines->is_array()) {
        for (const auto& line : lines->get_array()) {
            const json::value* attribute = field(line, "attribute");
            context.line_attributes.push_back(yamaha_non_negative(attribute).value_or(0));
            net.lines.push_back({text_or_empty(field(line, "text")), yamaha_line_kind(attribute)});
        }
    }
    const std::size_t n = net.lines.size();
    if (n > 0) {
        // Keeps the cursor on an existing line: cursor 7 on a page of 3 lines becomes 2. The
        // subtraction cannot wrap because `n` is above zero here.
        context.page_cursor = static_cast<std::uint8_t>(std::min<std::size_t>(context.page_cursor, n - 1));
        net.cursor = context.page_cursor;
        net.playback = false;
    } else {
        // An empty list is presented as the playback screen, which has no cursor.
        net.cursor = std::nullopt;
        net.playback = true;
    }
}

// True only if an input is set and the features listed it as a network input, so it is false until
// both have been read.
bool yamaha_net_mode(const YamahaContext& context, const AmpSharedView& view) {
    const auto& input = view.state.main.input;
    return input && std::find(context.net_inputs.begin(), context.net_inputs.end(), *input) != context.net_inputs.end();
}

// None means that nothing is to be sent. List commands also change `context`, so one command must
// be translated exactly once, with the view locked.
std::optional<std::string> yamaha_command_path(const entity::AmpCommand& command, YamahaContext& context,
                                               const AmpSharedView& view) {
    using namespace entity;
    return std::visit(
        [&](const auto& c) -> std::optional<std::string> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, AmpPower>) {
                return zone_word(c.zone) + "/setPower?power=" + (c.on ? "on" : "standby");
            } else if constexpr (std::is_same_v<C, AmpVolume>) {
                // The negated comparison below also stops a maximum that is not a number, and it
                // ensures the bounds `std::clamp` needs, low not above high.
                const float max = view.caps.volume_max;
                // Without a range (a negative maximum) or a value, nothing is sent.
                if (!(max >= 0.0f) || !std::isfinite(c.value)) return std::nullopt;
                // With a maximum of 50, a value of 55.6 is sent as 50 and one of 30.5 as 31.
                const auto n = static_cast<std::int64_t>(std::round(std::clamp(c.value, 0.0f, max)));
                return zone_word(c.zone) + "/setVolume?volume=" + std::to_string(n);
            } else if constexpr (std::is_same_v<C, AmpVolumeStep>) {
                // The amplifier works out the new level itself, so this does not depend on the
                // last polled volume.
                return zone_word(c.zone) + "/setVolume?volume=" + (c.up ? "up" : "down");
            } else if constexpr (std::is_same_v<C, AmpMute>) {
                return zone_word(c.zone) + "/setMute?enable=" + (c.on ? "true" : "false");
            } else if constexpr (std::is_same_v<C, AmpInput>) {
                return zone_word(c.zone) + "/setInput?input=" + encode_query_value(c.id);
            } else if constexpr (std::is_same_v<C, AmpMode>) {
                return "main/setSoundProgram?program=" + encode_query_value(c.id);
            } else if constexpr (std::is_same_v<C, AmpBass>) {
                return "main/setToneControl?mode=manual&bass=" + std::to_string(c.value);
            } else if constexpr (std::is_same_v<C, AmpTreble>) {
                return "main/setToneControl?mode=manual&treble=" + std::to_string(c.value);
            } else if constexpr (std::is_same_v<C, AmpNav>) {
                return nav_path(c.key, context, view);
            } else if constexpr (std::is_same_v<C, AmpNetSelect>) {
                context.page_cursor = c.line;
                // As with Enter, the path is built from the current offset before the reset.
                std::string path = choose_line(context, c.line);
                reset_menu(context);
                return path;
            } else if constexpr (std::is_same_v<C, AmpTransport>) {
                switch (c.action) {
                    case AmpTransportAction::PlayPause:
                        // The toggle follows the last polled status: "play" sends pause, while
                        // "pause" and "stop" send play.
                        return std::string("netusb/setPlayback?playback=") + (view.state.net.status == "play" ? "pause" : "play");
                    case AmpTransportAction::Stop: return std::string("netusb/setPlayback?playback=stop");
                    case AmpTransportAction::Next: return std::string("netusb/setPlayback?playback=next");
                    case AmpTransportAction::Previous: return std::string("netusb/setPlayback?playback=previous");
                    case AmpTransportAction::Repeat: return std::string("netusb/toggleRepeat");
                    case AmpTransportAction::Shuffle: return std::string("netusb/toggleShuffle");
                }
            }
            return std::nullopt;
        },
        command);
}

// A path such as "/art.jpg" is completed with the amplifier's origin, and a full HTTP URL is used
// as it is. Anything else, including empty text, gives none and so removes the cover.
std::optional<std::string> yamaha_cover_url(const YamahaClient& client, std::string_view art_url) {
    if (art_url.starts_with("/")) return client.origin + std::string(art_url);
    if (art_url.starts_with("http") && helper::http::is_http_url(art_url)) return std::string(art_url);
    return std::nullopt;
}

// Parameters are taken by value so that the coroutine frame owns them across suspensions;
// references could dangle once the caller has returned.
boost::asio::awaitable<void> yamaha_session_task(entity::Amp amp, SharedViewHandle view,
                                                 std::shared_ptr<AmpCommandQueue> commands,
                                                 std::shared_ptr<AmpSessionControl> control, AmpSessionTimings timings) {
    // Must come before the next statement, which moves `amp` away.
    YamahaClient client = make_yamaha_client(amp);
    YamahaRun run{std::move(amp), std::move(view), std::move(commands), std::move(control), std::move(client),
                  YamahaContext{}};
    // At least 1 ms, because with a period of zero the next tick would never move forward and the
    // loop would poll without pause.
    const auto period = std::max(timings.yamaha_poll_period, std::chrono::milliseconds(1));

    asio::steady_timer tick(co_await asio::this_coro::executor);
    // The first tick is immediate; missed ones come one after another.
    auto next_tick = std::chrono::steady_clock::now();
    tick.expires_at(next_tick);
    std::minstd_rand random{std::random_device{}()};

    for (;;) {
        if (run.aborted()) co_return;
        // The first wait to finish cancels the other one. A timer cancelled this way reports
        // `operation_aborted`, which is how the code below tells it from a real tick.
        auto [order, wake_error, tick_error] =
            co_await asio::experimental::make_parallel_group(run.commands->async_wait(asio::deferred),
                                                             tick.async_wait(asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        (void)order;
        (void)wake_error;
        // A closed queue ends the session just as an abort does.
        if (run.aborted() || !run.commands->is_open()) co_return;
        // Both a queued command and a tick that completed are served, so no
        // command or tick is lost; neither has priority. The command stays
        // queued until taken here, whatever cancelled the wait.
        std::optional<entity::AmpCommand> command = run.commands->try_receive();
        // A tick cancelled by a command keeps its deadline, and the next round waits for the same
        // moment, so frequent commands do not postpone polling.
        const bool cancelled_tick = tick_error == asio::error::operation_aborted;
        std::array<int, 2> sources{0, 1};
        std::shuffle(sources.begin(), sources.end(), random);
        for (int source : sources) {
            if (source == 0 && command) {
                if (!co_await yamaha_handle_command(run, *command)) co_return;
                // Polling at once shows the effect of the command, or the newly chosen list page,
                // without waiting for the next tick.
                if (!co_await yamaha_poll_cycle(run)) co_return;
            } else if (source == 1 && !cancelled_tick) {
                // Counted from the planned time, not from now. With a period of 1.5 s, a cycle
                // running from 0 to 4 s leaves the ticks of 1.5 and 3 s overdue, and both fire
                // without waiting.
                next_tick += period;
                tick.expires_at(next_tick);
                if (!co_await yamaha_poll_cycle(run)) co_return;
            }
        }
    }
}

}  // namespace tavrelo::core::amp_remote
