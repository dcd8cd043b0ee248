#include "helper/database/sqlite.hpp"
#include "helper/database/wal_write_batching.hpp"
#include "helper/database/connection_hooks.hpp"
#include "helper/database/integer_rows.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/transaction_state.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "helper/log/log.hpp"

namespace tavrelo::helper::database {

namespace {
constexpr std::string_view kTarget = "tavrelo_lib::helper::database::sqlite";

std::string storage_name(StorageClass c) {
    switch (c) {
        case StorageClass::Integer: return "INTEGER";
        case StorageClass::Real: return "REAL";
        case StorageClass::Text: return "TEXT";
        case StorageClass::Blob: return "BLOB";
        case StorageClass::Null: return "NULL";
    }
    return "?";
}

[[noreturn]] void wrong_class(const Column& c, std::string_view wanted) {
    throw DatabaseError(decode_error_text(c.name, fmt::format("mismatched types; SQL type {} is not compatible with {}",
                                                              storage_name(c.storage()), wanted)));
}
}  // namespace

std::string decode_error_text(std::string_view column, std::string_view reason) {
    return fmt::format("error occurred while decoding column \"{}\": {}", column, reason);
}

// ---- Row ---------------------------------------------------------------------

// A statement may yield one name twice ("d.*" and then a computed total of
// the same name): the last column of that name is the one read.
const Column* Row::find(std::string_view name) const noexcept {
    for (auto c = columns_.rbegin(); c != columns_.rend(); ++c)
        if (c->name == name) return &*c;
    return nullptr;
}

const Column& Row::at(std::string_view name) const {
    if (const Column* c = find(name)) return *c;
    throw DatabaseError(fmt::format("no column found for name: {}", name));
}

std::int64_t Row::get_int(std::string_view name) const {
    const Column& c = at(name);
    if (auto* v = std::get_if<std::int64_t>(&c.value)) return *v;
    wrong_class(c, "INTEGER");
}
double Row::get_real(std::string_view name) const {
    const Column& c = at(name);
    if (auto* v = std::get_if<double>(&c.value)) return *v;
    wrong_class(c, "REAL");
}
std::string Row::get_text(std::string_view name) const {
    const Column& c = at(name);
    if (auto* v = std::get_if<std::string>(&c.value)) return *v;
    wrong_class(c, "TEXT");
}
Blob Row::get_blob(std::string_view name) const {
    const Column& c = at(name);
    if (auto* v = std::get_if<Blob>(&c.value)) return *v;
    wrong_class(c, "BLOB");
}
std::optional<std::int64_t> Row::get_opt_int(std::string_view name) const {
    if (is_null(name)) return std::nullopt;
    return get_int(name);
}
std::optional<double> Row::get_opt_real(std::string_view name) const {
    if (is_null(name)) return std::nullopt;
    return get_real(name);
}
std::optional<std::string> Row::get_opt_text(std::string_view name) const {
    if (is_null(name)) return std::nullopt;
    return get_text(name);
}

// ---- local reads: the state of this thread's ----------------------------------

namespace {

// A thread's read-only connection on one pool, and the read it is in.
struct LocalReader {
    std::thread::id owner;
    // Held while a read runs on it, and by the pool's close, which closes it.
    std::mutex use;
    std::unique_ptr<Connection> conn;  // none once the pool is closed
    // Only the owner reads or writes these, inside a read.
    std::chrono::steady_clock::time_point deadline;
    bool lent = false;      // a PooledConnection holds it
    bool declined = false;  // the read cannot end here
    // The database's data version last seen, and when it was seen to move.
    std::int64_t data_version = -1;
    std::chrono::steady_clock::time_point moved_at;
};

struct LocalReadNow {
    Pool* pool = nullptr;
    LocalReader* reader = nullptr;
    // The thread's quiet time on that pool (its permission's).
    std::chrono::milliseconds quiet{0};
};

// The local read this thread is inside, if any: a fact of the thread's
// call under way (the pool's acquire looks at it), set and cleared by
// `read_locally` around its body.
thread_local LocalReadNow local_read_now;

// A thread's permission to read locally on one pool (allow_local_reads).
struct LocalReadPermit {
    std::thread::id thread;
    std::chrono::microseconds budget;
    std::chrono::milliseconds quiet;
};

// Marks this thread's local read declined when `conn` is its reader: an
// error of SQLite there (a lock, an interruption, a refused write) is
// answered by the pool's connections instead.
void decline_on_reader(const Connection* conn) noexcept {
    if (local_read_now.reader != nullptr && local_read_now.reader->conn.get() == conn)
        local_read_now.reader->declined = true;
}

}  // namespace

// ---- Connection ----------------------------------------------------------------

// LRU cache of prepared statements keyed by their SQL text.
struct Connection::Cache {
    std::list<std::pair<std::string, sqlite3_stmt*>> order;  // most recent first
    std::unordered_map<std::string_view, decltype(order)::iterator> index;
    ~Cache() {
        if (!order.empty()) detail::note_statement_finalized();
        for (auto& [sql, st] : order) sqlite3_finalize(st);
    }
};

Connection::Connection(sqlite3* db, std::size_t cache)
    : db_(db), cache_capacity_(cache), cache_(std::make_unique<Cache>()), created_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
    cache_.reset();
    sqlite3_close_v2(db_);
}

