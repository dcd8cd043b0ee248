#include "repository/library/kept_list_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

std::string kept_library_list(db::Pool& pool, std::string_view name, std::int64_t library_id, KeptUntil until,
                              const std::function<std::string()>& make) {
    // The generation is read before the list is made: a change made
    // meanwhile leaves the kept text behind it, to be made again next time.
    static const std::string read[2] = {
        "SELECT g.n AS generation, k.answer AS answer\n"
        "FROM catalogue_generation g\n"
        "LEFT JOIN kept_library_lists k ON k.name = ?1 AND k.library_id = ?2 AND k.generation = g.n\n"
        "WHERE g.id = 1",
        "SELECT g.shape AS generation, k.answer AS answer\n"
        "FROM catalogue_generation g\n"
        "LEFT JOIN kept_library_lists k ON k.name = ?1 AND k.library_id = ?2 AND k.generation = g.shape\n"
        "WHERE g.id = 1"};
    const db::Row state = pool.fetch_one(read[until == KeptUntil::shape_change], db::params(name, library_id));
    if (auto kept = state.get_opt_text("answer")) return std::move(*kept);
    std::string answer = make();
    const std::int64_t generation = state.get_int("generation");
    write_kept(pool, until, generation,
               // A replaced row takes a new rowid: the rowids give the order
               // the answers were made in (forget_kept_lists_beyond).
               "INSERT OR REPLACE INTO kept_library_lists (name, library_id, generation, answer)\n"
               "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM library WHERE id = ?2)",
               db::params(name, library_id, generation, answer));
    return answer;
}

void write_kept(db::Pool& pool, KeptUntil until, std::int64_t generation, std::string_view upsert,
                const std::vector<db::Value>& values) {
    try {
        static const std::string now[2] = {"SELECT n FROM catalogue_generation WHERE id = 1",
                                           "SELECT shape AS n FROM catalogue_generation WHERE id = 1"};
        if (pool.fetch_one(now[until == KeptUntil::shape_change]).get_int("n") != generation) return;
        pool.execute(upsert, values);
    } catch (const db::DatabaseError&) {
        // a kept list is only a cache: an unwritten one is computed again on the next read
    }
}

std::int64_t catalogue_shape(db::Pool& pool) {
    return pool.fetch_one("SELECT shape FROM catalogue_generation WHERE id = 1").get_int("shape");
}

void forget_kept_lists_but(db::Pool& pool, std::string_view prefix, std::string_view kept, std::int64_t library_id) {
    // substr rather than LIKE: a prefix's own '%' or '_' matches only itself.
    static constexpr std::string_view where =
        "WHERE library_id = ?1 AND substr(name, 1, length(?2)) = ?2 AND name <> ?3";
    try {
        // Looked for first: a write that finds nothing would still wait for
        // an import's lock.
        if (pool.fetch_all("SELECT 1 FROM kept_library_lists " + std::string(where) + " LIMIT 1",
                           db::params(library_id, prefix, kept))
                .empty())
            return;
        pool.execute("DELETE FROM kept_library_lists " + std::string(where), db::params(library_id, prefix, kept));
    } catch (const db::DatabaseError&) {
        // only room: the rows go on the next change of stamp
    }
}

void forget_kept_lists_beyond(db::Pool& pool, std::string_view prefix, std::size_t keep, std::int64_t library_id) {
    static constexpr std::string_view where =
        "WHERE library_id = ?1 AND substr(name, 1, length(?2)) = ?2 AND rowid NOT IN (\n"
        "  SELECT k.rowid FROM kept_library_lists k JOIN catalogue_generation g ON g.id = 1 AND k.generation = g.shape\n"
        "  WHERE k.library_id = ?1 AND substr(k.name, 1, length(?2)) = ?2 ORDER BY k.rowid DESC LIMIT ?3)";
    const auto values = db::params(library_id, prefix, static_cast<std::int64_t>(keep));
    try {
        if (pool.fetch_all("SELECT 1 FROM kept_library_lists " + std::string(where) + " LIMIT 1", values).empty()) return;
        pool.execute("DELETE FROM kept_library_lists " + std::string(where), values);
    } catch (const db::DatabaseError&) {
        // only room: the rows go next time
    }
}

}  // namespace tavrelo::repository::library
