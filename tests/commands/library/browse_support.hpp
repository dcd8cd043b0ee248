#pragma once
// Small catalogues written by SQL for the browsing commands: libraries,
// artists, albums and tracks with their file and cache rows, each with
// only the columns a test cares about.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "commands/app/app_support.hpp"

namespace tavrelo::test {

// One track to insert. Empty optionals are stored as NULL.
struct TrackRow {
    std::string id;
    std::int64_t library_id = 1;
    std::string title;
    std::optional<std::string> artist_id;
    std::optional<std::string> album_id;
    std::optional<std::string> genre;
    std::optional<std::string> path;  // default "/music/<id>.flac"
    std::optional<double> duration;
    std::optional<std::int64_t> track_number;
    std::optional<std::int64_t> disc_number;
    std::optional<std::int64_t> bits_per_sample;
    std::optional<std::int64_t> sample_rate;       // of the track row
    std::optional<std::int64_t> cache_sample_rate;  // of the cache row
    std::optional<std::int64_t> cache_track_number;
    std::optional<std::string> audio_format;
    std::optional<std::string> thumbnail;
    std::optional<std::string> tags;
    std::optional<std::string> last_played_at;
    std::optional<std::string> cache_artist;
    bool with_cache = true;
};

class BrowseTest : public AppCommandTest {
protected:
    void library(std::int64_t id, std::int64_t profil_id = 1, std::optional<std::int64_t> server_id = {});
    void server(std::int64_t id, bool enabled);
    // An artist and its library-artist row "<id>-l<library>" in `library_id`.
    void artist(std::string_view id, std::string_view name, std::int64_t library_id = 1,
                std::optional<std::string> image = {});
    void album(std::string_view id, std::string_view title, std::string_view artist_id, std::int64_t library_id = 1,
               std::optional<std::string> genre = {}, std::optional<std::string> cover = {});
    void track(const TrackRow& row);
    void credit(std::string_view track_id, std::string_view artist_id, std::int64_t library_id = 1);

    // The answer of `name`, parsed; fails the test on an error answer.
    boost::json::value ok(std::string name, std::string_view args);
    // The error text of `name`; fails the test on a success.
    std::string error(std::string name, std::string_view args);

    void sql(std::string_view statement);
};

// `text` as an SQL literal, or NULL.
std::string sql_text(const std::optional<std::string>& text);
std::string sql_int(const std::optional<std::int64_t>& value);

}  // namespace tavrelo::test
