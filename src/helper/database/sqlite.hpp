#pragma once
// Thin layer over SQLite: connections with their pragmas, prepared statements
// cached per connection, rows read by column name, and a fair bounded pool.
// Every call here blocks: run it on the blocking pool, never on the task threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "helper/database/commit_watch.hpp"
#include "helper/database/local_read.hpp"
#include "helper/database/transaction.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tavrelo::helper::database {

namespace detail {
// The connections of one pool waiting for a lock (sqlite.cpp).
struct LockWaiters;
}  // namespace detail

// The error of every database operation. `code` is SQLite's extended result
// code (0 for errors of this layer, such as a closed pool or an empty fetch).
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(std::string message, int code = 0) : std::runtime_error(std::move(message)), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// A one-row fetch that found nothing.
inline constexpr std::string_view kRowNotFound =
    "no rows returned by a query that expected to return at least one row";

// The text the pool answers once it has been closed.
inline constexpr std::string_view kPoolClosed = "attempted to acquire a connection on a closed pool";

enum class StorageClass { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

using Blob = std::vector<std::uint8_t>;

// A value bound to a `?` parameter.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// Helpers that turn C++ values into `Value` (optional → NULL when empty).
inline Value to_value(std::nullptr_t) { return nullptr; }
inline Value to_value(bool b) { return std::int64_t{b ? 1 : 0}; }
inline Value to_value(int v) { return std::int64_t{v}; }
inline Value to_value(unsigned v) { return std::int64_t{v}; }
inline Value to_value(long v) { return std::int64_t{v}; }
inline Value to_value(long long v) { return std::int64_t{v}; }
inline Value to_value(unsigned long v) { return static_cast<std::int64_t>(v); }
inline Value to_value(float v) { return double{v}; }
inline Value to_value(double v) { return v; }
inline Value to_value(const char* s) { return std::string(s); }
inline Value to_value(std::string_view s) { return std::string(s); }
inline Value to_value(const std::string& s) { return s; }
inline Value to_value(std::string&& s) { return std::move(s); }
inline Value to_value(const Blob& b) { return b; }
inline Value to_value(Value v) { return v; }
template <class T>
Value to_value(const std::optional<T>& o) {
    return o ? to_value(*o) : Value{nullptr};
}

// One column of a result row: its name, its storage class and its value.
struct Column {
    std::string name;
    Value value;
    StorageClass storage() const noexcept { return static_cast<StorageClass>(value.index() == 0 ? 5 : value.index()); }
};

// A result row, detached from its statement. Columns are found by name; a
// name the statement yields twice reads its last column, so a listing that
// selects "t.*" and then a computed column of the same name reads the
// computed one.
class Row {
public:
    Row() = default;
    explicit Row(std::vector<Column> columns) : columns_(std::move(columns)) {}

    const std::vector<Column>& columns() const noexcept { return columns_; }
    // nullptr when the row has no column of that name.
    const Column* find(std::string_view name) const noexcept;
    // Throws DatabaseError naming the column when it is missing.
    const Column& at(std::string_view name) const;

    bool is_null(std::string_view name) const { return at(name).storage() == StorageClass::Null; }
    // Strict readers: the column must hold that storage class (Integer for
    // int64/bool, Real for double, Text for text). NULL or another class
    // throws a DatabaseError that names the column.
    std::int64_t get_int(std::string_view name) const;
    double get_real(std::string_view name) const;
    std::string get_text(std::string_view name) const;
    Blob get_blob(std::string_view name) const;
    std::optional<std::int64_t> get_opt_int(std::string_view name) const;
    std::optional<double> get_opt_real(std::string_view name) const;
    std::optional<std::string> get_opt_text(std::string_view name) const;

private:
    std::vector<Column> columns_;
};

// The error text of a column decode failure, as every reader words it.
std::string decode_error_text(std::string_view column, std::string_view reason);

class Statement;
class RowView;

// SQLite counts the memory it holds (sqlite3_status) under one mutex of the
// whole process, taken at every allocation it makes; the system's library
// has no lookaside buffers, so a query allocates for nearly every row, and
// connections reading side by side spent more time queued on that mutex than
// reading. The first connection opened turns the count off. A benchmark that
// reports SQLite's own memory calls this before any connection is opened.
void keep_sqlite_memory_statistics() noexcept;

// One open SQLite connection with the pragmas of the pool's options.
class Connection {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a script of ';'-separated statements without parameters.
    void execute_script(std::string_view sql);
    // Runs one statement with parameters; answers the number of changed rows.
    std::int64_t execute(std::string_view sql, const std::vector<Value>& params = {});
    std::vector<Row> fetch_all(std::string_view sql, const std::vector<Value>& params = {});
    // Throws DatabaseError(kRowNotFound) when there is no row.
    Row fetch_one(std::string_view sql, const std::vector<Value>& params = {});
    std::optional<Row> fetch_optional(std::string_view sql, const std::vector<Value>& params = {});
    // Streams rows to `on_row` without collecting them; `on_row` returns false to stop.
    void for_each(std::string_view sql, const std::vector<Value>& params, const std::function<bool(const Row&)>& on_row);
    // The same over the statement cache, each row read in place by column
    // index (row_view.hpp): for hot reads of a few rows, where building Rows
    // would cost more than the query.
    void for_each_view(std::string_view sql, const std::vector<Value>& params,
                       const std::function<bool(const RowView&)>& on_row);

