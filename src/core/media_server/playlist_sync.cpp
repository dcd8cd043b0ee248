/*
 * Reads a server's playlists into RemotePlaylist values and passes them to a store, and creates
 * playlists on the server. Both fetchers work alike: one request for the listing, then one for the
 * songs of each kept playlist, with malformed elements passed over and a failed request ending the
 * whole fetch. import_server_playlists picks the fetcher from the client's variant, then stores
 * and finally drops, in that order. create_server_playlist stands apart: it talks to the server
 * and leaves the store alone.
 */
#include "core/media_server/playlist_sync.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "core/jellyfin/client.hpp"
#include "core/jellyfin/items.hpp"
#include "core/subsonic/client.hpp"
#include "core/subsonic/songs.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::media_server {

namespace {

namespace json = boost::json;

constexpr std::string_view kJellyfinPlaylistFields =
    "MediaSources,Path,Genres,ProductionYear,ParentIndexNumber,IndexNumber,UserData,AlbumArtists,Artists";

// A member that is a string not blank once trimmed, trimmed.
std::optional<std::string> trimmed_member(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    const std::string_view text = helper::string::trim_white_space(std::string_view(v->get_string()));
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Gives null when `v` is null, is no object, lacks `key` or holds something other than an array
// there. Callers can therefore pass the result of a look-up unchecked and test once. The pointer
// refers into the document behind `v`, which must outlive it.
const json::array* array_member(const json::value* v, std::string_view key) {
    const auto* o = v ? v->if_object() : nullptr;
    const auto* m = o ? o->if_contains(key) : nullptr;
    return m ? m->if_array() : nullptr;
}

// `id` serves twice: value_or copies it as the fallback name, and only then is it moved into
// remote_id. Moving it first would leave an unnamed playlist without its fallback. An element with
// id "12" and a blank name is thus called "12".
RemotePlaylist named_playlist(const json::object& element, std::string id, std::string_view name_key,
                              std::string_view description_key) {
    RemotePlaylist playlist;
    playlist.name = trimmed_member(element, name_key).value_or(id);
    playlist.description = trimmed_member(element, description_key);
    playlist.remote_id = std::move(id);
    return playlist;
}

}  // namespace

std::vector<RemotePlaylist> fetch_subsonic_playlists(const helper::http::HttpClient& http,
                                                     const remote::SubsonicClient& client,
                                                     const std::string& username) {
    const json::value listing(subsonic::subsonic_get_json(http, client, "getPlaylists"));
    std::vector<RemotePlaylist> out;
    const auto* outer = listing.as_object().if_contains("playlists");
    const auto* elements = array_member(outer, "playlist");
    if (!elements) return out;
    for (const auto& element : *elements) {
        const auto* o = element.if_object();
        if (!o) continue;
        // Only a string that differs excludes the playlist; an owner of another JSON type is
        // treated like an absent one.
        if (const auto* owner = o->if_contains("owner");
            owner && owner->is_string() && !helper::string::ascii_iequals(owner->get_string(), username))
            continue;
        const auto* id_value = o->if_contains("id");
        auto id = id_value ? subsonic::json_id_text(*id_value) : std::nullopt;
        // A playlist without a usable id can be neither requested nor matched to a mirror, so it
        // is left out of the result.
        if (!id) continue;
        const json::value reply(subsonic::subsonic_get_json(http, client, "getPlaylist", {{"id", *id}}));
        // The id is moved away here, after the request above has used it; the two statements
        // cannot change places.
        RemotePlaylist playlist = named_playlist(*o, std::move(*id), "name", "comment");
        const auto* body = reply.as_object().if_contains("playlist");
        if (const auto* entries = array_member(body, "entry"))
            for (const auto& entry : *entries)
                if (auto song = subsonic::parse_subsonic_song(entry)) playlist.songs.push_back(std::move(*song));
        // Added even when no song could be read, so an empty playlist still counts as listed and
        // its mirror is not dropped.
        out.push_back(std::move(playlist));
    }
    return out;
}

std::vector<RemotePlaylist> fetch_jellyfin_playlists(const helper::http::HttpClient& http,
                                                     const remote::JellyfinClient& client) {
    // The user id is put through jellyfin_path_segment for use inside a path; as the UserId query
    // value further down it is passed unchanged.
    const std::string user = jellyfin::jellyfin_path_segment(client.user_id);
    const json::value listing = jellyfin::jellyfin_get_json(
        http, client, "/Users/" + user + "/Items",
        {{"IncludeItemTypes", "Playlist"}, {"Recursive", "true"}, {"Fields", "Overview"}});
    std::vector<RemotePlaylist> out;
    const auto* elements = array_member(&listing, "Items");
    if (!elements) return out;
    for (const auto& element : *elements) {
        const auto* o = element.if_object();
        if (!o) continue;
        // A playlist is left out only when the server names a media type other than audio; one
        // with no MediaType, or a null one, is kept.
        if (const auto* type = o->if_contains("MediaType");
            type && type->is_string() && !helper::string::ascii_iequals(type->get_string(), "Audio"))
            continue;
        const auto* id = o->if_contains("Id");
        if (!id || !id->is_string()) continue;
        // An own copy, used for the request path first and then moved into the playlist.
        std::string remote_id(id->get_string());
        const json::value reply = jellyfin::jellyfin_get_json(
            http, client, "/Playlists/" + jellyfin::jellyfin_path_segment(remote_id) + "/Items",
            {{"UserId", client.user_id}, {"Fields", std::string(kJellyfinPlaylistFields)}});
        RemotePlaylist playlist = named_playlist(*o, std::move(remote_id), "Name", "Overview");
        if (const auto* items = array_member(&reply, "Items"))
            for (const auto& item : *items)
                if (auto song = jellyfin::parse_jellyfin_item(item)) playlist.songs.push_back(std::move(*song));
        out.push_back(std::move(playlist));
    }
    return out;
}

std::size_t import_server_playlists(const helper::http::HttpClient& http, const ServerPlaylistStore& store,
                                    const remote::RemoteClient& client) {
    // Read before any request, because the Subsonic fetch filters on the user name; the profile id
    // is needed only once storing starts.
    const auto owner = store.owner();
    std::vector<RemotePlaylist> playlists;
    if (const auto* s = std::get_if<remote::SubsonicClient>(&client))
        playlists = fetch_subsonic_playlists(http, *s, owner.username);
    else if (const auto* j = std::get_if<remote::JellyfinClient>(&client))
        playlists = fetch_jellyfin_playlists(http, *j);
    else
        return 0;

    // Reached only when every request has succeeded, so a network failure leaves the mirrors as
    // they were. A DLNA client has already returned 0 above, without touching the store.
    std::unordered_set<std::string> kept;
    kept.reserve(playlists.size());
    for (const auto& playlist : playlists) {
        store.store(owner.profil_id, playlist);
        kept.insert(playlist.remote_id);
    }
    // Must come last, with the complete set: ids 12 and 40 read while mirrors 12, 33 and 40 exist
    // means that 33 is deleted. An empty listing gives an empty set, so no mirror remains. If a
    // store call throws, this line is not reached and nothing is deleted, though playlists stored
    // before it remain.
    store.drop_unlisted(kept);
    return playlists.size();
}

}  // namespace tavrelo::core::media_server

