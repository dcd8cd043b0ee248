/*
 * Reports local changes such as likes, ratings, plays and playlist edits to a media server, and
 * decides what becomes of a report that fails. The end-to-end sender drops waiting rows the action
 * replaces, reads the server, then hands the action to the Subsonic or Jellyfin branch. A normal
 * return counts as sent, while an exception's text decides between the outbox and a warning. Text
 * and value helpers turn an action into an outbox row and back, so they must agree with each
 * other. No state is kept here: the catalogue callbacks do the reading and writing.
 */
#include "core/media_server/feedback.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <date/date.h>

#include "core/jellyfin/client.hpp"
#include "core/remote/remote_path.hpp"
#include "core/subsonic/client.hpp"
#include "helper/http/http_client.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::media_server {

namespace {

namespace jf = core::jellyfin;
using remote::RemoteFailure;

constexpr std::string_view kTarget = "tavrelo_lib::service::external_server::feedback_service";

// Merges several lambdas into one visitor by inheriting from each and exposing all their call
// operators. A visit without a catch-all lambda stops compiling when a new action kind lacks a
// branch.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// System clock rather than steady clock, because the result is a calendar time counted from 1970.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The answer is discarded: returning means success, so a failure can reach the caller only as an
// exception.
void subsonic_feedback_call(const helper::http::HttpClient& http, const remote::SubsonicClient& client,
                            std::string_view method, const QueryParams& pairs) {
    (void)subsonic::subsonic_get_json(http, client, method, pairs);
}

// A playlist without server ids (none: not a server's) gives success
// without a request.
void perform_subsonic(const helper::http::HttpClient& http, const FeedbackCatalogue& catalogue,
                      const remote::SubsonicClient& client, std::string_view item_id, const OutboxAction& action) {
    // The two playlist edits are handled first because they need catalogue data, which
    // build_server_feedback_call does not have.
    if (const auto* songs = std::get_if<PlaylistSongsAction>(&action)) {
        // The action holds only the local playlist id, so the songs are read at sending time: a
        // replay sends the playlist as it is then, not as it was when queued.
        auto ids = catalogue.playlist_song_ids(songs->playlist_id);
        // None ends here as a success, but an empty list goes on and still makes the call.
        if (!ids) return;
        // In Subsonic, createPlaylist with a playlistId replaces the songs of that existing
        // playlist instead of making a new one.
        QueryParams pairs{{"playlistId", std::string(item_id)}};
        push_song_id_params(pairs, std::move(*ids));
        subsonic_feedback_call(http, client, "createPlaylist", pairs);
        return;
    }
    if (const auto* info = std::get_if<PlaylistInfoAction>(&action)) {
        const auto row = catalogue.playlist(info->playlist_id);
        // A playlist deleted locally in the meantime leaves nothing to send, and the action counts
        // as done.
        if (!row) return;
        subsonic_feedback_call(http, client, "updatePlaylist",
                               {{"playlistId", std::string(item_id)},
                                {"name", row->name},
                                {"comment", row->description.value_or(std::string())}});
        return;
    }
    const auto [method, pairs] = build_server_feedback_call(action, item_id);
    subsonic_feedback_call(http, client, method, pairs);
}

void perform_jellyfin(const helper::http::HttpClient& http, const FeedbackCatalogue& catalogue,
                      const remote::JellyfinClient& client, std::string_view item_id, const OutboxAction& action) {
    // Ids go into the path one segment each, encoded: an id holding "/" or
    // "?" must not name another resource.
    const std::string id = jf::jellyfin_path_segment(item_id);
    const std::string user = "/Users/" + jf::jellyfin_path_segment(client.user_id);
    // There is no catch-all, so each kind has its explicit branch. The rating branch is empty: a
    // rating sends nothing to Jellyfin and counts as sent.
    std::visit(Overload{
                   [&](const StarAction& a) {
                       // One path serves both directions, and only the HTTP verb tells a like from
                       // its removal.
                       jf::jellyfin_send(http, client, a.starred ? "POST" : "DELETE", user + "/FavoriteItems/" + id,
                                         {}, std::nullopt);
                   },
                   [&](const RatingAction&) {},
                   [&](const ScrobbleAction& a) {
                       jf::jellyfin_send(http, client, "POST", user + "/PlayedItems/" + id,
                                         {{"datePlayed", jellyfin_play_time(a.played_at_ms, now_ms())}},
                                         std::nullopt);
                   },
                   [&](const NowPlayingAction&) {
                       // The item id goes raw into the JSON body; the encoded form is for paths
                       // only.
                       jf::jellyfin_send(http, client, "POST", "/Sessions/Playing", {},
                                         boost::json::value(boost::json::object{{"ItemId", std::string(item_id)},
                                                                                {"CanSeek", true}}));
                   },
                   [&](const PlaylistSongsAction& a) {
                       auto ids = catalogue.playlist_song_ids(a.playlist_id);
                       // Songs are passed with no name, and the info branch below passes a name
                       // with no songs, so each edit hands over only its own part.
                       if (ids) jf::jellyfin_add_playlist_items(http, client, item_id, std::nullopt, std::move(ids));
                   },
                   [&](const PlaylistInfoAction& a) {
                       const auto row = catalogue.playlist(a.playlist_id);
                       // Only the name is passed on; unlike the Subsonic branch, the description
                       // is left out.
                       if (row) jf::jellyfin_add_playlist_items(http, client, item_id, row->name, std::nullopt);
                   },
                   [&](const PlaylistDeleteAction&) {
                       jf::jellyfin_send(http, client, "DELETE", "/Items/" + id, {}, std::nullopt);
                   },
               },
               action);
}

}  // namespace

