/*
 * Compares audio files, builds the candidate groupings of a split name, and sorts stations and
 * text pairs. The sorts are stable, so entries that tie keep the order they came in. The groupings
 * rely on this: they are built in pattern order, then sorted by run count alone.
 */
#include "helper/sort/list_orders.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <limits>

namespace tavrelo::helper::sort {

bool folder_audio_file_less(const FolderAudioFileKey& a, const FolderAudioFileKey& b) noexcept {
    const auto folder_a = parent_folder(a.path);
    const auto folder_b = parent_folder(b.path);
    // Past this test both paths have a folder or neither does, so `*folder_b` below is valid.
    if (folder_a.has_value() != folder_b.has_value())
        return !folder_a.has_value();
    if (folder_a) {
        if (auto order = compare_paths(*folder_a, *folder_b); order != 0)
            return order < 0;
    }
    const std::uint16_t disc_a = a.disc.value_or(1);
    const std::uint16_t disc_b = b.disc.value_or(1);
    if (disc_a != disc_b)
        return disc_a < disc_b;
    const std::uint16_t track_a = a.track.value_or(65535);
    const std::uint16_t track_b = b.track.value_or(65535);
    if (track_a != track_b)
        return track_a < track_b;
    return compare_bytes(a.path, b.path) < 0;
}

std::vector<std::vector<PieceRun>> split_name_groupings(std::size_t pieces) {
    std::vector<std::vector<PieceRun>> groupings;
    if (pieces < 2 || pieces > max_grouped_pieces)
        return groupings;
    const std::uint32_t patterns = std::uint32_t{1} << (pieces - 1);
    groupings.reserve(patterns - 1);
    // Pattern 0 has no cut and would be the whole name, so it is left out.
    for (std::uint32_t pattern = 1; pattern < patterns; ++pattern) {
        std::vector<PieceRun> runs;
        std::size_t first = 0;
        for (std::size_t k = 0; k + 1 < pieces; ++k) {
            // With 3 pieces, pattern 1 gives (0,0) (1,2), pattern 2 gives (0,1) (2,2) and pattern
            // 3 gives three single pieces.
            if (pattern & (std::uint32_t{1} << k)) {
                runs.emplace_back(first, k);
                first = k + 1;
            }
        }
        runs.emplace_back(first, pieces - 1);
        groupings.push_back(std::move(runs));
    }
    // Pattern order is not run order: with 4 pieces, pattern 3 has three runs and pattern 4 has
    // two.
    sort_by_key(groupings, [](const std::vector<PieceRun>& runs) { return runs.size(); });
    return groupings;
}

std::int64_t station_popularity(const boost::json::value& station) noexcept {
    const auto* object = station.if_object();
    if (!object)
        return 0;
    const auto* count = object->if_contains("clickcount");
    if (!count)
        return 0;
    if (const auto* whole = count->if_int64())
        return *whole;
    if (const auto* large = count->if_uint64()) {
        // A larger count would turn negative in the cast and sort last; it falls through to 0
        // instead.
        if (*large <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*large);
    }
    return 0;
}

void order_stations_by_popularity(boost::json::array& stations) {
    if (stations.size() < 2)
        return;
    std::stable_sort(stations.begin(), stations.end(), [](const boost::json::value& a, const boost::json::value& b) {
        return station_popularity(a) > station_popularity(b);
    });
}

void order_by_name(std::vector<std::pair<std::string, std::string>>& pairs) {
    // The second text is not compared, so pairs with the same name keep their order.
    stable_sort_list(pairs, [](const auto& a, const auto& b) { return compare_bytes(a.first, b.first) < 0; });
}

}  // namespace tavrelo::helper::sort