void Connection::fail(int rc) const {
    decline_on_reader(this);
    const char* msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    throw DatabaseError(fmt::format("error returned from database: ({}) {}", code, msg ? msg : "?"), code);
}

namespace {

// The SQL functions the program's modules define (added at their start,
// see connection_hooks.hpp): a fact of the program, the same for every
// pool, never removed.
std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}

std::vector<ConnectionHook>& hooks_list() {
    static std::vector<ConnectionHook> hooks;
    return hooks;
}

// A copy, so that a hook added meanwhile never invalidates the loop.
std::vector<ConnectionHook> connection_hooks() {
    std::lock_guard lock(hooks_mutex());
    return hooks_list();
}

}  // namespace

void add_connection_hook(ConnectionHook hook) {
    std::lock_guard lock(hooks_mutex());
    auto& hooks = hooks_list();
    if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

namespace {

}  // namespace

// When a connection of the pool last found a lock taken and waited for it
// (steady clock, in nanoseconds): a long writer looks at it between its
// transactions. And the connections inside a wait for a lock now, each
// counted from its first try until the statement that waited returns
// (stepped_since_lock_wait), so that a waiter whose thread wakes late for
// its next try is still seen: its timestamp alone would look quiet then.
struct detail::LockWaiters {
    std::atomic<std::int64_t> last_busy_wait_ns{0};
    std::atomic<int> now{0};
};

namespace {

// The 5 s busy timeout, waited in short steps. SQLite's own timeout sleeps
// 1, 2, 5 … 25, 50, then 100 ms between tries, so a writer that met one
// long import batch could still sleep through the 50 ms after it; here a
// waiter tries again at most 2 ms after the lock is free.
constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr std::chrono::microseconds kBusyStep{2000};

std::int64_t busy_clock_ns(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The count of lock waiters this thread is in now, if any: from its first
// try until the statement that waited returns (stepped_since_lock_wait). A
// fact of the thread's statement under way; it keeps the count alive.
thread_local std::shared_ptr<detail::LockWaiters> this_thread_waits_on;

// `arg`: the waiting connection's lock_waiters_, alive while it waits.
int wait_while_busy(void* arg, int attempt) {
    thread_local std::chrono::steady_clock::time_point since;
    const auto& waiters = *static_cast<const std::shared_ptr<detail::LockWaiters>*>(arg);
    const auto now = std::chrono::steady_clock::now();
    waiters->last_busy_wait_ns.store(busy_clock_ns(now), std::memory_order_relaxed);
    if (this_thread_waits_on != waiters) {
        if (this_thread_waits_on) this_thread_waits_on->now.fetch_sub(1, std::memory_order_relaxed);
        this_thread_waits_on = waiters;
        waiters->now.fetch_add(1, std::memory_order_relaxed);
    }
    if (attempt == 0) since = now;
    if (now - since >= kBusyTimeout) return 0;
    // The first tries come sooner: most locks are a single short statement's.
    std::this_thread::sleep_for(attempt < 4 ? std::chrono::microseconds(250 << attempt) : kBusyStep);
    return 1;
}

bool waiter_seen(const detail::LockWaiters& waiters) noexcept {
    // A waiter tries again at least every kBusyStep: one step and a margin
    // without a try means it has its lock or has given up. A counted waiter
    // is believed for longer, since its thread may simply wake late; the
    // bound keeps a count that a path never ended from holding writers back.
    constexpr auto quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(kBusyStep).count() + 500'000;
    constexpr std::int64_t counted_quiet = 200'000'000;
    const std::int64_t since = busy_clock_ns(std::chrono::steady_clock::now()) -
                               waiters.last_busy_wait_ns.load(std::memory_order_relaxed);
    return since <= quiet || (since <= counted_quiet && waiters.now.load(std::memory_order_relaxed) > 0);
}

void give_way(const detail::LockWaiters& waiters, std::chrono::milliseconds at_most) {
    const auto start = std::chrono::steady_clock::now();
    while (waiter_seen(waiters) && std::chrono::steady_clock::now() - start < at_most)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

void stepped_since_lock_wait() noexcept {
    if (!this_thread_waits_on) return;
    this_thread_waits_on->now.fetch_sub(1, std::memory_order_relaxed);
    this_thread_waits_on.reset();
}

int step_counted(sqlite3_stmt* st) noexcept {
    const int rc = sqlite3_step(st);
    stepped_since_lock_wait();
    detail::after_statement();
    return rc;
}

bool lock_waiter_seen(const Connection& conn) noexcept { return waiter_seen(*conn.lock_waiters()); }
bool lock_waiter_seen(const Pool& pool) noexcept { return waiter_seen(*pool.lock_waiters()); }

void give_way_to_lock_waiters(const Connection& conn, std::chrono::milliseconds at_most) {
    give_way(*conn.lock_waiters(), at_most);
}
void give_way_to_lock_waiters(const Pool& pool, std::chrono::milliseconds at_most) {
    give_way(*pool.lock_waiters(), at_most);
}

namespace {
// SQLite's configuration is the process's (sqlite3_config, before its
// first open): a fact of the program that a tool sets before any pool.
std::atomic<bool> sqlite_memory_statistics_kept{false};
}  // namespace

void keep_sqlite_memory_statistics() noexcept { sqlite_memory_statistics_kept.store(true); }

std::unique_ptr<Connection> Connection::open(const std::string& path, bool create, std::size_t statement_cache,
                                             std::shared_ptr<detail::CommitWatchRegistry> watches,
                                             std::shared_ptr<detail::LockWaiters> waiters) {
    // Before SQLite starts (its first open); later it refuses, which
    // only leaves the count on.
    static const bool memory_count_set = [] {
        if (!sqlite_memory_statistics_kept.load()) sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)memory_count_set;
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, batched_wal_vfs_name());
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw DatabaseError(fmt::format("error returned from database: ({}) {}", code, msg), code);
    }
    sqlite3_extended_result_codes(db, 1);
    std::unique_ptr<Connection> conn(new Connection(db, statement_cache));
    conn->commit_note_ = detail::watch_connection(db, std::move(watches));
    conn->lock_waiters_ = waiters ? std::move(waiters) : std::make_shared<detail::LockWaiters>();
    sqlite3_busy_handler(db, &wait_while_busy, &conn->lock_waiters_);
    if (const int registered = register_integer_rows(db); registered != SQLITE_OK)
        throw DatabaseError(fmt::format("error returned from database: ({}) {}", registered, sqlite3_errstr(registered)),
                            registered);
    // journal_mode first: it is the first statement that reads the file,
    // so a file that is not a database fails here.
    conn->execute_script(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -64000; "
        "PRAGMA temp_store = MEMORY; PRAGMA foreign_keys = ON;");
    for (ConnectionHook hook : connection_hooks()) hook(*conn);
    return conn;
}

ScopedPageCache::ScopedPageCache(Connection& conn, std::int64_t kib) noexcept : conn_(conn) {
    try {
        const std::int64_t own = conn.fetch_one("PRAGMA cache_size").get_int("cache_size");
        // Negative sizes are KiB, positive ones pages of the file.
        if (own < -kib || own > 0) {
            conn.execute_script("PRAGMA cache_size = " + std::to_string(-kib));
            own_ = own;
        }
    } catch (...) {
        // the connection keeps SQLite's default cache size
        own_ = 0;
    }
}

ScopedPageCache::~ScopedPageCache() {
    if (own_ == 0) return;
    try {
        conn_.execute_script("PRAGMA cache_size = " + std::to_string(own_));
    } catch (...) {
        // Only the connection's speed depends on it.
    }
}

ScopedAutoCheckpoint::ScopedAutoCheckpoint(Connection& conn, std::int64_t pages) noexcept : conn_(conn) {
    try {
        const std::int64_t own = conn.fetch_one("PRAGMA wal_autocheckpoint").get_int("wal_autocheckpoint");
        if (own > 0 && (pages == 0 || own < pages)) {
            conn.execute_script("PRAGMA wal_autocheckpoint = " + std::to_string(pages));
            own_ = own;
        }
    } catch (...) {
        own_ = 0;
    }
}

ScopedAutoCheckpoint::~ScopedAutoCheckpoint() {
    if (own_ == 0) return;
    try {
        conn_.execute_script("PRAGMA wal_autocheckpoint = " + std::to_string(own_));
    } catch (...) {
        // Only how often the log is copied depends on it.
    }
}

bool set_triggers_enabled(Connection& conn, bool on) noexcept {
    int now = -1;
    if (sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, &now) != SQLITE_OK) return false;
    return now == (on ? 1 : 0);
}

ScopedSorterThreads::ScopedSorterThreads(Connection& conn, std::int64_t threads) noexcept : conn_(conn) {
    try {
        const std::int64_t own = conn.fetch_one("PRAGMA threads").get_int("threads");
        conn.execute_script("PRAGMA threads = " + std::to_string(threads));
        own_ = own;
    } catch (...) {
        own_ = -1;
    }
}

ScopedSorterThreads::~ScopedSorterThreads() {
    if (own_ < 0) return;
    try {
        conn_.execute_script("PRAGMA threads = " + std::to_string(own_));
    } catch (...) {
        // Only the speed of this connection's sorts depends on it.
    }
}

std::int64_t checkpoint_passive(Connection& conn) {
    return conn.fetch_one("PRAGMA wal_checkpoint(PASSIVE)").get_int("log");
}

bool Connection::ping() noexcept {
    // Every acquisition pings: a cached statement spares compiling
    // "SELECT 1" each time, which cost as much as a short query itself.
    try {
        sqlite3_stmt* st = prepare_cached("SELECT 1");
        const int rc = step_counted(st);
        sqlite3_reset(st);
        return rc == SQLITE_ROW;
    } catch (...) {
        return false;  // not even "SELECT 1" compiles: the connection is unusable
    }
}

void Connection::execute_script(std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    stepped_since_lock_wait();
    detail::after_statement();
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        decline_on_reader(this);
        int code = sqlite3_extended_errcode(db_);
        throw DatabaseError(fmt::format("error returned from database: ({}) {}", code, msg), code);
    }
}

