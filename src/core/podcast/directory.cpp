#include "core/podcast/directory.hpp"

#include "helper/string/unicode.hpp"

#include <boost/json/value.hpp>

#include <limits>

namespace tavrelo::core::podcast {
namespace {

std::optional<std::string> directory_text(const boost::json::object& object, std::string_view key) {
    const boost::json::value* value = object.if_contains(key);
    if (!value || !value->is_string()) return std::nullopt;
    const boost::json::string& text = value->get_string();
    std::string_view trimmed = helper::string::trim_white_space(std::string_view(text.data(), text.size()));
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A JSON integer that fits 64 signed bits; fractional numbers (even 12.0)
// and larger integers are none.
std::optional<std::int64_t> directory_integer(const boost::json::value* value) {
    if (!value) return std::nullopt;
    if (value->is_int64()) return value->get_int64();
    if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value->get_uint64());
    return std::nullopt;
}

}  // namespace

std::string normalize_country_code(std::string_view country) {
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (country.size() != 2 || !is_letter(country[0]) || !is_letter(country[1])) return "US";
    std::string code(country);
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return code;
}

std::optional<entity::DirectoryPodcast> parse_podcast_search_results(const boost::json::value& result) {
    const boost::json::object* object = result.if_object();
    if (!object) return std::nullopt;
    auto title = directory_text(*object, "collectionName");
    if (!title) return std::nullopt;
    auto feed_url = directory_text(*object, "feedUrl");
    if (!feed_url) return std::nullopt;
    entity::DirectoryPodcast podcast;
    podcast.title = std::move(*title);
    podcast.feed_url = std::move(*feed_url);
    podcast.author = directory_text(*object, "artistName");
    podcast.image_url = directory_text(*object, "artworkUrl600");
    if (!podcast.image_url) podcast.image_url = directory_text(*object, "artworkUrl100");
    podcast.genre = directory_text(*object, "primaryGenreName");
    podcast.episode_count = directory_integer(object->if_contains("trackCount"));
    podcast.released_at = directory_text(*object, "releaseDate");
    podcast.source = "apple";
    return podcast;
}

std::unordered_map<std::string, entity::DirectoryPodcast> decode_podcast_directory_results(
    std::span<const boost::json::value> results) {
    std::unordered_map<std::string, entity::DirectoryPodcast> index;
    for (const boost::json::value& element : results) {
        const boost::json::object* object = element.if_object();
        if (!object) continue;
        auto id = directory_integer(object->if_contains("collectionId"));
        if (!id) continue;
        auto podcast = parse_podcast_search_results(element);
        if (!podcast) continue;
        index.insert_or_assign(std::to_string(*id), std::move(*podcast));
    }
    return index;
}

}  // namespace tavrelo::core::podcast