// These words are stored in outbox rows, and parse_outbox_action compares against the same
// literals; changing one here alone would make rows already kept unreadable. The views point at
// string literals, so they outlive the action.
std::string_view action_text(const OutboxAction& action) noexcept {
    return std::visit(Overload{
                          [](const StarAction& a) -> std::string_view { return a.starred ? "star" : "unstar"; },
                          [](const RatingAction&) -> std::string_view { return "rating"; },
                          [](const ScrobbleAction&) -> std::string_view { return "scrobble"; },
                          [](const NowPlayingAction&) -> std::string_view { return "now_playing"; },
                          [](const PlaylistSongsAction&) -> std::string_view { return "playlist_songs"; },
                          [](const PlaylistInfoAction&) -> std::string_view { return "playlist_info"; },
                          [](const PlaylistDeleteAction&) -> std::string_view { return "playlist_delete"; },
                      },
                      action);
}

// A scrobble at 1,700,000,000,000 is kept as "scrobble" with that number, from which
// parse_outbox_action rebuilds it. The last lambda takes every other kind, so a new action that
// carries a value needs its own branch, or the value is silently lost.
std::optional<std::int64_t> outbox_value(const OutboxAction& action) noexcept {
    return std::visit(Overload{
                          [](const RatingAction& a) -> std::optional<std::int64_t> { return a.stars; },
                          [](const ScrobbleAction& a) -> std::optional<std::int64_t> { return a.played_at_ms; },
                          [](const PlaylistSongsAction& a) -> std::optional<std::int64_t> { return a.playlist_id; },
                          [](const PlaylistInfoAction& a) -> std::optional<std::int64_t> { return a.playlist_id; },
                          [](const auto&) -> std::optional<std::int64_t> { return std::nullopt; },
                      },
                      action);
}

std::vector<std::string_view> superseded_action_texts(const OutboxAction& action) {
    // A like replaces a waiting like or unlike, since only the latest state matters. Scrobbles
    // replace nothing because each play counts separately.
    return std::visit(Overload{
                          [](const StarAction&) -> std::vector<std::string_view> { return {"star", "unstar"}; },
                          [](const RatingAction&) -> std::vector<std::string_view> { return {"rating"}; },
                          [](const ScrobbleAction&) -> std::vector<std::string_view> { return {}; },
                          [](const NowPlayingAction&) -> std::vector<std::string_view> { return {}; },
                          [](const PlaylistSongsAction&) -> std::vector<std::string_view> {
                              return {"playlist_songs"};
                          },
                          [](const PlaylistInfoAction&) -> std::vector<std::string_view> {
                              return {"playlist_info"};
                          },
                          [](const PlaylistDeleteAction&) -> std::vector<std::string_view> {
                              // Edits still waiting for a playlist that is being deleted have no
                              // purpose any more.
                              return {"playlist_songs", "playlist_info"};
                          },
                      },
                      action);
}

std::optional<OutboxAction> parse_outbox_action(std::string_view text, std::optional<std::int64_t> value) noexcept {
    // These three need no value and must stay above the null check, as their rows are kept without
    // one.
    if (text == "star") return StarAction{true};
    if (text == "unstar") return StarAction{false};
    if (text == "playlist_delete") return PlaylistDeleteAction{};
    if (!value) return std::nullopt;
    // Clamping comes before the narrowing cast: 260 becomes 5, where a bare cast to eight bits
    // would give 4. Likewise -2 becomes 0.
    if (text == "rating") return RatingAction{static_cast<std::uint8_t>(std::clamp<std::int64_t>(*value, 0, 5))};
    if (text == "scrobble") return ScrobbleAction{*value};
    if (text == "playlist_songs") return PlaylistSongsAction{*value};
    if (text == "playlist_info") return PlaylistInfoAction{*value};
    return std::nullopt;
}

