#include "repository/library/kept_list_repository.hpp"

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "helper/database/local_read.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// The makings under way, by pool, name, library, count and generation: the
// others asking for the same list wait for the first's answer.
struct KeptMakingKey {
    const db::Pool* pool;
    std::string name;
    std::int64_t library_id;
    KeptUntil until;
    std::int64_t generation;
    bool operator<(const KeptMakingKey& o) const {
        return std::tie(pool, name, library_id, until, generation) <
               std::tie(o.pool, o.name, o.library_id, o.until, o.generation);
    }
};

struct KeptMakings {
    std::mutex mutex;
    std::map<KeptMakingKey, std::shared_future<std::string>> under_way;
    std::function<void(KeptMakingStep, std::string_view)> hook;
};

KeptMakings& kept_makings() {
    static KeptMakings makings;
    return makings;
}

std::function<void(KeptMakingStep, std::string_view)> kept_making_hook() {
    auto& makings = kept_makings();
    std::lock_guard lock(makings.mutex);
    return makings.hook;
}

// The catalogue's count and the text kept for it, if any. The text is
// copied once, from SQLite's own buffer into the answer: the album grid's
// list is megabytes, and each further copy of it costs as much as the read.
struct KeptState {
    std::int64_t generation = 0;
    std::optional<std::string> answer;
};

KeptState read_kept_state(db::Pool& pool, const std::string& reading, std::string_view name, std::int64_t library_id) {
    KeptState state;
    bool found = false;
    auto conn = pool.acquire();
    conn->for_each_view(reading, db::params(name, library_id), [&](const db::RowView& row) {
        found = true;
        state.generation = row.integer(0).value_or(0);
        if (row.storage(1) == db::StorageClass::Text) state.answer.emplace(row.text(1));
        return false;
    });
    if (!found) throw db::DatabaseError(std::string(db::kRowNotFound));
    return state;
}

}  // namespace

void set_kept_making_hook(std::function<void(KeptMakingStep, std::string_view)> hook) {
    auto& makings = kept_makings();
    std::lock_guard lock(makings.mutex);
    makings.hook = std::move(hook);
}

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
    const std::string& reading = read[until == KeptUntil::shape_change];
    KeptState state = read_kept_state(pool, reading, name, library_id);
    if (state.answer) return std::move(*state.answer);
    // A call read on the window's thread answers only a current kept text:
    // making the list (or waiting for its making) goes to the blocking pool.
    db::decline_if_reading_locally();
    const std::int64_t generation = state.generation;

    auto& makings = kept_makings();
    KeptMakingKey key{&pool, std::string(name), library_id, until, generation};
    std::promise<std::string> making;
    {
        std::unique_lock lock(makings.mutex);
        if (auto it = makings.under_way.find(key); it != makings.under_way.end()) {
            std::shared_future<std::string> answer = it->second;
            auto hook = makings.hook;
            lock.unlock();
            if (hook) hook(KeptMakingStep::joining, name);
            return answer.get();  // the maker's failure is this call's too
        }
        makings.under_way.emplace(key, making.get_future().share());
    }
    // Whatever happens, the waiters get an answer and the next call finds no
    // making under way.
    struct Done {
        KeptMakings& makings;
        const KeptMakingKey& key;
        ~Done() {
            std::lock_guard lock(makings.mutex);
            makings.under_way.erase(key);
        }
    } done{makings, key};
    std::string answer;
    try {
        // A making that ended between the read above and the look-up has
        // kept its text by now.
        KeptState again = read_kept_state(pool, reading, name, library_id);
        if (again.answer && again.generation == generation) {
            making.set_value(*again.answer);
            return std::move(*again.answer);
        }
        if (auto hook = kept_making_hook()) hook(KeptMakingStep::making, name);
        answer = make();
    } catch (...) {
        making.set_exception(std::current_exception());
        throw;
    }
    // The waiters go on before the text is written; a call that comes
    // meanwhile still finds the making and its answer.
    making.set_value(answer);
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

std::int64_t catalogue_generation(db::Pool& pool) {
    return pool.fetch_one("SELECT n FROM catalogue_generation WHERE id = 1").get_int("n");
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