    std::int64_t last_insert_rowid() const noexcept;
    sqlite3* raw() const noexcept { return db_; }

    // Runs `body` inside BEGIN (or BEGIN IMMEDIATE) … COMMIT; rolls back and
    // rethrows when it throws.
    template <class F>
    decltype(auto) transaction(F&& body, bool immediate = false);

    // Opens a connection on `path`; `create` allows creating the file.
    // `watches`: the commit watches of the pool it belongs to (none: the
    // connection of no pool).
    // `waiters`: its pool's count of lock waiters (none: its own).
    static std::unique_ptr<Connection> open(const std::string& path, bool create, std::size_t statement_cache,
                                            std::shared_ptr<detail::CommitWatchRegistry> watches = nullptr,
                                            std::shared_ptr<detail::LockWaiters> waiters = nullptr);
    // The count of lock waiters this connection is counted in.
    const std::shared_ptr<detail::LockWaiters>& lock_waiters() const noexcept { return lock_waiters_; }

    // For the pool: whether the connection still answers a trivial query.
    bool ping() noexcept;
    std::chrono::steady_clock::time_point created_at() const noexcept { return created_; }

private:
    Connection(sqlite3* db, std::size_t cache);
    sqlite3_stmt* prepare_cached(std::string_view sql);
    void bind_all(sqlite3_stmt* st, const std::vector<Value>& params);
    [[noreturn]] void fail(int rc) const;

    sqlite3* db_;
    std::size_t cache_capacity_;
    struct Cache;
    std::unique_ptr<Cache> cache_;
    std::chrono::steady_clock::time_point created_;
    detail::CommitNotePtr commit_note_;  // freed after the connection is closed
    std::shared_ptr<detail::LockWaiters> lock_waiters_;  // the busy handler's, alive while it is set
};

template <class F>
decltype(auto) Connection::transaction(F&& body, bool immediate) {
    Transaction tx(*this, immediate ? Transaction::Mode::immediate : Transaction::Mode::deferred);
    if constexpr (std::is_void_v<decltype(body(*this))>) {
        body(*this);
        tx.commit();
    } else {
        auto result = body(*this);
        tx.commit();
        return result;
    }
}

// Holds a connection's page cache to at most `kib` KiB for one bulk pass
// (the pages above are freed at once) and gives the connection back its own
// size after, which keeps what is cached until it needs more: a pass that
// touches pages all over the catalogue otherwise leaves the pooled
// connection holding up to its full cache. A failure leaves the size alone.
class ScopedPageCache {
public:
    ScopedPageCache(Connection& conn, std::int64_t kib) noexcept;
    ~ScopedPageCache();
    ScopedPageCache(const ScopedPageCache&) = delete;
    ScopedPageCache& operator=(const ScopedPageCache&) = delete;

private:
    Connection& conn_;
    std::int64_t own_ = 0;  // the size to give back, 0 for none
};

// Sets a connection's automatic checkpoint for one bulk pass and gives
// back its own value after: raised to at least `pages` log pages (a bigger
// log between copies, fewer copies), or turned off with `pages` 0 (the
// pass copies the log itself). A connection whose own setting is off
// stays off; a failure leaves the setting alone.
class ScopedAutoCheckpoint {
public:
    ScopedAutoCheckpoint(Connection& conn, std::int64_t pages) noexcept;
    ~ScopedAutoCheckpoint();
    ScopedAutoCheckpoint(const ScopedAutoCheckpoint&) = delete;
    ScopedAutoCheckpoint& operator=(const ScopedAutoCheckpoint&) = delete;

private:
    Connection& conn_;
    std::int64_t own_ = 0;  // the value to give back, 0 for none
};

// Sets a connection's sorter threads (`PRAGMA threads`) for one bulk pass
// of large sorts (index builds) and gives back its own value after. A
// failure leaves the setting alone: the sorts then run on the calling
// thread only.
class ScopedSorterThreads {
public:
    ScopedSorterThreads(Connection& conn, std::int64_t threads) noexcept;
    ~ScopedSorterThreads();
    ScopedSorterThreads(const ScopedSorterThreads&) = delete;
    ScopedSorterThreads& operator=(const ScopedSorterThreads&) = delete;

private:
    Connection& conn_;
    std::int64_t own_ = -1;  // the value to give back, -1 for none
};

// Turns a connection's triggers on or off (SQLite's
// SQLITE_DBCONFIG_ENABLE_TRIGGER, this connection only: the others keep
// theirs). A change expires the connection's prepared statements, which
// are prepared again at their next use. Answers whether the setting now
// holds.
bool set_triggers_enabled(Connection& conn, bool on) noexcept;

// The triggers of a connection off until this goes, then on again (for a
// bulk writer that does their work itself: repository/library/
// trigger_work_aside.hpp).
class ScopedTriggersOff {
public:
    explicit ScopedTriggersOff(Connection& conn) noexcept : conn_(conn), off_(set_triggers_enabled(conn, false)) {}
    ~ScopedTriggersOff() {
        if (off_) set_triggers_enabled(conn_, true);
    }
    ScopedTriggersOff(const ScopedTriggersOff&) = delete;
    ScopedTriggersOff& operator=(const ScopedTriggersOff&) = delete;
    bool active() const noexcept { return off_; }

private:
    Connection& conn_;
    bool off_;
};

// Copies what it can of the write-ahead log into the database without
// taking the write lock (a passive checkpoint) and answers the log's size
// in pages (-1 when the database is not in WAL mode). Throws DatabaseError.
std::int64_t checkpoint_passive(Connection& conn);

struct PoolOptions {
    std::string path;                 // database file
    bool create = true;               // mode=rwc
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::seconds idle_timeout{600};
    std::chrono::seconds max_lifetime{1800};
    // A connection handed back healthy (its last call answered, no
    // transaction left open) is lent again within this time without first
    // being tried with a statement of its own.
    std::chrono::milliseconds untried_reuse{1'000};
    std::size_t statement_cache = 100;
    std::chrono::milliseconds slow_acquire_warning{2'000};
};

class Pool;

// A connection borrowed from the pool; goes back when destroyed. Inside a
// local read (local_read.hpp) it is the thread's reader, lent for as long.
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();
    Connection* operator->() const noexcept { return at_; }
    Connection& operator*() const noexcept { return *at_; }

private:
    friend class Pool;
    PooledConnection(Connection& reader, bool& lent) noexcept;
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
    Connection* at_ = nullptr;
    bool* lent_ = nullptr;  // the reader's flag, cleared when given back
};

// At most `max_connections` connections, handed out in arrival order.
// Thread-safe. Each new connection gets WAL, synchronous NORMAL,
// cache_size -64000, temp_store MEMORY, foreign keys ON and a 5 s busy timeout.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Opens the pool and checks one connection at once, so an unusable file
    // fails here.
    static std::shared_ptr<Pool> open(PoolOptions options);
    ~Pool();

