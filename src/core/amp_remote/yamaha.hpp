#pragma once
// Yamaha amplifiers over their HTTP control API ("/YamahaExtendedControl/v1",
// JSON replies): the session task that polls one amplifier, turns commands
// into requests and browses its network menu with a cursor of its own, and
// the pieces it is made of.

#include <chrono>
#include <cstdint>
#include <memory>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/amp_remote/session.hpp"
#include "core/amp_remote/session_task.hpp"
#include "helper/http/http_client.hpp"

namespace tavrelo::core::amp_remote {

// Bodies beyond these are abandoned: a reply counts as none, a cover as no cover.
inline constexpr std::size_t kYamahaReplyCap = 1024u * 1024;
inline constexpr std::size_t kYamahaCoverCap = 8u * 1024 * 1024;

struct YamahaClient {
    std::string origin;    // "http://" ip ":" port
    std::string api_base;  // origin + "/YamahaExtendedControl/v1"
    helper::http::HttpClient replies;
    helper::http::HttpClient covers;  // the same settings with the cover cap
};
YamahaClient make_yamaha_client(const entity::Amp& amp);

// The task's own record of the amplifier (never shared).
struct YamahaContext {
    std::vector<std::string> net_inputs;
    std::vector<std::pair<std::string, std::string>> program_names;
    std::vector<std::uint64_t> line_attributes;
    std::string last_art_url;
    std::uint32_t list_offset = 0;
    std::uint8_t page_cursor = 0;
    bool features_loaded = false;
};

// The lenient readers of reply fields: none for a missing field or one of
// another type. An integer is an integral JSON number within the signed
// 64-bit range, kept in 32 bits by its low bits; a float any number.
std::optional<std::int32_t> yamaha_integer(const boost::json::value* value);
std::optional<std::uint64_t> yamaha_non_negative(const boost::json::value* value);
std::optional<float> yamaha_float(const boost::json::value* value);

// One request: the reply when its "response_code" is the integer 0, else
// none. Blocking (the HTTP client): run it on the blocking pool. Once
// `stopped` is set (the session was ended meanwhile) a refused reply is not
// logged: it belongs to a session that is gone.
std::optional<boost::json::value> yamaha_get(const YamahaClient& client, std::string_view path,
                                             const std::atomic<bool>* stopped = nullptr);

// "mm:ss" of "play_time", with " / " and "total_time" when there is one.
std::string yamaha_time_text(const boost::json::value& play_info);
// "item", "playing", "folder" or "track" for a menu line's "attribute".
std::string yamaha_line_kind(const boost::json::value* attribute);

// The reply readers; `view` and `context` as the task holds them under the
// view's lock.
void yamaha_apply_features(const boost::json::value& features, const boost::json::value& names,
                           YamahaContext& context, AmpSharedView& view);
void yamaha_apply_status(const boost::json::value& main, const boost::json::value* zone2, const YamahaContext& context,
                         AmpSharedView& view);
void yamaha_apply_play_info(const boost::json::value& play_info, AmpSharedView& view);
void yamaha_apply_list_info(const boost::json::value& list_info, YamahaContext& context, AmpSharedView& view);

// The main zone's input is one the network player plays.
bool yamaha_net_mode(const YamahaContext& context, const AmpSharedView& view);
// The request path of one command (none when it sends nothing), moving the
// menu cursor as it goes. Ids are percent-encoded query values.
std::optional<std::string> yamaha_command_path(const entity::AmpCommand& command, YamahaContext& context,
                                               const AmpSharedView& view);
// The address of an "albumart_url": http(s) ones as they are, paths from the
// origin; none for anything else (another scheme is never fetched).
std::optional<std::string> yamaha_cover_url(const YamahaClient& client, std::string_view art_url);

// Polls every `timings.yamaha_poll_period` and right after each command
// until the queue closes or `control` aborts it; publishes on a change of
// `state` only.
boost::asio::awaitable<void> yamaha_session_task(entity::Amp amp, SharedViewHandle view,
                                                 std::shared_ptr<AmpCommandQueue> commands,
                                                 std::shared_ptr<AmpSessionControl> control, AmpSessionTimings timings);

}  // namespace tavrelo::core::amp_remote
