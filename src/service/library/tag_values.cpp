/*
 * Collects the "ARTISTS" values from tag pairs in memory or from a track's stored JSON text; the
 * two functions share no state.
 */
#include "service/library/tag_values.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace tavrelo::service::library {

std::vector<std::string> read_artists_tag_values(const std::vector<std::pair<std::string, std::string>>& tags) {
    std::vector<std::string> values;
    for (const auto& [key, value] : tags)
        if (key == "ARTISTS") values.push_back(value);
    return values;
}

std::vector<std::string> stored_artists_tag_values(const std::optional<std::string>& tags) {
    if (!tags) return {};
    boost::system::error_code ec;
    // Given `ec`, the parser reports malformed text there instead of throwing.
    const boost::json::value doc = boost::json::parse(*tags, ec);
    if (ec || !doc.is_object()) return {};
    const auto* custom = doc.as_object().if_contains("custom_tags");
    if (custom == nullptr || !custom->is_array()) return {};
    std::vector<std::string> values;
    for (const auto& pair : custom->as_array()) {
        // The size is checked before the indexing below.
        if (!pair.is_array() || pair.as_array().size() != 2) return {};
        const auto& key = pair.as_array()[0];
        const auto& value = pair.as_array()[1];
        // One bad pair, whatever its name, discards the values already collected:
        // [["ARTISTS","A"],["MOOD",1]] answers an empty list, not "A".
        if (!key.is_string() || !value.is_string()) return {};
        if (key.as_string() == "ARTISTS") values.emplace_back(value.as_string());
    }
    return values;
}

}  // namespace tavrelo::service::library
