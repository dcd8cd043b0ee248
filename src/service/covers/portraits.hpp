#pragma once
// Portraits of artists and composers from the Deezer artist search, stored
// in the portrait folder of the cover cache and recorded on their rows; a
// search that found nothing is remembered as the empty text. Blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helper/http/http_client.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::covers {

// The bytes of the first artist hit's picture, none when the service has
// no picture, or the failure message (the search's, or "téléchargement").
struct PortraitBytes {
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<std::string> failure;
};
PortraitBytes fetch_portrait_bytes(const helper::http::HttpClient& client, const std::string& base,
                                   const std::string& name);

// True for a catalogue id: 32 lower-case hexadecimal digits, or the
// 36-character UUID form.
bool is_catalogue_id(std::string_view id);

// The portrait path, or none. Throws std::runtime_error with the message to
// show ("DB error: …", "Failed to update artist image: …", the store's).
std::optional<std::string> fetch_artist_image(helper::database::Pool& pool, const std::string& artist_id,
                                              const std::string& artist_name, const std::filesystem::path& dir);
std::optional<std::string> fetch_composer_image(helper::database::Pool& pool, const std::string& name,
                                                const std::filesystem::path& dir);

// "artist_<id>.jpg", "composer_<md5 of the name key>.jpg".
std::string artist_file_name(std::string_view artist_id);
std::string composer_file_name(std::string_view name_key);

}  // namespace tavrelo::service::covers
