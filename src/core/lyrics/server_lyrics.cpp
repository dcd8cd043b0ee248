/*
 * Asks a remote track's own media server for its lyrics and turns the JSON answer into plain or
 * time-stamped text. fetch_server_lyrics takes the server id and item from the path, looks the
 * server up and picks the request by its kind; one parser per answer format then builds the
 * result. The request functions sit in one process-wide slot behind a mutex, so
 * set_server_lyrics_clients must run first, or the look-up answers none.
 */
#include "core/lyrics/server_lyrics.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <mutex>

#include "core/lyrics/structured_lyrics.hpp"
#include "core/jellyfin/client.hpp"
#include "core/metadata/json_fields.hpp"
#include "core/remote/remote_path.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::lyrics {

namespace json = boost::json;
namespace md = core::metadata;

namespace {

constexpr const char* kTarget = "tavrelo_lib::service::external_server::track_service";

std::mutex& clients_mutex() {
    static std::mutex m;
    return m;
}
// Touched only with clients_mutex held: the setter assigns into it, and the look-up copies out of
// it.
ServerLyricsClients& installed_clients() {
    static ServerLyricsClients clients;
    return clients;
}

bool blank(std::string_view text) { return helper::string::trim_white_space(text).empty(); }

// Puts the break between lines only, so the text has no trailing one and empty lines inside it
// survive.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

void warn_unavailable(const std::string& item, const std::string& error) {
    LOG_WARN(kTarget, "\u2601\uFE0F  Paroles du serveur indisponibles ({}) : {}", item, error);
}

}  // namespace

// Replaces both functions at once under the lock; a look-up that has already made its copy goes on
// with the old pair.
void set_server_lyrics_clients(ServerLyricsClients clients) {
    std::lock_guard lock(clients_mutex());
    installed_clients() = std::move(clients);
}

bool offers_song_lyrics(const std::string& extensions) {
    std::size_t start = 0;
    // With no comma left, the end of the text stands in for it, and start then moves one past the
    // size, which ends the loop. In "a, songLyrics" the second piece starts at 2 and is trimmed
    // before the exact, case-sensitive comparison.
    while (start <= extensions.size()) {
        std::size_t comma = extensions.find(',', start);
        if (comma == std::string::npos) comma = extensions.size();
        if (helper::string::trim_white_space(std::string_view(extensions).substr(start, comma - start)) ==
            "songLyrics")
            return true;
        start = comma + 1;
    }
    return false;
}

std::optional<ServerLyrics> parse_subsonic_structured_lyrics(const json::value& reply) {
    const auto* list = md::json_member(md::json_member(reply, "lyricsList"), "structuredLyrics");
    if (list == nullptr || !list->is_array() || list->get_array().empty()) return std::nullopt;
    const auto& entries = list->get_array();
    // The first entry is the fallback; the first one marked synced replaces it, so of an unsynced
    // and a synced entry the second is used.
    const json::value* chosen = &entries.front();
    for (const auto& entry : entries) {
        const auto* synced = md::json_member(entry, "synced");
        if (synced && synced->is_bool() && synced->get_bool()) {
            chosen = &entry;
            break;
        }
    }
    const auto* lines = md::json_member(*chosen, "line");
    if (lines == nullptr || !lines->is_array()) return std::nullopt;
    std::vector<std::string> values;
    // One line with visible words is enough to keep the whole set, blank lines included.
    bool all_blank = true;
    for (const auto& line : lines->get_array())
        if (auto value = md::json_text(md::json_member(line, "value"))) {
            if (!blank(*value)) all_blank = false;
            values.push_back(std::move(*value));
        }
    if (values.empty() || all_blank) return std::nullopt;
    const auto* synced = md::json_member(*chosen, "synced");
    if (synced && synced->is_bool() && synced->get_bool()) {
        const std::int64_t offset = md::json_int64(md::json_member(*chosen, "offset")).value_or(0);
        // Built from the JSON lines rather than from values, since the start times are only there.
        // A line without a text value is missing from values but still gets its bare time tag
        // here.
        return ServerLyrics{std::nullopt, join_lines(structured_lyrics_to_lrc_lines(lines->get_array(), offset))};
    }
    return ServerLyrics{join_lines(values), std::nullopt};
}

std::optional<ServerLyrics> parse_subsonic_plain_lyrics(const json::value& reply) {
    auto value = md::json_text(md::json_member(md::json_member(reply, "lyrics"), "value"));
    if (!value || blank(*value)) return std::nullopt;
    // Only the outer white space goes; line breaks inside the text stay as sent.
    return ServerLyrics{std::string(helper::string::trim_white_space(*value)), std::nullopt};
}

