#include "service/library/tag_values.hpp"

namespace tavrelo::service::library {

std::vector<std::string> read_artists_tag_values(const std::vector<std::pair<std::string, std::string>>& tags) {
    std::vector<std::string> values;
    for (const auto& [key, value] : tags)
        if (key == "ARTISTS") values.push_back(value);
    return values;
}

}  // namespace tavrelo::service::library