sqlite3_stmt* Connection::prepare_cached(std::string_view sql) {
    if (auto it = cache_->index.find(sql); it != cache_->index.end()) {
        cache_->order.splice(cache_->order.begin(), cache_->order, it->second);
        sqlite3_stmt* st = it->second->second;
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return st;
    }
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
    if (rc != SQLITE_OK) fail(rc);
    if (!st) throw DatabaseError("empty statement");
    // SQLite prepares the first statement only and hands back the rest: a
    // second statement would be dropped without a word.
    const char* end = sql.data() + sql.size();
    const char* rest = tail ? tail : end;
    while (rest < end && (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r')) ++rest;
    if (rest < end) {
        sqlite3_finalize(st);
        throw DatabaseError(fmt::format("statement text holds more than one statement: \"{}\" follows the first",
                                        std::string_view(rest, static_cast<std::size_t>(end - rest))));
    }
    if (cache_capacity_ == 0) {
        // No cache: keep exactly one statement alive, the current one.
        if (!cache_->order.empty()) detail::note_statement_finalized();
        for (auto& [s, old] : cache_->order) sqlite3_finalize(old);
        cache_->order.clear();
        cache_->index.clear();
    }
    cache_->order.emplace_front(std::string(sql), st);
    cache_->index.emplace(cache_->order.front().first, cache_->order.begin());
    while (cache_->order.size() > std::max<std::size_t>(cache_capacity_, 1)) {
        auto& last = cache_->order.back();
        cache_->index.erase(last.first);
        detail::note_statement_finalized();
        sqlite3_finalize(last.second);
        cache_->order.pop_back();
    }
    return st;
}

// Texts and blobs are bound in place (SQLITE_STATIC), not copied: each
// caller binds, steps and resets the statement (ResetGuard clears its
// bindings) while `params` is alive. The copies were a malloc and a memcpy
// for each text of each write.
void Connection::bind_all(sqlite3_stmt* st, const std::vector<Value>& params) {
    int expected = sqlite3_bind_parameter_count(st);
    if (expected != static_cast<int>(params.size()))
        throw DatabaseError(fmt::format("expected {} parameters, got {}", expected, params.size()));
    for (int i = 0; i < expected; ++i) {
        const Value& v = params[static_cast<std::size_t>(i)];
        int rc = SQLITE_OK;
        switch (v.index()) {
            case 0: rc = sqlite3_bind_null(st, i + 1); break;
            case 1: rc = sqlite3_bind_int64(st, i + 1, std::get<std::int64_t>(v)); break;
            case 2: rc = sqlite3_bind_double(st, i + 1, std::get<double>(v)); break;
            case 3: {
                const auto& s = std::get<std::string>(v);
                rc = sqlite3_bind_text64(st, i + 1, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
                break;
            }
            case 4: {
                const auto& b = std::get<Blob>(v);
                rc = sqlite3_bind_blob64(st, i + 1, b.data(), b.size(), SQLITE_STATIC);
                break;
            }
        }
        if (rc != SQLITE_OK) fail(rc);
    }
}

namespace {
Row read_row(const RowView& view) {
    const int n = view.column_count();
    std::vector<Column> cols;
    cols.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) cols.push_back(view.column(i));
    return Row(std::move(cols));
}

// Resets the statement on every exit, so a cached statement never keeps a
// read transaction open. A write left before its end commits at the reset.
struct ResetGuard {
    sqlite3_stmt* st;
    ~ResetGuard() {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        detail::after_statement();
    }
};
}  // namespace

void Connection::for_each(std::string_view sql, const std::vector<Value>& params,
                          const std::function<bool(const Row&)>& on_row) {
    for_each_view(sql, params, [&](const RowView& row) { return on_row(read_row(row)); });
}

void Connection::for_each_view(std::string_view sql, const std::vector<Value>& params,
                               const std::function<bool(const RowView&)>& on_row) {
    sqlite3_stmt* st = prepare_cached(sql);
    ResetGuard guard{st};
    bind_all(st, params);
    for (;;) {
        int rc = step_counted(st);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) fail(rc);
        if (!on_row(RowView(st))) return;
    }
}

std::int64_t Connection::execute(std::string_view sql, const std::vector<Value>& params) {
    sqlite3_stmt* st = prepare_cached(sql);
    ResetGuard guard{st};
    bind_all(st, params);
    for (;;) {
        int rc = step_counted(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(rc);
    }
    return sqlite3_changes64(db_);
}

std::vector<Row> Connection::fetch_all(std::string_view sql, const std::vector<Value>& params) {
    // Each row moved in, not copied through for_each's callback.
    std::vector<Row> rows;
    for_each_view(sql, params, [&](const RowView& row) {
        rows.push_back(read_row(row));
        return true;
    });
    return rows;
}

std::optional<Row> Connection::fetch_optional(std::string_view sql, const std::vector<Value>& params) {
    // The row is moved out, not copied through for_each's callback: one-row
    // reads (a setting, a record by id) are the hottest path of the layer.
    sqlite3_stmt* st = prepare_cached(sql);
    ResetGuard guard{st};
    bind_all(st, params);
    const int rc = step_counted(st);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) fail(rc);
    return read_row(RowView(st));
}

Row Connection::fetch_one(std::string_view sql, const std::vector<Value>& params) {
    auto row = fetch_optional(sql, params);
    if (!row) throw DatabaseError(std::string(kRowNotFound));
    return std::move(*row);
}

std::int64_t Connection::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

// ---- Pool ----------------------------------------------------------------------

struct Pool::Impl {
    PoolOptions options;
    mutable std::mutex mutex;
    std::condition_variable cv;
    struct Idle {
        std::unique_ptr<Connection> conn;
        std::chrono::steady_clock::time_point since;
        // Its last call failed: it is tried before it is lent again.
        bool suspect = false;
    };
    std::deque<Idle> idle;
    std::size_t borrowed = 0;
    std::size_t opening = 0;
    std::deque<std::uint64_t> waiters;  // arrival order
    std::uint64_t next_ticket = 0;
    bool closed = false;
    // The threads' own readers (local_read.hpp), one per thread at most.
    std::vector<std::shared_ptr<LocalReader>> readers;
    // The commit watches of the pool's connections.
    const std::shared_ptr<detail::CommitWatchRegistry> commit_watches = detail::make_commit_watches();
    // Its connections waiting for a lock now.
    const std::shared_ptr<detail::LockWaiters> lock_waiters = std::make_shared<detail::LockWaiters>();
    // A test's hook, run inside each local read (local_read.hpp).
    std::function<void()> local_read_hook;
    // The threads allowed to read locally, under a lock of their own: the
    // window's thread looks at it for each call, and the pool's lock is
    // the one an import's connections take and give back all along.
    mutable std::mutex permits_mutex;
    std::vector<LocalReadPermit> permits;

    std::optional<LocalReadPermit> permit_of(std::thread::id thread) const {
        std::lock_guard lock(permits_mutex);
        for (const auto& p : permits)
            if (p.thread == thread) return p;
        return std::nullopt;
    }

    std::size_t total() const { return idle.size() + borrowed + opening; }
};

Pool::Pool(PoolOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Pool::~Pool() = default;

std::shared_ptr<Pool> Pool::open(PoolOptions options) {
    std::shared_ptr<Pool> pool(new Pool(std::move(options)));
    // Check one connection now, so an unusable file fails at start-up.
    { auto c = pool->acquire(); }
    return pool;
}

const std::string& Pool::path() const noexcept { return impl_->options.path; }
std::size_t Pool::max_connections() const noexcept { return impl_->options.max_connections; }
const std::shared_ptr<detail::CommitWatchRegistry>& Pool::commit_watches() const noexcept {
    return impl_->commit_watches;
}
const std::shared_ptr<detail::LockWaiters>& Pool::lock_waiters() const noexcept { return impl_->lock_waiters; }

bool Pool::is_closed() const noexcept {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

std::size_t Pool::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->idle.size() + impl_->borrowed;
}

std::size_t Pool::waiting() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->waiters.size();
}

PooledConnection Pool::acquire() {
    if (local_read_now.pool == this) {
        // Inside a local read: its reader, one connection at a time (a
        // second would come from the pool, which may wait), and none once
        // the budget is spent (a statement running then is interrupted).
        LocalReader& reader = *local_read_now.reader;
        if (reader.lent || std::chrono::steady_clock::now() >= reader.deadline) {
            reader.declined = true;
            throw LocalReadDeclined{};
        }
        reader.lent = true;
        return PooledConnection(*reader.conn, reader.lent);
    }
    auto& m = *impl_;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + m.options.acquire_timeout;
    std::unique_lock lock(m.mutex);
    if (m.closed) throw DatabaseError(std::string(kPoolClosed));
    const std::uint64_t ticket = m.next_ticket++;
    m.waiters.push_back(ticket);
    auto leave_queue = [&] {
        for (auto it = m.waiters.begin(); it != m.waiters.end(); ++it)
            if (*it == ticket) {
                m.waiters.erase(it);
                break;
            }
        m.cv.notify_all();
    };
    for (;;) {
        if (m.closed) {
            leave_queue();
            throw DatabaseError(std::string(kPoolClosed));
        }
        const bool my_turn = !m.waiters.empty() && m.waiters.front() == ticket;
        if (my_turn) {
            // Reuse an idle connection that is still healthy and young enough.
            while (!m.idle.empty()) {
                Impl::Idle item = std::move(m.idle.front());
                m.idle.pop_front();
                const auto now = std::chrono::steady_clock::now();
                const bool too_old = now - item.conn->created_at() > m.options.max_lifetime;
                const bool idle_long = now - item.since > m.options.idle_timeout;
                // A connection handed back a moment ago with its last call
                // answered is not tried again: the try is a read transaction
                // of its own (file locks included), run under the pool's
                // lock that every other acquisition waits on, for each
                // one-row look-up of a scrolling page.
                const bool tried = item.suspect || now - item.since > m.options.untried_reuse;
                if (too_old || idle_long || (tried && !item.conn->ping())) continue;  // closed by the unique_ptr
                m.waiters.pop_front();
                ++m.borrowed;
                m.cv.notify_all();
                lock.unlock();
                if (std::chrono::steady_clock::now() - started > m.options.slow_acquire_warning)
                    LOG_WARN(kTarget, "acquisition d'une connexion lente : {} ms",
                             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
                return PooledConnection(shared_from_this(), std::move(item.conn));
            }
            if (m.total() < m.options.max_connections) {
                m.waiters.pop_front();
                ++m.opening;
                m.cv.notify_all();
                lock.unlock();
                std::unique_ptr<Connection> conn;
                try {
                    conn = Connection::open(m.options.path, m.options.create, m.options.statement_cache, m.commit_watches,
                                           m.lock_waiters);
                } catch (...) {
                    std::lock_guard relock(m.mutex);
                    --m.opening;
                    m.cv.notify_all();
                    throw;
                }
                std::lock_guard relock(m.mutex);
                --m.opening;
                ++m.borrowed;
                return PooledConnection(shared_from_this(), std::move(conn));
            }
        }
        if (m.cv.wait_until(lock, deadline) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            leave_queue();
            throw DatabaseError("pool timed out while waiting for an open connection");
        }
    }
}

void Pool::release(std::unique_ptr<Connection> conn) noexcept {
    auto& m = *impl_;
    std::unique_lock lock(m.mutex);
    --m.borrowed;
    if (!m.closed && conn) {
        // A connection left inside a transaction (a failed body whose
        // rollback failed) must not be handed to the next caller.
        if (sqlite3_get_autocommit(conn->raw()) != 0) {
            const int last = sqlite3_errcode(conn->raw());
            const bool suspect = last != SQLITE_OK && last != SQLITE_ROW && last != SQLITE_DONE;
            m.idle.push_front({std::move(conn), std::chrono::steady_clock::now(), suspect});
        }
    }
    lock.unlock();
    m.cv.notify_all();
    // `conn`, when not kept, closes here outside the lock.
}

void Pool::release_idle_memory() noexcept {
    std::lock_guard lock(impl_->mutex);
    for (auto& item : impl_->idle) sqlite3_db_release_memory(item.conn->raw());
}

void Pool::close() {
    auto& m = *impl_;
    std::unique_lock lock(m.mutex);
    m.closed = true;
    m.cv.notify_all();
    m.cv.wait(lock, [&] { return m.borrowed == 0 && m.opening == 0; });
    std::deque<Impl::Idle> to_close = std::move(m.idle);
    m.idle.clear();
    std::vector<std::shared_ptr<LocalReader>> readers = std::move(m.readers);
    m.readers.clear();
    lock.unlock();
    to_close.clear();
    // A read running on one ends first (within its thread's budget).
    for (const auto& reader : readers) {
        std::lock_guard use(reader->use);
        reader->conn.reset();
    }
}

std::int64_t Pool::execute(std::string_view sql, const std::vector<Value>& p) { return acquire()->execute(sql, p); }
std::vector<Row> Pool::fetch_all(std::string_view sql, const std::vector<Value>& p) { return acquire()->fetch_all(sql, p); }
Row Pool::fetch_one(std::string_view sql, const std::vector<Value>& p) { return acquire()->fetch_one(sql, p); }
std::optional<Row> Pool::fetch_optional(std::string_view sql, const std::vector<Value>& p) {
    return acquire()->fetch_optional(sql, p);
}

// ---- PooledConnection -------------------------------------------------------------

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)), at_(conn_.get()) {}

