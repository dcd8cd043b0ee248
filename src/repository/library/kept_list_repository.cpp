#include "repository/library/kept_list_repository.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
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
    std::map<KeptMakingKey, std::shared_future<KeptText>> under_way;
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

// The texts last read or made, one per list of each pool, beside the
// identity of the row they are the text of. A pool is known by its weak
// handle, which no later pool can share.
struct HeldKey {
    std::weak_ptr<db::Pool> pool;
    std::string name;
    std::int64_t library_id;
    KeptUntil until;
    bool operator<(const HeldKey& o) const {
        if (pool.owner_before(o.pool)) return true;
        if (o.pool.owner_before(pool)) return false;
        return std::tie(name, library_id, until) < std::tie(o.name, o.library_id, o.until);
    }
};

struct HeldText {
    std::int64_t generation = 0;
    std::int64_t rowid = 0;
    KeptText text;
    std::uint64_t used = 0;  // the order of use, for the bound
    std::shared_future<KeptForm> form;  // kept_text_form's, once asked for
};

struct HeldTexts {
    std::mutex mutex;
    std::map<HeldKey, HeldText> texts;
    std::size_t bytes = 0;
    std::uint64_t uses = 0;
};

HeldTexts& held_texts() {
    static HeldTexts held;
    return held;
}

KeptText held_text(const HeldKey& key, std::int64_t generation, std::int64_t rowid) {
    auto& held = held_texts();
    std::lock_guard lock(held.mutex);
    const auto it = held.texts.find(key);
    if (it == held.texts.end() || it->second.generation != generation || it->second.rowid != rowid) return nullptr;
    it->second.used = ++held.uses;
    return it->second.text;
}

void hold_text(HeldKey key, std::int64_t generation, std::int64_t rowid, KeptText text) {
    auto& held = held_texts();
    std::lock_guard lock(held.mutex);
    const auto drop = [&](std::map<HeldKey, HeldText>::iterator it) {
        held.bytes -= it->second.text->size();
        return held.texts.erase(it);
    };
    if (auto it = held.texts.find(key); it != held.texts.end()) drop(it);
    for (auto it = held.texts.begin(); it != held.texts.end();) it = it->first.pool.expired() ? drop(it) : std::next(it);
    if (text->size() > kKeptTextsHeldBytes) return;
    while (held.bytes + text->size() > kKeptTextsHeldBytes) {
        auto oldest = std::min_element(held.texts.begin(), held.texts.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        drop(oldest);
    }
    held.bytes += text->size();
    held.texts.emplace(std::move(key), HeldText{generation, rowid, std::move(text), ++held.uses, {}});
}

// The catalogue's count and the text kept for it, if any. The row's two
// numbers are read first: the text held in memory for that row is the
// answer as it stands; otherwise the text is copied once, from SQLite's own
// buffer, and held for the next call.
struct KeptState {
    std::int64_t generation = 0;
    KeptText answer;
};

KeptState read_kept_state(db::Pool& pool, const std::string& reading, const HeldKey& key) {
    KeptState state;
    bool found = false;
    std::optional<std::int64_t> rowid;
    auto conn = pool.acquire();
    conn->for_each_view(reading, db::params(key.name, key.library_id), [&](const db::RowView& row) {
        found = true;
        state.generation = row.integer(0).value_or(0);
        rowid = row.integer(1);
        return false;
    });
    if (!found) throw db::DatabaseError(std::string(db::kRowNotFound));
    if (!rowid) return state;
    if ((state.answer = held_text(key, state.generation, *rowid))) return state;
    conn->for_each_view("SELECT answer FROM kept_library_lists WHERE rowid = ?1 AND generation = ?2",
                        db::params(*rowid, state.generation), [&](const db::RowView& row) {
                            if (row.storage(0) == db::StorageClass::Text)
                                state.answer = std::make_shared<const std::string>(row.text(0));
                            return false;
                        });
    if (state.answer) hold_text(key, state.generation, *rowid, state.answer);
    return state;
}

}  // namespace

void set_kept_making_hook(std::function<void(KeptMakingStep, std::string_view)> hook) {
    auto& makings = kept_makings();
    std::lock_guard lock(makings.mutex);
    makings.hook = std::move(hook);
}

