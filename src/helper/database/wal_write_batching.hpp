#pragma once
// A file layer under SQLite that gathers the writes of a transaction into
// the write-ahead log and hands them to the system in one call at its
// commit. SQLite writes each page of a commit as two calls (the frame's
// header, then the page): a batch of an import, about 70 pages, made 140
// system calls, and the kernel's work per call was a fifth of the writing
// thread's time. What reaches the file and in which order is unchanged:
// the gathered bytes are written, in order, before the commit returns and
// before the connection gives up the log's write lock (so no other
// connection ever writes over them late), and before anything of the log
// is read, synced, sized or cut.

namespace tavrelo::helper::database {

// The name of the layer, registered with SQLite on the first call, for
// sqlite3_open_v2; nullptr when it could not be registered (the default
// layer is then used).
const char* batched_wal_vfs_name() noexcept;

namespace testing {
// How many times the layer handed gathered bytes to the system so far.
unsigned long long batched_wal_flushes() noexcept;
}  // namespace testing

}  // namespace tavrelo::helper::database