std::optional<ServerLyrics> parse_jellyfin_lyrics(const json::value& reply) {
    const auto* lyrics = md::json_member(reply, "Lyrics");
    if (lyrics == nullptr || !lyrics->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    bool all_blank = true;
    for (const auto& element : lyrics->get_array())
        if (auto text = md::json_text(md::json_member(element, "Text"))) {
            if (!blank(*text)) all_blank = false;
            texts.push_back(std::move(*text));
        }
    if (texts.empty() || all_blank) return std::nullopt;
    const auto* is_synced = md::json_member(md::json_member(reply, "Metadata"), "IsSynced");
    if (is_synced && is_synced->is_bool() && is_synced->get_bool()) {
        std::vector<std::string> lines;
        for (const auto& element : lyrics->get_array()) {
            // Ticks of 100 ns; a negative start is clamped like the
            // structured lines.
            const std::int64_t ticks = md::json_int64(md::json_member(element, "Start")).value_or(0);
            // 10,000 ticks make one millisecond: 15,000,000 ticks become 1,500 ms and the tag
            // [00:01.50]. An element without Text still gives a line holding just its tag.
            std::string line = lrc_time_tag(ticks / 10000);
            line += md::json_text_or_empty(md::json_member(element, "Text"));
            lines.push_back(std::move(line));
        }
        return ServerLyrics{std::nullopt, join_lines(lines)};
    }
    return ServerLyrics{join_lines(texts), std::nullopt};
}

std::optional<ServerLyrics> fetch_server_lyrics(helper::database::Pool& pool, const std::string& path,
                                                const std::string& artist, const std::string& title,
                                                const MediaServerLookup& find_server) {
    const auto remote = core::remote::parse_remote_path(path);
    if (!remote) return std::nullopt;
    const std::string item(remote->second);
    std::optional<entity::MediaServerRow> server;
    try {
        server = find_server(remote->first);
    } catch (const std::exception&) {
        // an unknown server has no lyrics to give
        return std::nullopt;
    }
    if (!server || !server->enabled) return std::nullopt;
    const bool song_lyrics = offers_song_lyrics(server->extensions);
    ServerLyricsClients clients;
    {
        // Copied out so that the lock is released before the request; a slow server would
        // otherwise hold up the setter and other look-ups.
        std::lock_guard lock(clients_mutex());
        clients = installed_clients();
    }
    // Lower-cased so that "Jellyfin" matches too. A kind other than dlna and jellyfin falls
    // through to the Subsonic requests.
    const std::string kind = helper::string::ascii_lower(server->kind);
    if (kind == "dlna") return std::nullopt;
    if (kind == "jellyfin") {
        if (!clients.jellyfin_get_json) return std::nullopt;
        const std::string lyrics_path = "/Audio/" + jellyfin::jellyfin_path_segment(item) + "/Lyrics";
        auto answer = clients.jellyfin_get_json(pool, remote->first, lyrics_path);
        if (auto* error = std::get_if<std::string>(&answer)) {
            // A missing item is an ordinary outcome and is not logged. The test relies on the
            // first words of the client's error text, so the two must change together.
            if (!error->starts_with("élément introuvable")) warn_unavailable(item, *error);
            return std::nullopt;
        }
        return parse_jellyfin_lyrics(std::get<json::value>(answer));
    }
    if (!clients.subsonic_get_json) return std::nullopt;
    // Asks by item id first. An error here ends the look-up, while an answer without usable lyrics
    // goes on to getLyrics.
    if (song_lyrics) {
        auto answer = clients.subsonic_get_json(pool, remote->first, "getLyricsBySongId", {{"id", item}});
        if (auto* error = std::get_if<std::string>(&answer)) {
            warn_unavailable(item, *error);
            return std::nullopt;
        }
        if (auto found = parse_subsonic_structured_lyrics(std::get<json::value>(answer))) return found;
    }
    // getLyrics searches by names instead of the id, so both must be known.
    if (artist.empty() || title.empty()) return std::nullopt;
    auto answer = clients.subsonic_get_json(pool, remote->first, "getLyrics", {{"artist", artist}, {"title", title}});
    if (auto* error = std::get_if<std::string>(&answer)) {
        warn_unavailable(item, *error);
        return std::nullopt;
    }
    return parse_subsonic_plain_lyrics(std::get<json::value>(answer));
}

}  // namespace tavrelo::core::lyrics
