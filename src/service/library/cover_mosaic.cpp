/*
 * Filters a list of image paths down to the leading distinct ones, comparing each with the at most
 * three already taken and stopping at the fourth.
 */
#include "service/library/cover_mosaic.hpp"

#include <algorithm>

namespace tavrelo::service::library {

std::vector<std::string> first_distinct_covers(std::vector<std::string> paths) {
    std::vector<std::string> taken;
    taken.reserve(kMosaicCovers);
    for (auto& path : paths) {
        if (std::find(taken.begin(), taken.end(), path) != taken.end()) continue;
        taken.push_back(std::move(path));
        if (taken.size() == kMosaicCovers) break;
    }
    return taken;
}

}  // namespace tavrelo::service::library
