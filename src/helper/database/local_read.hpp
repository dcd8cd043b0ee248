#pragma once
// Short reads answered on the thread that takes a call, on a read-only
// connection of that thread's own (its reader), so that a one-row look-up
// costs its statement and not two thread wake-ups on top of it.
//
// A local read never waits: it runs only on a thread that allows it, each
// read within that thread's time budget (SQLite interrupts a statement past
// it), with no busy handler (a lock it would wait for fails at once), on a
// connection where writing is refused. Whenever it cannot go on at once it
// is declined, and the caller drops whatever its body made and runs the
// work again elsewhere (the blocking pool): the thread has no reader yet,
// its reader is in use (a call made from inside a read), the pool is
// closed, the budget is spent, SQLite answers an error, the body asks for
// a second connection or declines by itself before a write or a wait
// (`decline_if_reading_locally`). In WAL mode a reader does not wait for
// the writer, so under an import the reads still answer here.

#include <chrono>
#include <functional>
#include <thread>

namespace tavrelo::helper::database {

class Pool;

// The budget of the window's thread: an eighth of a frame at 60 Hz, so that
// a read there never holds the window back for a frame.
inline constexpr std::chrono::microseconds kWindowReadBudget{2000};
// How long the database must have stood still for a read of many pages
// to run there (see `decline_if_written_lately`).
inline constexpr std::chrono::milliseconds kWindowReadQuiet{1000};

// Thrown through a local read's body where it cannot go on here. It is not
// a std::exception, so that the body's own catch blocks, which turn a
// failure into an answer, let it through to `read_locally`.
struct LocalReadDeclined {};

// Lets local reads on `pool` run on the calling thread, each given at most
// `budget` of it, and those of many pages only once the database has stood
// still for `quiet`. The permission is the pool's (another pool, a test's,
// knows nothing of it): threads are shut out until they call this;
// `forbid_local_reads` shuts the calling thread out again.
void allow_local_reads(Pool& pool, std::chrono::microseconds budget,
                       std::chrono::milliseconds quiet = kWindowReadQuiet);
void forbid_local_reads(Pool& pool) noexcept;
bool local_reads_allowed(const Pool& pool) noexcept;
// This thread's budget on `pool`; negative where local reads are not allowed.
std::chrono::microseconds local_read_budget(const Pool& pool) noexcept;

// Runs `body` on this thread with every connection it takes from `pool`
// being this thread's reader. Answers true when the body ran to its end
// here, false when the read was declined (see above): what the body made is
// then to be dropped. Another exception of the body goes through.
bool read_locally(Pool& pool, const std::function<void()>& body);

// Whether this thread is inside a local read's body.
bool reading_locally() noexcept;

// Declines the local read this thread is in (throws LocalReadDeclined);
// does nothing outside one. For a step that would write or wait.
void decline_if_reading_locally();

// Declines the local read this thread is in when another connection has
// committed within the thread's quiet time (and when its reader has not
// yet looked); does nothing outside one. For a read of many pages: SQLite
// drops all of a reader's cached pages when the database has changed, and
// a search then reads them again inside single steps of its full-text
// index, which the budget cannot cut (tens of milliseconds during an
// import), so those go to the blocking pool while the catalogue is written.
void decline_if_written_lately();

// Opens the reader of thread `owner` on `pool` when it has none yet: a job
// of the blocking pool after a call of that thread that found none. A
// failure is logged and the thread's reads go on being declined.
void open_local_reader(Pool& pool, std::thread::id owner) noexcept;

// For tests: runs inside every local read on `pool`, the reader lent,
// before its body (empty: none).
void set_local_read_hook(Pool& pool, std::function<void()> hook);

}  // namespace tavrelo::helper::database
