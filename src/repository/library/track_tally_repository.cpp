#include "repository/library/track_tally_repository.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "entity/record/json_writer.hpp"
#include "entity/record/row_stream.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/ascii.hpp"
#include "helper/tally/tally.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;
using helper::tally::GenreCounter;
using helper::tally::GenreEntry;
using helper::tally::tally_runs;
using helper::tally::TallyIds;
using helper::tally::TallyNames;
using helper::tally::TallySum;
using helper::tally::TallyTexts;

namespace {

bool tally_is_null(const db::RowView& row, int column) { return row.storage(column) == db::StorageClass::Null; }

// A column's value added to `sum` as SUM() adds it: NULL not at all.
void tally_add(TallySum& sum, const db::RowView& row, int column) {
    const auto type = row.storage(column);
    if (type == db::StorageClass::Integer) sum.add_integer(*row.integer(column));
    else if (type != db::StorageClass::Null) sum.add_real_value(row.real(column).value_or(0.0));
}

// Tracks of library ?1 whose cache row has a genre.
constexpr std::string_view kGenreRows =
    "SELECT lc.genre, lt.artist_id, lt.library_album_id, lt.last_played_at\n"
    "FROM library_tracks lt INNER JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "WHERE lt.library_id = ?1 AND lc.genre IS NOT NULL AND lc.genre <> ''\n"
    "ORDER BY lt.cache_id";

}  // namespace

std::unordered_map<std::string, std::string> genre_last_plays(db::Pool& pool, std::int64_t library_id) {
    std::unordered_map<std::string, std::string> out;
    auto conn = pool.acquire();
    db::for_each_view(*conn,
                      "SELECT lc.genre, lt.last_played_at\n"
                      "FROM library_tracks lt INDEXED BY idx_library_tracks_played\n"
                      "INNER JOIN library_cache lc ON lc.id = lt.cache_id\n"
                      "WHERE lt.last_played_at IS NOT NULL AND typeof(lt.last_played_at) = 'text'\n"
                      "  AND lt.library_id = ?1 AND lc.genre IS NOT NULL AND lc.genre <> ''",
                      db::params(library_id), [&](const db::RowView& row) {
                          const std::string_view played = row.text(1);
                          auto [it, fresh] = out.try_emplace(helper::string::ascii_lower(row.text(0)), played);
                          if (!fresh && played > it->second) it->second = std::string(played);
                          return true;
                      });
    return out;
}

