#pragma once
// The album grid's window: the whole grid of a library (its kept list)
// read once into albums with their sort keys and filter facts, then
// answered a page at a time, filtered and sorted, with the filter's total,
// the offset of each initial letter and the genres and years of the grid,
// so that the page receives only the albums it draws. Pure; the grid is
// shared between threads once made.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::service::library {

// The grid's sorts: by title, by artist (then title), newest year first
// (then title), added last first. Titles and names compare by their keys
// (no accents, no leading article, case ignored), digit runs as numbers.
enum class AlbumGridSort { title, artist, year, added };
std::optional<AlbumGridSort> album_grid_sort_of(std::string_view name);

// What the grid keeps. `text` is found, case ignored, in the album's
// title, artist or genre; `genre` is one genre (case ignored, spaces
// around it too) or, when empty, the albums without one.
struct AlbumGridFilter {
    std::string text;
    bool hires = false;         // above 16 bits or 48 kHz, or DSD
    bool compilations = false;  // of the type "compilation"
    bool missing_cover = false;
    std::optional<std::string> genre;
    std::optional<std::int64_t> year;
    bool operator==(const AlbumGridFilter&) const = default;
};

struct AlbumGridQuery {
    AlbumGridSort sort = AlbumGridSort::title;
    AlbumGridFilter filter;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    bool with_lists = false;  // the grid's genres and years too
};

class AlbumGrid {
public:
    // The grid from its list's JSON text (an array of album records, in
    // the list's order). Throws on a text that is not such an array.
    explicit AlbumGrid(std::string_view list_json);

    // The page's JSON: {"albums": [...], "total", "library_total",
    // "letters": [{"letter", "offset"}] (title sort only), "genres":
    // [{"genre", "count"}] and "years": [{"year", "count"}] (with_lists
    // only, else empty)}. The albums are the list's own texts.
    std::string page_json(const AlbumGridQuery& query) const;

    std::size_t size() const { return albums_.size(); }

private:
    struct Album {
        std::size_t json_at = 0, json_size = 0;
        std::string title_key, artist_key, created_at, haystack, genre_key;
        std::int64_t year = 0;  // 0: none
        bool hires = false, compilation = false, has_cover = false;
        char letter = '#';
    };
    struct Kept {
        AlbumGridSort sort;
        AlbumGridFilter filter;
        std::shared_ptr<const std::vector<std::uint32_t>> order;
    };

    std::shared_ptr<const std::vector<std::uint32_t>> filtered(AlbumGridSort sort, const AlbumGridFilter& filter) const;
    bool keeps(const Album& album, const AlbumGridFilter& filter, std::string_view needle, std::string_view genre) const;

    std::string texts_;
    std::vector<Album> albums_;
    std::vector<std::uint32_t> orders_[4];  // by AlbumGridSort
    std::string genres_json_, years_json_;
    // The orders of the last filters asked for: scrolling asks again.
    mutable std::mutex kept_mutex_;
    mutable std::vector<Kept> kept_;
};

}  // namespace tavrelo::service::library