PooledConnection::PooledConnection(Connection& reader, bool& lent) noexcept : at_(&reader), lent_(&lent) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)), at_(std::exchange(other.at_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)) {}

PooledConnection::~PooledConnection() {
    if (lent_ != nullptr) *lent_ = false;
    else if (pool_) pool_->release(std::move(conn_));
}

// ---- local reads -------------------------------------------------------------------

namespace {

// How often SQLite looks at the clock while a local read steps (in virtual
// machine instructions: some microseconds).
constexpr int kLocalReadCheckEvery = 1000;

int local_read_past_budget(void* self) {
    auto* reader = static_cast<LocalReader*>(self);
    if (std::chrono::steady_clock::now() < reader->deadline) return 0;
    reader->declined = true;
    return 1;  // SQLITE_INTERRUPT
}

}  // namespace

void allow_local_reads(Pool& pool, std::chrono::microseconds budget, std::chrono::milliseconds quiet) {
    auto& m = *pool.impl_;
    const LocalReadPermit permit{std::this_thread::get_id(), std::max(budget, std::chrono::microseconds{0}), quiet};
    std::lock_guard lock(m.permits_mutex);
    for (auto& p : m.permits)
        if (p.thread == permit.thread) {
            p = permit;
            return;
        }
    m.permits.push_back(permit);
}