std::vector<GenreFigure> tally_genres(db::Pool& pool, std::int64_t library_id) {
    auto conn = pool.acquire();
    // Albums are counted when their row exists, as a join on library_albums.
    TallyIds albums(8192);
    db::for_each_view(*conn, "SELECT id FROM library_albums", {}, [&](const db::RowView& row) {
        albums.of(row.text(0));
        return true;
    });
    TallyIds artists(8192);
    GenreCounter counter;
    db::for_each_view(*conn, kGenreRows, db::params(library_id), [&](const db::RowView& row) {
        GenreEntry& e = counter.entry(row.text(0));
        if (!tally_is_null(row, 1)) e.artists.push_back(artists.of(row.text(1)));
        if (!tally_is_null(row, 2))
            if (const int album = albums.find(row.text(2)); album >= 0) e.albums.push_back(album);
        // The latest text; a play stored otherwise sorts below any text.
        if (row.storage(3) == db::StorageClass::Text) {
            const std::string_view played = row.text(3);
            if (!e.last_played_at || played > *e.last_played_at) e.last_played_at = std::string(played);
        }
        return true;
    });
    // The names of the artists met, for the leading artists (a main artist
    // without a row is left out, as a join on artists does).
    std::vector<std::optional<std::string>> names(static_cast<std::size_t>(artists.size()));
    db::for_each_view(*conn, "SELECT id, name FROM artists", {}, [&](const db::RowView& row) {
        if (const int id = artists.find(row.text(0)); id >= 0)
            names[static_cast<std::size_t>(id)] = std::string(row.text(1));
        return true;
    });
    std::vector<GenreFigure> out;
    for (auto& [key, name] : counter.ranked()) {
        GenreEntry& e = counter.at(key);
        GenreFigure g;
        g.tracks = e.tracks;
        g.albums = static_cast<std::int64_t>(tally_runs(e.albums).size());
        const auto by_artist = tally_runs(e.artists);
        g.artists = static_cast<std::int64_t>(by_artist.size());
        g.last_played_at = std::move(e.last_played_at);
        std::vector<std::pair<const std::string*, std::int64_t>> leading;
        for (const auto& [artist, n] : by_artist)
            if (const auto& artist_name = names[static_cast<std::size_t>(artist)]) leading.emplace_back(&*artist_name, n);
        const auto first = [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : *a.first < *b.first;
        };
        const std::size_t kept = std::min<std::size_t>(leading.size(), 3);
        std::partial_sort(leading.begin(), leading.begin() + static_cast<std::ptrdiff_t>(kept), leading.end(), first);
        for (std::size_t i = 0; i < kept; ++i) g.top_artists.push_back(*leading[i].first);
        g.key = std::move(key);
        g.name = std::move(name);
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<entity::MixGenre> tally_mix_genres(db::Pool& pool, std::int64_t library_id, std::int64_t min_tracks,
                                               std::int64_t min_artists) {
    auto conn = pool.acquire();
    TallyIds artists(8192);
    GenreCounter counter;
    db::for_each_view(*conn, kGenreRows, db::params(library_id), [&](const db::RowView& row) {
        GenreEntry& e = counter.entry(row.text(0));
        if (!tally_is_null(row, 1)) e.artists.push_back(artists.of(row.text(1)));
        return true;
    });
    std::vector<entity::MixGenre> out;
    for (auto& [key, name] : counter.ranked()) {
        GenreEntry& e = counter.at(key);
        const auto distinct = static_cast<std::int64_t>(tally_runs(e.artists).size());
        if (e.tracks >= min_tracks && distinct >= min_artists) out.push_back({std::move(name), e.tracks, distinct});
    }
    return out;
}

namespace {

}  // namespace

namespace {

// The file rows by id, read whole: a track counts in the totals and formats
// only with its file row, as an inner join on library_files does.
struct TallyFiles {
    TallyIds ids;
    std::vector<std::optional<std::int64_t>> sizes;
    std::vector<int> extensions;  // -1: none
    TallyNames extension_names;   // upper-cased

    explicit TallyFiles(std::size_t expected) : ids(expected) {
        sizes.reserve(expected);
        extensions.reserve(expected);
    }
};

TallyFiles tally_read_files(db::Pool& pool) {
    auto conn = pool.acquire();
    const auto expected =
        static_cast<std::size_t>(conn->fetch_one("SELECT COUNT(*) AS n FROM library_files").get_int("n"));
    TallyFiles files(expected);
    db::for_each_view(*conn, "SELECT id, size, extension FROM library_files", {}, [&](const db::RowView& row) {
        const int n = files.ids.of(row.text(0));
        if (static_cast<std::size_t>(n) < files.sizes.size()) return true;  // an id met twice
        files.sizes.push_back(row.integer(1));
        files.extensions.push_back(tally_is_null(row, 2) ? -1 : files.extension_names.of(helper::string::ascii_upper(row.text(2))));
        return true;
    });
    return files;
}

// What names an artist in the library besides its tracks: the credits
// (artist, track) and the albums' artists; and the artists linked to it.
struct TallyCredits {
    TallyIds artists;                // the artists these name, numbered here
    std::vector<int> credit_artist;  // by credit
    TallyTexts credit_tracks;        // by credit
    std::vector<int> album_artists;
    std::vector<int> linked;
};

TallyCredits tally_read_credits(db::Pool& pool, std::int64_t library_id) {
    auto conn = pool.acquire();
    TallyCredits out{TallyIds(8192), {}, {}, {}, {}};
    db::for_each_view(*conn, "SELECT artist_id, library_track_id FROM library_track_artists WHERE library_id = ?1",
                      db::params(library_id), [&](const db::RowView& row) {
                          out.credit_artist.push_back(out.artists.of(row.text(0)));
                          out.credit_tracks.add(row.text(1));
                          return true;
                      });
    db::for_each_view(*conn, "SELECT artist_id FROM library_albums WHERE library_id = ?1 AND artist_id IS NOT NULL",
                      db::params(library_id), [&](const db::RowView& row) {
                          if (row.storage(0) == db::StorageClass::Text) out.album_artists.push_back(out.artists.of(row.text(0)));
                          return true;
                      });
    db::for_each_view(*conn, "SELECT artist_id FROM library_artists WHERE library_id = ?1", db::params(library_id),
                      [&](const db::RowView& row) {
                          // An id stored as a number equals none of the texts.
                          if (row.storage(0) == db::StorageClass::Text) out.linked.push_back(out.artists.of(row.text(0)));
                          return true;
                      });
    return out;
}

// The totals of the tracks with a file row (count, length, size, mean
// non-zero bit rate, plays, formats), the hi-res and lossless counts and the
// tracks of each written form of a genre.
struct TallyTotals {
    std::int64_t tracks = 0, size = 0, plays = 0, hires = 0, lossless = 0;
    TallySum duration, bitrate;
    std::vector<entity::NameCount> formats;
    std::map<std::string, std::int64_t, std::less<>> genres;
};

TallyTotals tally_read_totals(db::Pool& pool, std::int64_t library_id) {
    const TallyFiles files = tally_read_files(pool);
    TallyTotals out;
    TallyNames format_names;
    std::vector<int> extension_format;  // by extension number
    for (int e = 0; e < files.extension_names.size(); ++e)
        extension_format.push_back(format_names.of(files.extension_names.at(e)));
    const int no_format = format_names.of("");
    std::vector<std::int64_t> format_counts;
    TallyNames raw_formats;
    std::string_view last_text;
    int last_format = -1;
    bool last_lossless = false;
    auto last_genre = out.genres.end();
    auto conn = pool.acquire();
    db::for_each_view(
        *conn,
        "SELECT lt.file_id, lt.duration, NULLIF(lt.bitrate, 0), lt.play_count, lc.audio_format, lc.bits_per_sample,\n"
        "  lc.genre\n"
        "FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "WHERE lt.library_id = ?1\n"
        "ORDER BY lt.cache_id",
        db::params(library_id), [&](const db::RowView& row) {
            // A format is upper-cased and judged once, at its first row.
            const auto format_type = row.storage(4);
            int format = -1;
            bool lossless_format = false;
            if (format_type != db::StorageClass::Null) {
                const std::string_view text = row.text(4);
                if (last_format < 0 || text != last_text) {
                    last_text = raw_formats.at(raw_formats.of(text));
                    last_format = format_names.of(helper::string::ascii_upper(text));
                    const std::string lower = helper::string::ascii_lower(text);
                    last_lossless = lower == "flac" || lower == "wav" || lower == "alac" || lower == "aiff";
                }
                format = last_format;
                lossless_format = format_type == db::StorageClass::Text && last_lossless;
            }
            // bits >= 24 and bits = 16 as SQLite compares a column of
            // INTEGER affinity: a text sorts above every number.
            const auto bits_type = row.storage(5);
            const bool number = bits_type == db::StorageClass::Integer || bits_type == db::StorageClass::Real;
            const double bits = row.real(5).value_or(0.0);
            if (bits_type == db::StorageClass::Text || bits_type == db::StorageClass::Blob || (number && bits >= 24))
                ++out.hires;
            if (number && bits == 16 && lossless_format) ++out.lossless;
            if (const std::string_view genre = row.text(6); !genre.empty()) {
                if (last_genre == out.genres.end() || last_genre->first != genre)
                    last_genre = out.genres.try_emplace(std::string(genre), 0).first;
                ++last_genre->second;
            }

            const int file = files.ids.find(row.text(0));
            if (file < 0) return true;
            ++out.tracks;
            tally_add(out.duration, row, 1);  // a missing length adds 0
            if (const auto& s = files.sizes[static_cast<std::size_t>(file)]) out.size += *s;
            tally_add(out.bitrate, row, 2);
            if (auto p = row.integer(3)) out.plays += *p;
            // The cache row's format, else the file's extension.
            if (format < 0) {
                const int ext = files.extensions[static_cast<std::size_t>(file)];
                format = ext < 0 ? no_format : extension_format[static_cast<std::size_t>(ext)];
            }
            if (static_cast<std::size_t>(format) >= format_counts.size())
                format_counts.resize(static_cast<std::size_t>(format) + 1, 0);
            ++format_counts[static_cast<std::size_t>(format)];
            return true;
        });
    std::map<std::string, std::int64_t> formats;
    for (std::size_t n = 0; n < format_counts.size(); ++n)
        if (format_counts[n] > 0) formats[format_names.at(static_cast<int>(n))] = format_counts[n];
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) out.formats.push_back({it->first, it->second});
    std::stable_sort(out.formats.begin(), out.formats.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    return out;
}

}  // namespace

void tally_stats(db::Pool& pool, std::int64_t library_id, entity::LibraryStats& stats) {
    // The totals, formats, quality and genres (with the file rows) and the
    // credits are read on connections of their own while the main artists
    // are read here;
    // no read holds a connection while it waits for another (the futures of
    // std::async wait for their reads when they go, a failure included).
    auto totals_reading = std::async(std::launch::async, [&pool, library_id] { return tally_read_totals(pool, library_id); });
    auto credits_reading =
        std::async(std::launch::async, [&pool, library_id] { return tally_read_credits(pool, library_id); });

    TallyIds track_ids;
    TallyIds artists(8192);
    std::vector<int> main_artist;     // by track number: -1 without one
    std::vector<std::int64_t> pairs;  // by artist number: its (artist, track) pairs
    const auto count_pair = [&](int artist) {
        if (static_cast<std::size_t>(artist) >= pairs.size()) pairs.resize(static_cast<std::size_t>(artist) + 1, 0);
        ++pairs[static_cast<std::size_t>(artist)];
    };
    {
        auto conn = pool.acquire();
        // The library's own count (kept by triggers) sizes the buffers.
        const auto library = conn->fetch_optional("SELECT total_tracks AS n FROM library WHERE id = ?1",
                                                  db::params(library_id));
        const auto expected = static_cast<std::size_t>(
            std::max<std::int64_t>(library ? library->get_opt_int("n").value_or(0) : 0, 1024));
        track_ids = TallyIds(expected);
        main_artist.reserve(expected);
        db::for_each_view(*conn,
                          "SELECT lt.id, lt.artist_id FROM library_tracks lt WHERE lt.library_id = ?1\n"
                          "ORDER BY lt.cache_id",
                          db::params(library_id), [&](const db::RowView& row) {
                              const int track = track_ids.of(row.text(0));
                              int artist = -1;
                              if (!tally_is_null(row, 1)) {
                                  artist = artists.of(row.text(1));
                                  count_pair(artist);
                              }
                              if (static_cast<std::size_t>(track) >= main_artist.size())
                                  main_artist.resize(static_cast<std::size_t>(track) + 1, -1);
                              main_artist[static_cast<std::size_t>(track)] = artist;
                              return true;
                          });
    }
    TallyTotals totals = totals_reading.get();
    GenreCounter genres;
    for (const auto& [form, n] : totals.genres) genres.add(form, n);
    const auto ranked = genres.ranked();
    stats.total_genres = static_cast<std::int64_t>(ranked.size());
    stats.top_genres.clear();
    for (std::size_t i = 0; i < ranked.size() && i < 10; ++i)
        stats.top_genres.push_back({ranked[i].second, genres.at(ranked[i].first).tracks});

    stats.total_tracks = totals.tracks;
    stats.total_duration_sec = totals.duration.compensated();
    stats.total_size_bytes = totals.size;
    // AVG() divides the sum of doubles.
    stats.avg_bitrate =
        totals.bitrate.count == 0 ? 0.0 : totals.bitrate.real / static_cast<double>(totals.bitrate.count);
    stats.total_play_count = totals.plays;
    stats.formats = std::move(totals.formats);
    stats.quality_hires = totals.hires;
    stats.quality_lossless = totals.lossless;

    try {
        const TallyCredits credits = credits_reading.get();
        auto conn = pool.acquire();
        // Credits: an (artist, track) pair already given by the track's main
        // artist counts once; a credit of a track of no library not at all.
        std::vector<bool> named;  // by artist number: a track, credit or album of the library names it
        const auto name_artist = [&](int artist) {
            if (static_cast<std::size_t>(artist) >= named.size()) named.resize(static_cast<std::size_t>(artist) + 1, false);
            named[static_cast<std::size_t>(artist)] = true;
        };
        for (std::size_t a = 0; a < pairs.size(); ++a)
            if (pairs[a] > 0) name_artist(static_cast<int>(a));
        // The credits' artists in the numbers of the tracks' ones.
        std::vector<int> ours(static_cast<std::size_t>(credits.artists.size()));
        for (int a = 0; a < credits.artists.size(); ++a) ours[static_cast<std::size_t>(a)] = artists.of(credits.artists.at(a));
        db::PreparedView track_exists("SELECT 1 FROM library_tracks WHERE id = ?1");
        for (std::size_t i = 0; i < credits.credit_artist.size(); ++i) {
            const int artist = ours[static_cast<std::size_t>(credits.credit_artist[i])];
            name_artist(artist);
            bool counts = false;
            const std::string_view track_id = credits.credit_tracks.at(i);
            if (const int track = track_ids.find(track_id); track >= 0) {
                counts = main_artist[static_cast<std::size_t>(track)] != artist;
            } else {
                track_exists.for_each(*conn, db::params(std::string(track_id)), [&](const db::RowView&) {
                    counts = true;
                    return false;
                });
            }
            if (counts) count_pair(artist);
        }
        for (const int a : credits.album_artists) name_artist(ours[static_cast<std::size_t>(a)]);
        // Live artists: linked to the library and named there by a track, a
        // credit or an album.
        std::int64_t live = 0;
        for (const int a : credits.linked) {
            const auto artist = static_cast<std::size_t>(ours[static_cast<std::size_t>(a)]);
            if (artist < named.size() && named[artist]) ++live;
        }

        // Top artists: most pairs first, ties by id from the last (as the
        // grouped statement gave them); an artist without a row is left out.
        std::vector<int> order;
        for (std::size_t a = 0; a < pairs.size(); ++a)
            if (pairs[a] > 0) order.push_back(static_cast<int>(a));
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const auto na = pairs[static_cast<std::size_t>(a)], nb = pairs[static_cast<std::size_t>(b)];
            return na != nb ? na > nb : artists.at(a) > artists.at(b);
        });
        std::vector<entity::NameCount> top;
        db::PreparedView artist_name("SELECT name FROM artists WHERE id = ?1");
        for (const int artist : order) {
            if (top.size() == 10) break;
            artist_name.for_each(*conn, db::params(std::string(artists.at(artist))), [&](const db::RowView& row) {
                top.push_back({std::string(row.text(0)), pairs[static_cast<std::size_t>(artist)]});
                return false;
            });
        }
        stats.total_artists = live;
        stats.top_artists = std::move(top);
    } catch (const std::exception&) {
        // The two figures keep their fallbacks.
    }
}