std::pair<std::string, QueryParams> build_server_feedback_call(const OutboxAction& action, std::string_view item_id) {
    const std::string id(item_id);
    return std::visit(
        Overload{
            [&](const StarAction& a) -> std::pair<std::string, QueryParams> {
                return {a.starred ? "star" : "unstar", {{"id", id}}};
            },
            [&](const RatingAction& a) -> std::pair<std::string, QueryParams> {
                // to_string promotes the eight-bit stars to int, so 4 is sent as the digit "4",
                // not as a character code.
                return {"setRating", {{"id", id}, {"rating", std::to_string(a.stars)}}};
            },
            [&](const ScrobbleAction& a) -> std::pair<std::string, QueryParams> {
                return {"scrobble", {{"id", id}, {"time", std::to_string(a.played_at_ms)}, {"submission", "true"}}};
            },
            [&](const NowPlayingAction&) -> std::pair<std::string, QueryParams> {
                // Same method as a finished play: submission "false" marks the track as merely
                // playing now, and no time is sent.
                return {"scrobble", {{"id", id}, {"submission", "false"}}};
            },
            [&](const PlaylistDeleteAction&) -> std::pair<std::string, QueryParams> {
                return {"deletePlaylist", {{"id", id}}};
            },
            [&](const auto&) -> std::pair<std::string, QueryParams> {
                // Reached only by the two playlist edits, which perform_subsonic answers before it
                // calls this function.
                throw std::logic_error("playlist songs and info are built by the executor");
            },
        },
        action);
}

std::string jellyfin_play_time(std::int64_t played_at_ms, std::int64_t now) {
    using Ms = std::chrono::milliseconds;
    // date's calendar covers the years -32767 to 32767; a time beyond them
    // (or beyond what milliseconds hold as a time point) is not a play time.
    constexpr std::int64_t kLimit = 32766LL * 365 * 86'400'000LL;
    const std::int64_t ms = played_at_ms > -kLimit && played_at_ms < kLimit ? played_at_ms : now;
    const date::sys_time<Ms> when{Ms{ms}};
    // On a millisecond time point %S prints the fraction too: 1,700,000,000,123 becomes
    // "2023-11-14T22:13:20.123Z".
    return date::format("%Y-%m-%dT%H:%M:%SZ", when);
}

// Does not catch anything, so a caller sees each failure and can choose between retrying and
// giving up.
void perform_server_feedback_action(const helper::http::HttpClient& http, const FeedbackCatalogue& catalogue,
                                    const remote::RemoteClient& client, std::string_view item_id,
                                    const OutboxAction& action) {
    if (const auto* s = std::get_if<remote::SubsonicClient>(&client))
        perform_subsonic(http, catalogue, *s, item_id, action);
    else if (const auto* j = std::get_if<remote::JellyfinClient>(&client))
        perform_jellyfin(http, catalogue, *j, item_id, action);
    // A DLNA server has nothing to receive these: the action counts as sent.
}

void send_server_feedback(const helper::http::HttpClient& http, const FeedbackCatalogue& catalogue,
                          std::int64_t server_id, std::string_view item_id, const OutboxAction& action) noexcept {
    const std::string_view text = action_text(action);
    try {
        // Done before sending: an older "unstar" left in the outbox could otherwise be replayed
        // after this "star" and undo it.
        for (const std::string_view kind : superseded_action_texts(action)) {
            try {
                catalogue.forget_waiting(server_id, item_id, kind);
            } catch (const std::exception& e) {
                // A row that could not be removed is no reason to hold back the new action, so the
                // loop goes on.
                LOG_WARN(kTarget, "☁️  attente remplacée non effacée ({}) : {}", item_id, e.what());
            }
        }
        std::optional<entity::MediaServerRow> server;
        try {
            server = catalogue.server(server_id);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "☁️  {} non envoyé, serveur {} illisible : {}", text, server_id, e.what());
            // Without the server's row the action is dropped, not queued.
            return;
        }
        // The server was removed, so there is nobody to tell and nothing to log.
        if (!server) return;

        std::string failure;
        try {
            // Thrown to land in the catch just below, so a disabled server follows the same path
            // as an unreachable one, and no client is built.
            if (!server->enabled) throw RemoteFailure(std::string(kServerDisabled));
            const remote::RemoteClient client = catalogue.client(server_id);
            perform_server_feedback_action(http, catalogue, client, item_id, action);
            LOG_DEBUG(kTarget, "☁️  {} envoyé ({})", text, item_id);
            return;
        } catch (const std::exception& e) {
            // Copied, because the exception and its text are gone once the handler ends.
            failure = e.what();
        }
        // The decision rests on the message text alone, so rewording a failure can change whether
        // it is retried. Now playing is excluded even when the server is unreachable: it would be
        // outdated by the time of a replay, and parse_outbox_action has no case for it.
        if (!remote::is_server_unreachable_error(failure) || std::holds_alternative<NowPlayingAction>(action)) {
            LOG_WARN(kTarget, "☁️  {} refusé par le serveur ({}) : {}", text, item_id, failure);
            return;
        }
        LOG_INFO(kTarget, "☁️  {} mis en attente ({}) : {}", text, item_id, failure);
        try {
            // Stores the same text and value that parse_outbox_action later reads.
            catalogue.keep_waiting(server_id, text, item_id, outbox_value(action));
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "☁️  {} perdu, mise en attente impossible ({}) : {}", text, item_id, e.what());
        }
    } catch (...) {
        // A report never reaches its caller.
    }
}

}  // namespace tavrelo::core::media_server