void forbid_local_reads(Pool& pool) noexcept {
    auto& m = *pool.impl_;
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(m.permits_mutex);
    std::erase_if(m.permits, [&](const LocalReadPermit& p) { return p.thread == me; });
}

std::chrono::microseconds local_read_budget(const Pool& pool) noexcept {
    const auto permit = pool.impl_->permit_of(std::this_thread::get_id());
    return permit ? permit->budget : std::chrono::microseconds{-1};
}

bool local_reads_allowed(const Pool& pool) noexcept { return local_read_budget(pool).count() >= 0; }

bool reading_locally() noexcept { return local_read_now.reader != nullptr; }

void decline_if_reading_locally() {
    if (local_read_now.reader == nullptr) return;
    local_read_now.reader->declined = true;
    throw LocalReadDeclined{};
}

void decline_if_written_lately() {
    LocalReader* reader = local_read_now.reader;
    if (reader == nullptr) return;
    // Another connection's commit moves it (a read of its own).
    const std::int64_t version = reader->conn->fetch_one("PRAGMA data_version").get_int("data_version");
    const auto now = std::chrono::steady_clock::now();
    if (version != reader->data_version) {
        reader->data_version = version;
        reader->moved_at = now;
    }
    const auto quiet = local_read_now.quiet;
    if (quiet.count() == 0 || now - reader->moved_at >= quiet) return;
    reader->declined = true;
    throw LocalReadDeclined{};
}

