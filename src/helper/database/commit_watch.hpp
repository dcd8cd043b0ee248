#pragma once
// Wakes a waiter when a transaction that changed one of a few tables has
// committed, on any connection of one pool (a thread that would otherwise
// read a counter again and again); the pool holds its watches. Each connection notes the
// watched tables its statements change (SQLite's update hook, which also
// sees the rows a trigger changes), the note is kept at its commit and
// dropped at a rollback, and the callbacks run on the committing thread
// once the statement that committed has returned, so what they wake reads
// the committed rows. Changes made by another process are not seen.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace tavrelo::helper::database {

class Pool;
namespace detail {
struct CommitWatchRegistry;
}

// Calls `seen` after each commit on a connection of `pool` that changed a
// row of one of `tables` (once per commit, whatever the number of rows). `seen` runs on the
// committing thread with no connection of its own to use: it should only
// note the change and wake its waiter. Destroying the watch waits for a
// running `seen` and stops the calls.
class CommitWatch {
public:
    CommitWatch(Pool& pool, std::vector<std::string> tables, std::function<void()> seen);
    ~CommitWatch();
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

private:
    std::shared_ptr<detail::CommitWatchRegistry> registry_;
    std::uint64_t id_;
};

namespace detail {

// A connection's note of the watched tables changed by its open
// transaction; owned by the connection, freed after it is closed.
struct CommitNote;
struct CommitNoteFree {
    void operator()(CommitNote* note) const noexcept;
};
using CommitNotePtr = std::unique_ptr<CommitNote, CommitNoteFree>;

// The watches of one pool, which its connections' notes share.
std::shared_ptr<CommitWatchRegistry> make_commit_watches();

// Sets the hooks on a newly opened connection of the pool whose watches
// are `watches` (none: a connection of no pool, which nothing watches).
CommitNotePtr watch_connection(sqlite3* db, std::shared_ptr<CommitWatchRegistry> watches);

// Runs the callbacks of the commits this thread has just made. Called
// after every step and script; costs one thread-local read when nothing
// was committed.
void after_statement() noexcept;

}  // namespace detail

}  // namespace tavrelo::helper::database