    // Blocks until a connection is free (fair), up to the acquire timeout.
    // Throws DatabaseError on time-out, open failure or a closed pool.
    PooledConnection acquire();

    // Refuses new requests, wakes waiters (they fail with kPoolClosed) and
    // returns once every borrowed connection has come back and all are closed.
    void close();
    bool is_closed() const noexcept;

    const std::string& path() const noexcept;
    // How many connections the pool opens at most.
    std::size_t max_connections() const noexcept;
    // The commit watches (commit_watch.hpp) of this pool's connections.
    const std::shared_ptr<detail::CommitWatchRegistry>& commit_watches() const noexcept;
    // The count of this pool's connections waiting for a lock
    // (transaction_state.hpp).
    const std::shared_ptr<detail::LockWaiters>& lock_waiters() const noexcept;

    // Conveniences: borrow a connection for one call.
    std::int64_t execute(std::string_view sql, const std::vector<Value>& params = {});
    std::vector<Row> fetch_all(std::string_view sql, const std::vector<Value>& params = {});
    Row fetch_one(std::string_view sql, const std::vector<Value>& params = {});
    std::optional<Row> fetch_optional(std::string_view sql, const std::vector<Value>& params = {});

    // Frees the page cache of every idle connection (they keep their
    // settings and fill it again as they read): after a bulk pass the
    // connections it used each held tens of megabytes of pages.
    void release_idle_memory() noexcept;

    // Number of connections currently open (idle + borrowed); for tests.
    std::size_t open_connections() const;
    // Number of callers queued in acquire(); for tests.
    std::size_t waiting() const;

private:
    friend class PooledConnection;
    friend bool read_locally(Pool& pool, const std::function<void()>& body);
    friend void allow_local_reads(Pool& pool, std::chrono::microseconds budget, std::chrono::milliseconds quiet);
    friend void forbid_local_reads(Pool& pool) noexcept;
    friend std::chrono::microseconds local_read_budget(const Pool& pool) noexcept;
    friend void open_local_reader(Pool& pool, std::thread::id owner) noexcept;
    friend void set_local_read_hook(Pool& pool, std::function<void()> hook);
    explicit Pool(PoolOptions options);
    void release(std::unique_ptr<Connection> conn) noexcept;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

template <class... Args>
std::vector<Value> params(Args&&... args) {
    std::vector<Value> out;
    out.reserve(sizeof...(Args));
    (out.push_back(to_value(std::forward<Args>(args))), ...);
    return out;
}

}  // namespace tavrelo::helper::database