void set_local_read_hook(Pool& pool, std::function<void()> hook) {
    auto& m = *pool.impl_;
    std::lock_guard lock(m.mutex);
    m.local_read_hook = std::move(hook);
}

bool read_locally(Pool& pool, const std::function<void()>& body) {
    // A read already running here holds the reader: a call made from
    // inside it goes elsewhere.
    if (local_read_now.reader != nullptr) return false;
    const auto permit = pool.impl_->permit_of(std::this_thread::get_id());
    if (!permit) return false;
    std::shared_ptr<LocalReader> reader;
    std::function<void()> hook;
    {
        auto& m = *pool.impl_;
        std::lock_guard lock(m.mutex);
        if (m.closed) return false;
        hook = m.local_read_hook;
        const auto me = std::this_thread::get_id();
        for (const auto& r : m.readers)
            if (r->owner == me) {
                reader = r;
                break;
            }
    }
    if (!reader) return false;
    std::unique_lock use(reader->use, std::try_to_lock);
    if (!use.owns_lock() || !reader->conn) return false;
    reader->lent = false;
    reader->declined = false;
    reader->deadline = std::chrono::steady_clock::now() + permit->budget;
    local_read_now = {&pool, reader.get(), permit->quiet};
    struct Leave {
        ~Leave() { local_read_now = {}; }
    } leave;
    try {
        if (hook) hook();
        body();
    } catch (const LocalReadDeclined&) {
        reader->declined = true;
    }
    return !reader->declined;
}

void open_local_reader(Pool& pool, std::thread::id owner) noexcept {
    auto& m = *pool.impl_;
    const auto has_one = [&] {
        for (const auto& r : m.readers)
            if (r->owner == owner) return true;
        return false;
    };
    {
        std::lock_guard lock(m.mutex);
        if (m.closed || has_one()) return;
    }
    try {
        auto reader = std::make_shared<LocalReader>();
        reader->owner = owner;
        reader->conn =
            Connection::open(m.options.path, false, m.options.statement_cache, m.commit_watches, m.lock_waiters);
        sqlite3* raw = reader->conn->raw();
        // A lock is never waited for; writing is refused; the schema is
        // read now rather than by the thread's first call.
        sqlite3_busy_handler(raw, nullptr, nullptr);
        reader->conn->execute_script("PRAGMA query_only = 1; SELECT 1 FROM sqlite_schema LIMIT 1");
        sqlite3_progress_handler(raw, kLocalReadCheckEvery, &local_read_past_budget, reader.get());
        std::lock_guard lock(m.mutex);
        if (!m.closed && !has_one()) m.readers.push_back(reader);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "lecteur local non ouvert : {}", e.what());
    }
}

}  // namespace tavrelo::helper::database
