#include "repository/library/library_audit_repository.hpp"

#include <variant>

#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

std::string text_of(const db::Column& c) {
    if (const auto* s = std::get_if<std::string>(&c.value)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&c.value)) return std::to_string(*i);
    return {};
}

std::optional<std::uint32_t> number_of(const db::Column& c) {
    const auto* i = std::get_if<std::int64_t>(&c.value);
    if (i == nullptr || *i < 0 || *i > 4294967295LL) return std::nullopt;
    return static_cast<std::uint32_t>(*i);
}

std::optional<double> real_of(const db::Column& c) {
    if (const auto* d = std::get_if<double>(&c.value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&c.value)) return static_cast<double>(*i);
    return std::nullopt;
}

}  // namespace

std::vector<core::tag_audit::AuditRow> list_audit_rows(db::Pool& pool, std::int64_t library_id) {
    auto conn = pool.acquire();
    std::vector<core::tag_audit::AuditRow> out;
    conn->for_each(
        "SELECT lf.path AS path, lower(COALESCE(lf.extension, '')) AS extension, lc.title, lc.artist, lc.album, "
        "lc.album_artist, lc.year, lc.track_number, lc.disc_number, lc.duration, lc.thumbnail_path "
        "FROM library_files lf JOIN library_cache lc ON lc.id = lf.cache_id "
        "WHERE lf.library_id = ? AND lf.is_available = 1",
        db::params(library_id), [&](const db::Row& row) {
            const auto& c = row.columns();
            core::tag_audit::AuditRow r;
            r.path = text_of(c[0]);
            r.extension = text_of(c[1]);
            r.title = text_of(c[2]);
            r.artist = text_of(c[3]);
            r.album = text_of(c[4]);
            r.album_artist = text_of(c[5]);
            r.year = text_of(c[6]);
            r.track_number = number_of(c[7]);
            r.disc_number = number_of(c[8]);
            r.duration = real_of(c[9]);
            r.has_cover = !helper::string::trim_white_space(text_of(c[10])).empty();
            out.push_back(std::move(r));
            return true;
        });
    return out;
}

}  // namespace tavrelo::repository::library