namespace tavrelo::core::media_server {

std::string create_server_playlist(const helper::http::HttpClient& http, const remote::RemoteClient& client,
                                   std::string_view name) {
    // One trimmed copy serves both the creation request and the later search by name, so the
    // search compares with exactly what was sent.
    const std::string trimmed(helper::string::trim_white_space(name));
    if (const auto* sub_client = std::get_if<remote::SubsonicClient>(&client)) {
        const json::object content =
            subsonic::subsonic_get_json(http, *sub_client, "createPlaylist", {{"name", trimmed}});
        const auto* playlist = content.if_contains("playlist");
        const auto* id = playlist && playlist->is_object() ? playlist->as_object().if_contains("id") : nullptr;
        // An `id` that is present but unreadable or empty ends in the exception; the search by
        // name below is only for a reply with no id at all.
        if (id) {
            if (auto text = subsonic::json_id_text(*id); text && !text->empty()) return *text;
            throw remote::RemoteFailure(std::string(kNoCreatedPlaylist));
        }
        // Servers of API versions before 1.14 answer the creation with an
        // empty reply: the new playlist is the one listed under that name,
        // when exactly one is.
        const json::object listed = subsonic::subsonic_get_json(http, *sub_client, "getPlaylists");
        const auto* lists = listed.if_contains("playlists");
        const auto* all = lists && lists->is_object() ? lists->as_object().if_contains("playlist") : nullptr;
        std::optional<std::string> found;
        // Counts every playlist of that name, whether or not its id can be read, while `found`
        // keeps the id read last. Two playlists called "Mix" give 2, and the call throws, since
        // nothing tells which one is new.
        int named = 0;
        if (all && all->is_array()) {
            for (const json::value& p : all->get_array()) {
                const auto* name = p.is_object() ? p.as_object().if_contains("name") : nullptr;
                // Compared byte for byte: a listed name that differs in case or has spaces around
                // it does not match.
                if (!name || !name->is_string() || name->get_string() != trimmed) continue;
                ++named;
                if (const auto* pid = p.as_object().if_contains("id")) found = subsonic::json_id_text(*pid);
            }
        }
        if (named == 1 && found && !found->empty()) return *found;
        throw remote::RemoteFailure(std::string(kNoCreatedPlaylist));
    }
    if (const auto* jf_client = std::get_if<remote::JellyfinClient>(&client)) {
        // Ids is an empty array, so the playlist starts without items; MediaType is the member by
        // which fetch_jellyfin_playlists later recognises an audio playlist.
        const json::value body = json::object{
            {"Name", trimmed}, {"UserId", jf_client->user_id}, {"MediaType", "Audio"}, {"Ids", json::array{}}};
        const json::value reply = jellyfin::jellyfin_send(http, *jf_client, "POST", "/Playlists", {}, body);
        const auto* id = reply.is_object() ? reply.as_object().if_contains("Id") : nullptr;
        if (id && id->is_string() && !id->get_string().empty()) return std::string(id->get_string());
        throw remote::RemoteFailure(std::string(kNoCreatedPlaylist));
    }
    // Reached when the client is neither Subsonic nor Jellyfin; both branches above return or
    // throw.
    throw remote::RemoteFailure(std::string(kDlnaHasNoPlaylists));
}

}  // namespace tavrelo::core::media_server