KeptText kept_library_text(db::Pool& pool, std::string_view name, std::int64_t library_id, KeptUntil until,
                           const std::function<std::string()>& make) {
    // The generation is read before the list is made: a change made
    // meanwhile leaves the kept text behind it, to be made again next time.
    static const std::string read[2] = {
        "SELECT g.n AS generation, k.rowid AS kept\n"
        "FROM catalogue_generation g\n"
        "LEFT JOIN kept_library_lists k ON k.name = ?1 AND k.library_id = ?2 AND k.generation = g.n\n"
        "WHERE g.id = 1",
        "SELECT g.shape AS generation, k.rowid AS kept\n"
        "FROM catalogue_generation g\n"
        "LEFT JOIN kept_library_lists k ON k.name = ?1 AND k.library_id = ?2 AND k.generation = g.shape\n"
        "WHERE g.id = 1"};
    const std::string& reading = read[until == KeptUntil::shape_change];
    const HeldKey held{pool.weak_from_this(), std::string(name), library_id, until};
    KeptState state = read_kept_state(pool, reading, held);
    if (state.answer) return std::move(state.answer);
    // A call read on the window's thread answers only a current kept text:
    // making the list (or waiting for its making) goes to the blocking pool.
    db::decline_if_reading_locally();
    const std::int64_t generation = state.generation;
    return make_kept_once(
        pool, name, library_id, until, generation,
        [&]() -> KeptMade {
            // A making that ended between the read above and the look-up has
            // kept its text by now.
            KeptState again = read_kept_state(pool, reading, held);
            if (again.answer && again.generation == generation) return {std::move(again.answer), false};
            note_kept_making(KeptMakingStep::making, name);
            return {std::make_shared<const std::string>(make()), true};
        },
        [&](const KeptText& answer) {
            const std::optional<std::int64_t> rowid =
                write_kept(pool, until, generation,
                           // A replaced row takes a new rowid: the rowids give the order
                           // the answers were made in (forget_kept_lists_beyond).
                           "INSERT OR REPLACE INTO kept_library_lists (name, library_id, generation, answer)\n"
                           "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM library WHERE id = ?2)\n"
                           "RETURNING rowid",
                           db::params(name, library_id, generation, *answer));
            if (rowid) hold_text(held, generation, *rowid, answer);
        });
}

KeptText make_kept_once(const db::Pool& pool, std::string_view name, std::int64_t library_id, KeptUntil until,
                        std::int64_t generation, const std::function<KeptMade()>& make,
                        const std::function<void(const KeptText&)>& keep) {
    auto& makings = kept_makings();
    KeptMakingKey key{&pool, std::string(name), library_id, until, generation};
    std::promise<KeptText> making;
    {
        std::unique_lock lock(makings.mutex);
        if (auto it = makings.under_way.find(key); it != makings.under_way.end()) {
            std::shared_future<KeptText> answer = it->second;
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
    KeptMade made;
    try {
        made = make();
    } catch (...) {
        making.set_exception(std::current_exception());
        throw;
    }
    // The waiters go on before the text is written; a call that comes
    // meanwhile still finds the making and its answer.
    making.set_value(made.text);
    if (made.fresh) keep(made.text);
    return std::move(made.text);
}

void note_kept_making(KeptMakingStep step, std::string_view name) {
    if (auto hook = kept_making_hook()) hook(step, name);
}

std::string kept_library_list(db::Pool& pool, std::string_view name, std::int64_t library_id, KeptUntil until,
                              const std::function<std::string()>& make) {
    return *kept_library_text(pool, name, library_id, until, make);
}

std::size_t kept_texts_held_bytes() {
    auto& held = held_texts();
    std::lock_guard lock(held.mutex);
    return held.bytes;
}

std::optional<std::int64_t> write_kept(db::Pool& pool, KeptUntil until, std::int64_t generation,
                                       std::string_view upsert, const std::vector<db::Value>& values) {
    try {
        static const std::string now[2] = {"SELECT n FROM catalogue_generation WHERE id = 1",
                                           "SELECT shape AS n FROM catalogue_generation WHERE id = 1"};
        if (pool.fetch_one(now[until == KeptUntil::shape_change]).get_int("n") != generation) return std::nullopt;
        const std::optional<db::Row> written = pool.fetch_optional(upsert, values);
        if (!written) return std::nullopt;
        return written->get_int("rowid");
    } catch (const db::DatabaseError&) {
        // a kept list is only a cache: an unwritten one is computed again on the next read
        return std::nullopt;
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

KeptForm kept_text_form(const KeptText& text, const std::function<KeptForm()>& make) {
    auto& held = held_texts();
    const auto entry_of = [&] {
        return std::find_if(held.texts.begin(), held.texts.end(),
                            [&](const auto& entry) { return entry.second.text == text; });
    };
    std::promise<KeptForm> making;
    {
        std::unique_lock lock(held.mutex);
        const auto it = entry_of();
        if (it != held.texts.end() && it->second.form.valid() &&
            it->second.form.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            std::shared_future<KeptForm> form = it->second.form;
            lock.unlock();
            return form.get();
        }
        // Making the form, or waiting for its making, is no read of the
        // window's thread.
        lock.unlock();
        db::decline_if_reading_locally();
        lock.lock();
        const auto again = entry_of();
        if (again == held.texts.end()) {
            lock.unlock();
            return make();  // a text too large to hold: its form is not held either
        }
        if (again->second.form.valid()) {
            std::shared_future<KeptForm> form = again->second.form;
            lock.unlock();
            return form.get();  // the maker's failure is this call's too
        }
        again->second.form = making.get_future().share();
    }
    try {
        KeptForm form = make();
        making.set_value(form);
        return form;
    } catch (...) {
        making.set_exception(std::current_exception());
        // The next call makes it again.
        std::lock_guard lock(held.mutex);
        if (const auto it = entry_of(); it != held.texts.end()) it->second.form = {};
        throw;
    }
}

}  // namespace tavrelo::repository::library
