/*
 * Reads one row for each available file of a library that has a cache entry, turning loosely typed
 * columns into texts, bounded numbers and a cover flag.
 */
#include "repository/library/library_audit_repository.hpp"


#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// Texts as stored; an integer stored in a text column reads as its digits.
std::string text_of(const db::RowView& row, int column) {
    if (const auto i = row.integer(column)) return std::to_string(*i);
    return std::string(row.text(column));
}

// Values outside 0 to 4294967295 give none, so -1 or 4294967296 is not wrapped into another number
// by the cast.
std::optional<std::uint32_t> number_of(const db::RowView& row, int column) {
    const auto i = row.integer(column);
    if (!i || *i < 0 || *i > 4294967295LL) return std::nullopt;
    return static_cast<std::uint32_t>(*i);
}

}  // namespace

std::vector<entity::AuditRow> list_audit_rows(db::Pool& pool, std::int64_t library_id) {
    auto conn = pool.acquire();
    std::vector<entity::AuditRow> out;
    // The callback reads columns by position, from path at 0 to thumbnail_path at 10, so a change
    // to the SELECT order must be made in both. The inner join leaves out files without a cache
    // row.
    db::for_each_view(*conn,
        "SELECT lf.path AS path, lower(COALESCE(lf.extension, '')) AS extension, lc.title, lc.artist, lc.album, "
        "lc.album_artist, lc.year, lc.track_number, lc.disc_number, lc.duration, lc.thumbnail_path "
        "FROM library_files lf JOIN library_cache lc ON lc.id = lf.cache_id "
        "WHERE lf.library_id = ? AND lf.is_available = 1",
        db::params(library_id), [&](const db::RowView& row) {
            entity::AuditRow r;
            r.path = text_of(row, 0);
            r.extension = text_of(row, 1);
            r.title = text_of(row, 2);
            r.artist = text_of(row, 3);
            r.album = text_of(row, 4);
            r.album_artist = text_of(row, 5);
            r.year = text_of(row, 6);
            r.track_number = number_of(row, 7);
            r.disc_number = number_of(row, 8);
            r.duration = row.real(9);
            // A path made of white space alone counts as no cover.
            r.has_cover = !helper::string::trim_white_space(row.text(10)).empty();
            out.push_back(std::move(r));
            return true;
        });
    return out;
}

}  // namespace tavrelo::repository::library
