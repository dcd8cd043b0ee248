/*
 * Turns a library's album list into a grid that answers pages by index rather than by reading the
 * JSON again. The constructor does the costly work once: it parses the list, keeps each album's
 * serialized text in one shared buffer, derives keys and filter facts, and prepares one order per
 * sort plus the genre and year lists. A page request takes the order of its sort, drops the albums
 * the filter refuses, then copies out the stored texts of the asked range. After construction only
 * the small store of recent filtered orders changes, under its mutex, which lets const calls come
 * from several threads.
 */
#include "service/library/album_grid.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include <boost/json.hpp>

#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::service::library {

namespace json = boost::json;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Keys of ASCII letters, digits and spaces: case ignored, digit runs
// compared as numbers ("vol 2" before "vol 10").
int compare_keys(std::string_view a, std::string_view b) {
    // Both positions advance separately because equal numbers may have different widths: "07" and
    // "7" compare equal.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            // With the leading zeros gone, the longer run is the larger number, and runs of equal
            // length compare as text. "vol 2" against "vol 10" gives lengths 1 and 2, so "vol 2"
            // comes first. Nothing is converted to an integer, so a run of any length cannot
            // overflow. A run of zeros becomes empty and ranks below every other number.
            std::size_t ei = i, ej = j;
            while (ei < a.size() && is_digit(a[ei])) ++ei;
            while (ej < b.size() && is_digit(b[ej])) ++ej;
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            if (const int c = a.substr(i, ei - i).compare(b.substr(j, ej - j)); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const char x = lower_ascii(a[i]), y = lower_ascii(b[j]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one key is used up here, so the key with text left goes after its own prefix:
    // "blue" before "blue train".
    const std::size_t left_a = a.size() - i, left_b = b.size() - j;
    return left_a == left_b ? 0 : (left_a < left_b ? -1 : 1);
}

// The view points into the parsed album and lasts only as long as it does. A missing, null or
// non-string field reads as empty.
std::string_view text_of(const json::object& album, std::string_view key) {
    const json::value* v = album.if_contains(key);
    return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

std::optional<std::int64_t> integer_of(const json::object& album, std::string_view key) {
    const json::value* v = album.if_contains(key);
    if (v && v->is_int64()) return v->get_int64();
    if (v && v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
    return std::nullopt;
}

// As the grid's cards label it: DSD, or above CD quality.
bool is_hires(std::optional<std::int64_t> bits, std::optional<std::int64_t> rate) {
    // One bit marks DSD whatever its rate. Otherwise both figures must be known and positive, and
    // exceeding either limit is enough: 24 bits at 44100 and 16 bits at 96000 pass, 16 bits at
    // 48000 does not.
    if (bits == 1) return true;
    if (!bits || !rate || *bits <= 0 || *rate <= 0) return false;
    return !(*bits <= 16 && *rate <= 48000);
}

}  // namespace

std::optional<AlbumGridSort> album_grid_sort_of(std::string_view name) {
    if (name == "title") return AlbumGridSort::title;
    if (name == "artist") return AlbumGridSort::artist;
    if (name == "year") return AlbumGridSort::year;
    if (name == "added") return AlbumGridSort::added;
    return std::nullopt;
}

AlbumGrid::AlbumGrid(std::string_view list_json) {
    const json::value list = json::parse(list_json);
    if (!list.is_array()) throw std::runtime_error("la liste de la grille des albums n'est pas un tableau");
    const json::array& albums = list.get_array();
    albums_.reserve(albums.size());
    texts_.reserve(list_json.size());
    // Genres grouped by key, each with its spellings and their counts.
    std::map<std::string, std::map<std::string, std::int64_t>> genres;
    std::map<std::int64_t, std::int64_t> years;
    for (const json::value& value : albums) {
        const json::object* album = value.if_object();
        if (!album) throw std::runtime_error("la liste de la grille des albums contient autre chose qu'un album");
        Album a;
        // A position rather than a pointer, since the buffer may move as later albums are
        // appended.
        a.json_at = texts_.size();
        texts_ += json::serialize(*album);
        a.json_size = texts_.size() - a.json_at;
        const std::string_view title = text_of(*album, "title");
        const std::string_view artist = text_of(*album, "artist");
        const std::string_view genre = text_of(*album, "genre");
        a.title_key = helper::string::normalize_name(title);
        a.artist_key = helper::string::normalize_name(artist);
        a.created_at = std::string(text_of(*album, "created_at"));
        // A missing year becomes 0, which sorts after the positive years and stays out of the year
        // list.
        a.year = integer_of(*album, "year").value_or(0);
        a.hires = is_hires(integer_of(*album, "max_bits"), integer_of(*album, "max_sample_rate"));
        a.compilation = text_of(*album, "album_type") == "compilation";
        a.has_cover = !text_of(*album, "cover_url").empty();
        const std::string trimmed(helper::string::trim_white_space(genre));
        // Stays empty for an album without a genre, which is what a filter on the empty genre
        // matches.
        a.genre_key = helper::string::to_lower_full(trimmed);
        std::string haystack;
        // The parts are joined by one space, so a search can run across them: "blue miles" finds
        // the title "Kind of Blue" by "Miles Davis".
        for (std::string_view part : {title, artist, genre}) {
            if (part.empty()) continue;
            if (!haystack.empty()) haystack += ' ';
            haystack += part;
        }
        a.haystack = helper::string::to_lower_full(haystack);
        const char first = a.title_key.empty() ? '\0' : lower_ascii(a.title_key[0]);
        // A title key that is empty or starts with a digit or other sign falls under "#".
        a.letter = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : '#';
        if (!trimmed.empty()) ++genres[a.genre_key][trimmed];
        if (a.year > 0) ++years[a.year];
        albums_.push_back(std::move(a));
    }

    // The orders of the four sorts, each stable over the list's order.
    const auto by_title = [&](std::uint32_t x, std::uint32_t y) {
        return compare_keys(albums_[x].title_key, albums_[y].title_key) < 0;
    };
    std::vector<std::uint32_t> base(albums_.size());
    for (std::uint32_t i = 0; i < base.size(); ++i) base[i] = i;
    auto& title = orders_[static_cast<int>(AlbumGridSort::title)];
    title = base;
    std::stable_sort(title.begin(), title.end(), by_title);
    auto& artist = orders_[static_cast<int>(AlbumGridSort::artist)];
    // Starting from the title order is what makes titles break ties: the stable sort leaves albums
    // of one artist as they were. The year order below relies on the same step.
    artist = title;
    std::stable_sort(artist.begin(), artist.end(), [&](std::uint32_t x, std::uint32_t y) {
        return compare_keys(albums_[x].artist_key, albums_[y].artist_key) < 0;
    });
    auto& year = orders_[static_cast<int>(AlbumGridSort::year)];
    year = title;
    std::stable_sort(year.begin(), year.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return albums_[x].year > albums_[y].year; });
    auto& added = orders_[static_cast<int>(AlbumGridSort::added)];
    // Starts from the list's own order, so albums with the same date keep it. Dates compare as
    // text, and an album without one goes last.
    added = base;
    std::stable_sort(added.begin(), added.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return albums_[x].created_at > albums_[y].created_at; });

    // Each genre under its most frequent spelling (the first in byte order
    // among equals), most albums first, then by name.
    struct Genre {
        std::string name, key;
        std::int64_t count = 0;
    };
    std::vector<Genre> listed;
    for (const auto& [key, spellings] : genres) {
        Genre g;
        // Below any count, so the first spelling is always taken. "Rock" on 5 albums and "rock" on
        // 2 give one entry, "Rock", with count 7.
        std::int64_t best = -1;
        for (const auto& [spelling, n] : spellings) {
            g.count += n;
            if (n > best) {
                best = n;
                g.name = spelling;
            }
        }
        g.key = helper::string::normalize_name(g.name);
        listed.push_back(std::move(g));
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Genre& a, const Genre& b) {
        if (a.count != b.count) return a.count > b.count;
        const int c = compare_keys(a.key, b.key);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    json::array genre_list;
    for (const Genre& g : listed) genre_list.push_back(json::object{{"genre", g.name}, {"count", g.count}});
    genres_json_ = json::serialize(genre_list);
    json::array year_list;
    for (auto it = years.rbegin(); it != years.rend(); ++it)
        year_list.push_back(json::object{{"year", it->first}, {"count", it->second}});
    years_json_ = json::serialize(year_list);
}

bool AlbumGrid::keeps(const Album& album, const AlbumGridFilter& filter, std::string_view needle,
                      std::string_view genre) const {
    // Each condition set in the filter must hold. The needle and genre arrive already trimmed and
    // lowered, done once per filter instead of once per album.
    if (!needle.empty() && album.haystack.find(needle) == std::string::npos) return false;
    if (filter.hires && !album.hires) return false;
    if (filter.compilations && !album.compilation) return false;
    if (filter.missing_cover && album.has_cover) return false;
    // Tests whether a genre was asked for, not whether its text is empty, because the empty genre
    // is a real choice.
    if (filter.genre && album.genre_key != genre) return false;
    if (filter.year && album.year != *filter.year) return false;
    return true;
}

std::shared_ptr<const std::vector<std::uint32_t>> AlbumGrid::filtered(AlbumGridSort sort,
                                                                      const AlbumGridFilter& filter) const {
    {
        std::lock_guard lock(kept_mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->sort == sort && it->filter == filter) {
                // The latest used goes last: the first is dropped first.
                std::rotate(it, it + 1, kept_.end());
                // Shared ownership keeps the order alive for the caller even if another thread
                // drops it from the store meanwhile.
                return kept_.back().order;
            }
    }
    const std::string needle = helper::string::to_lower_full(helper::string::trim_white_space(filter.text));
    const std::string genre =
        filter.genre ? helper::string::to_lower_full(helper::string::trim_white_space(*filter.genre)) : std::string();
    const auto& whole = orders_[static_cast<int>(sort)];
    auto order = std::make_shared<std::vector<std::uint32_t>>();
    order->reserve(whole.size());
    // The walk follows the sorted order, so the kept albums need no second sort. It runs without
    // the lock, and a slow filter does not hold up other requests.
    for (const std::uint32_t i : whole)
        if (keeps(albums_[i], filter, needle, genre)) order->push_back(i);
    std::lock_guard lock(kept_mutex_);
    constexpr std::size_t kKeptOrders = 4;
    if (kept_.size() >= kKeptOrders) kept_.erase(kept_.begin());
    kept_.push_back({sort, filter, order});
    return order;
}

std::string AlbumGrid::page_json(const AlbumGridQuery& query) const {
    const auto order = filtered(query.sort, query.filter);
    const std::size_t total = order->size();
    // Both bounds are clamped to the filtered total: with 250 albums, offset 240 and limit 100
    // give 240 to 250, and offset 300 gives an empty page. Negative values count as 0.
    const std::size_t from = std::min<std::size_t>(total, static_cast<std::size_t>(std::max<std::int64_t>(0, query.offset)));
    const std::size_t to = std::min<std::size_t>(total, from + static_cast<std::size_t>(std::max<std::int64_t>(0, query.limit)));
    std::string out = "{\"albums\":[";
    for (std::size_t k = from; k < to; ++k) {
        if (k > from) out += ',';
        const Album& a = albums_[(*order)[k]];
        // The stored text is already valid JSON and goes in as it is, without escaping.
        out.append(texts_, a.json_at, a.json_size);
    }
    out += "],\"total\":" + std::to_string(total) + ",\"library_total\":" + std::to_string(albums_.size());
    out += ",\"letters\":[";
    if (query.sort == AlbumGridSort::title) {
        bool seen[256] = {};
        bool first = true;
        // Covers the whole filtered order, not just the page, so that a jump can reach albums not
        // yet loaded. Each letter takes the position of its first album: title keys "abba", "aja",
        // "blue" give A at 0 and B at 2.
        for (std::size_t k = 0; k < total; ++k) {
            const char letter = albums_[(*order)[k]].letter;
            if (std::exchange(seen[static_cast<unsigned char>(letter)], true)) continue;
            if (!first) out += ',';
            first = false;
            out += "{\"letter\":\"";
            out += letter;
            out += "\",\"offset\":" + std::to_string(k) + "}";
        }
    }
    out += "],\"genres\":";
    out += query.with_lists ? genres_json_ : "[]";
    out += ",\"years\":";
    out += query.with_lists ? years_json_ : "[]";
    out += '}';
    return out;
}

}  // namespace tavrelo::service::library