namespace {

// The album grid's text, or the entries of `among` (a JSON array of album
// ids) alone: the same figures, each album's tracks added in the same
// order, so that an entry read alone is the whole list's byte for byte.
std::string albums_json(db::Connection& conn, std::int64_t library_id, bool missing_cover, const std::string* among) {
    std::string sql =
        "SELECT la.id AS id, la.library_id AS library_id, la.title AS title, la.title_normalized AS title_normalized,\n"
        "  la.album_type AS album_type, la.musicbrainz_id AS musicbrainz_id, la.artist_id AS artist_id,\n"
        "  a.name AS artist, la.year AS year, la.genre AS genre, la.cover_url AS cover_url,\n"
        "  0 AS total_tracks, 0.0 AS total_duration, la.notes AS notes,\n"
        "  NULL AS max_bits, NULL AS max_sample_rate,\n"
        "  la.created_at AS created_at, la.updated_at AS updated_at\n"
        "FROM library_albums la\n"
        "LEFT JOIN artists a ON a.id = la.artist_id\n"
        "WHERE la.library_id = ?1";
    if (missing_cover) sql += " AND (la.cover_url IS NULL OR la.cover_url = '')";
    if (among) sql += " AND la.id IN (SELECT value FROM json_each(?2))";
    sql += "\nORDER BY la.title_normalized ASC, la.id ASC";

    struct Figures {
        std::int64_t tracks = 0;
        TallySum duration;
        std::optional<std::int64_t> bits, rate;
    };
    TallyIds index(8192);
    const auto ids = among ? db::params(library_id, *among) : db::params(library_id);
    db::for_each_view(conn,
                      among ? "SELECT id FROM library_albums WHERE library_id = ?1\n"
                              "AND id IN (SELECT value FROM json_each(?2))"
                            : "SELECT id FROM library_albums WHERE library_id = ?1",
                      ids,
                      [&](const db::RowView& row) {
                          index.of(row.text(0));
                          return true;
                      });
    std::vector<Figures> figures(static_cast<std::size_t>(index.size()));
    // Every track of the album, of whichever library, as the join by
    // library_album_id counts them.
    const std::string tracks_sql = std::string(
        "SELECT lt.library_album_id, lt.duration, lc.bits_per_sample,\n"
        "  COALESCE(lt.sample_rate, lc.sample_rate)\n"
        "FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n") +
        (among ? "WHERE lt.library_album_id IN (SELECT value FROM json_each(?1))\n"
               : "WHERE lt.library_album_id IS NOT NULL\n") +
        // The whole pass reads idx_lt_library_cache in its order; the
        // restricted one sorts to the same order, ties as that index has them.
        (among ? "ORDER BY lt.library_id, lt.cache_id, lt.library_album_id, lt.artist_id, lt.file_id, lt.id"
               : "ORDER BY lt.library_id, lt.cache_id");
    db::for_each_view(conn, tracks_sql, among ? db::params(*among) : std::vector<db::Value>{}, [&](const db::RowView& row) {
                          const int album = index.find(row.text(0));
                          if (album < 0) return true;
                          Figures& f = figures[static_cast<std::size_t>(album)];
                          ++f.tracks;
                          tally_add(f.duration, row, 1);
                          if (auto b = row.integer(2); b && (!f.bits || *b > *f.bits)) f.bits = b;
                          if (auto r = row.integer(3); r && (!f.rate || *r > *f.rate)) f.rate = r;
                          return true;
                      });
    std::string out;
    entity::record::JsonWriter writer(out);
    writer.begin_array();
    std::size_t written = 0;
    entity::record::for_each_record<entity::LibraryAlbum>(conn, sql, ids,
                                                          [&](entity::LibraryAlbum&& album) {
        const int n = index.find(album.id);
        if (n >= 0) {
            const Figures& f = figures[static_cast<std::size_t>(n)];
            album.total_tracks = f.tracks;
            album.total_duration = f.duration.count == 0 ? 0.0 : f.duration.value();
            album.max_bits = f.bits;
            album.max_sample_rate = f.rate;
        }
        entity::record::write_json(writer, album);
        // The whole text reserved once a few albums show their mean size.
        if (++written == 32 && index.size() > 32)
            out.reserve(out.size() / 32 * static_cast<std::size_t>(index.size()) * 21 / 20 + 4096);
        return true;
    });
    writer.end_array();
    return out;
}

}  // namespace

std::string tally_albums_json(db::Pool& pool, std::int64_t library_id, bool missing_cover) {
    auto conn = pool.acquire();
    return albums_json(*conn, library_id, missing_cover, nullptr);
}

std::string tally_albums_json_among(db::Connection& conn, std::int64_t library_id, bool missing_cover,
                                    const std::string& album_ids) {
    return albums_json(conn, library_id, missing_cover, &album_ids);
}

}  // namespace tavrelo::repository::library
