/*
 * Answers with the picture path of an artist or a composer, asking the web only when the database
 * has nothing to say. Both lookups read the recorded value first: a path is returned as it is, and
 * an empty text on the name's own record means an earlier search found no picture. Otherwise the
 * first search hit is downloaded, written to the given folder, and its path recorded, in that
 * order. A failed search or download records nothing, so a later call tries again. The network and
 * file work blocks the calling thread.
 */
#include "service/covers/portraits.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "helper/database/sqlite.hpp"
#include "helper/library/cover_store.hpp"
#include "core/metadata/web_service.hpp"
#include "helper/library/deezer.hpp"
#include "helper/library/image_fetch.hpp"
#include "helper/log/log.hpp"
#include "helper/string/hex.hpp"
#include "helper/string/md5.hpp"
#include "helper/string/name_key.hpp"
#include "repository/library/composer_repository.hpp"
#include "repository/library/cover_repository.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/composer.hpp"

namespace tavrelo::service::covers {

namespace lib = helper::library;

namespace {

constexpr std::string_view kArtistLog = "tavrelo_lib::commands::library::library_command";
constexpr std::string_view kComposerLog = "tavrelo_lib::commands::library::composer_command";

// Reduces a file error to the system's own text: what() of a filesystem error may also carry the
// call and the paths, which would end up in the message shown.
std::string store(const std::filesystem::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    try {
        return lib::store_artist_image(dir, name, bytes);
    } catch (const std::system_error& e) {
        throw std::runtime_error(e.code().message());
    }
}

}  // namespace

PortraitBytes fetch_portrait_bytes(const helper::http::HttpClient& client, const std::string& base,
                                   const std::string& name) {
    const auto lookup =
        lib::deezer_first_image_url(client, lib::deezer_search_url(base, "artist", name, 1), lib::kPortraitFields);
    // Three outcomes must stay apart: a failure sets only the message, no picture leaves both
    // fields unset, and success sets only the bytes. Callers test failure first, since unset bytes
    // alone mean there is no picture to remember.
    if (lookup.failure) return {std::nullopt, lookup.failure};
    if (!lookup.url) return {};
    auto image = client.get(*lookup.url);
    if (!image.success()) return {std::nullopt, std::string("téléchargement")};
    const auto& body = image.response->body;
    return {std::vector<std::uint8_t>(body.begin(), body.end()), std::nullopt};
}

// Guards the file name built by artist_file_name: only hexadecimal digits and dashes get through,
// so an id can hold neither a separator nor a dot. Upper-case digits pass in the 36-character form
// but not in the 32-character one.
bool is_catalogue_id(std::string_view id) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (id.size() == 32) return std::all_of(id.begin(), id.end(), hex);
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Dashes sit after groups of 8, 4, 4 and 4 digits, hence at 8, 13, 18 and 23; the last 12
        // digits fill 24 to 35.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !(hex(id[i]) || (id[i] >= 'A' && id[i] <= 'F'))) return false;
    }
    return true;
}

std::string artist_file_name(std::string_view artist_id) { return "artist_" + std::string(artist_id) + ".jpg"; }

// Hashing the key gives 32 hexadecimal digits whatever characters the name holds, so the file name
// has a fixed length and needs no check like the one for artist ids.
std::string composer_file_name(std::string_view name_key) {
    return "composer_" + helper::string::md5_hex(name_key) + ".jpg";
}

std::optional<std::string> fetch_artist_image(helper::database::Pool& pool, const std::string& artist_id,
                                              const std::string& artist_name, const std::filesystem::path& dir) {
    // The id becomes part of a file name: only the catalogue's own form.
    if (!is_catalogue_id(artist_id)) throw std::runtime_error("identifiant d'artiste invalide : " + artist_id);
    std::optional<std::optional<std::string>> row;
    try {
        row = repository::library::artist_image_url(pool, artist_id);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("DB error: ") + e.what());
    }
    // Both levels must be set before the stored value decides; with either one unset the search
    // goes ahead.
    if (row && *row) {
        if ((*row)->empty()) return std::nullopt;
        return **row;
    }
    const auto client = lib::image_http_client(3);
    const auto base = core::metadata::service_bases().deezer;
    const auto lookup = lib::deezer_first_image_url(client, lib::deezer_search_url(base, "artist", artist_name, 1),
                                                    lib::kPortraitFields);
    if (lookup.failure) {
        LOG_WARN(kArtistLog, "[portraits] '{}' : {}", artist_name, *lookup.failure);
        return std::nullopt;
    }
    auto record = [&](const std::string& value) {
        try {
            repository::library::set_artist_image_url(pool, artist_id, value);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("Enregistrement du portrait de l'artiste impossible : ") + e.what());
        }
    };
    if (!lookup.url) {
        // The empty text marks the artist as searched without result, which the check at the top
        // turns into none without another request.
        record("");
        return std::nullopt;
    }
    auto image = client.get(*lookup.url);
    if (!image.success()) return std::nullopt;
    const auto& body = image.response->body;
    const std::string path = store(dir, artist_file_name(artist_id), std::vector<std::uint8_t>(body.begin(), body.end()));
    // Recorded only after the file is written: if storing throws, the row does not point to a file
    // that was never completed.
    record(path);
    return path;
}

std::optional<std::string> fetch_composer_image(helper::database::Pool& pool, const std::string& name,
                                                const std::filesystem::path& dir) {
    const std::string key = helper::string::normalize_name(name);
    const auto artists = service::library::list_artist_images(pool);
    // A composer who is also an artist under the same normalised name reuses that portrait. An
    // empty artist entry does not end the call; the composer's own record and then the search
    // still follow.
    if (auto it = artists.find(key); it != artists.end() && !it->second.empty()) return it->second;
    std::vector<std::pair<std::string, std::string>> composers;
    try {
        composers = repository::library::list_composer_images(pool);
    } catch (const std::exception&) {
        // no composer pictures read: the artist pictures above still answer
    }
    for (const auto& [row_key, url] : composers)
        if (row_key == key) {
            if (url.empty()) return std::nullopt;
            return url;
        }
    const auto client = lib::image_http_client(3);
    const auto fetched = fetch_portrait_bytes(client, core::metadata::service_bases().deezer, name);
    if (fetched.failure) {
        LOG_WARN(kComposerLog, "[portraits] compositeur '{}' : {}", name, *fetched.failure);
        return std::nullopt;
    }
    if (!fetched.bytes) {
        // The upsert is given the plain name, whereas the lookup above compares normalised keys.
        service::library::upsert_composer_image(pool, name, "");
        return std::nullopt;
    }
    const std::string path = store(dir, composer_file_name(key), *fetched.bytes);
    service::library::upsert_composer_image(pool, name, path);
    return path;
}

}  // namespace tavrelo::service::covers
