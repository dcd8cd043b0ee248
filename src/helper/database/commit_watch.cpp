#include "helper/database/commit_watch.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace tavrelo::helper::database {

namespace {

struct CommitWatchEntry {
    std::uint64_t id;
    std::vector<std::string> tables;
    std::function<void()> seen;
};

struct CommitWatchRegistry {
    std::mutex mutex;
    std::vector<CommitWatchEntry> entries;
    std::uint64_t next_id = 1;
    // Moves whenever the watched tables change; connections copy the
    // tables again when theirs is older.
    std::atomic<std::uint64_t> version{0};
    std::atomic<std::size_t> count{0};
};

CommitWatchRegistry& commit_watch_registry() {
    static CommitWatchRegistry* registry = new CommitWatchRegistry();  // outlives every connection
    return *registry;
}

// The watches whose tables this thread's last commits changed, to be
// called once the committing statement has returned.
thread_local std::vector<std::uint64_t> commit_watch_pending;

}  // namespace

namespace detail {

struct CommitNote {
    std::uint64_t version = ~std::uint64_t{0};
    std::vector<std::pair<std::string, std::uint64_t>> tables;  // table, watch id
    std::vector<std::uint64_t> touched;                          // watch ids of the open transaction
};

void CommitNoteFree::operator()(CommitNote* note) const noexcept { delete note; }

namespace {

void commit_note_update(void* arg, int, const char*, const char* table, sqlite3_int64) {
    auto& registry = commit_watch_registry();
    if (registry.count.load(std::memory_order_relaxed) == 0) return;
    auto* note = static_cast<CommitNote*>(arg);
    if (const std::uint64_t now = registry.version.load(std::memory_order_acquire); now != note->version) {
        std::lock_guard lock(registry.mutex);
        note->tables.clear();
        for (const auto& entry : registry.entries)
            for (const auto& name : entry.tables) note->tables.emplace_back(name, entry.id);
        note->version = registry.version.load(std::memory_order_relaxed);
    }
    for (const auto& [name, id] : note->tables)
        if (std::strcmp(name.c_str(), table) == 0 &&
            std::find(note->touched.begin(), note->touched.end(), id) == note->touched.end())
            note->touched.push_back(id);
}

int commit_note_commit(void* arg) {
    auto* note = static_cast<CommitNote*>(arg);
    for (const std::uint64_t id : note->touched)
        if (std::find(commit_watch_pending.begin(), commit_watch_pending.end(), id) == commit_watch_pending.end())
            commit_watch_pending.push_back(id);
    note->touched.clear();
    return 0;  // the commit goes ahead
}

void commit_note_rollback(void* arg) { static_cast<CommitNote*>(arg)->touched.clear(); }

}  // namespace

CommitNotePtr watch_connection(sqlite3* db) {
    CommitNotePtr note(new CommitNote());
    sqlite3_update_hook(db, &commit_note_update, note.get());
    sqlite3_commit_hook(db, &commit_note_commit, note.get());
    sqlite3_rollback_hook(db, &commit_note_rollback, note.get());
    return note;
}

void after_statement() noexcept {
    if (commit_watch_pending.empty()) return;
    std::vector<std::uint64_t> ids;
    ids.swap(commit_watch_pending);
    auto& registry = commit_watch_registry();
    std::lock_guard lock(registry.mutex);
    for (const auto& entry : registry.entries)
        if (std::find(ids.begin(), ids.end(), entry.id) != ids.end()) {
            try {
                entry.seen();
            } catch (...) {
                // a waiter that cannot be woken reads again on its own
            }
        }
}

}  // namespace detail

CommitWatch::CommitWatch(std::vector<std::string> tables, std::function<void()> seen) {
    auto& registry = commit_watch_registry();
    std::lock_guard lock(registry.mutex);
    id_ = registry.next_id++;
    registry.entries.push_back({id_, std::move(tables), std::move(seen)});
    registry.count.store(registry.entries.size());
    registry.version.fetch_add(1, std::memory_order_release);
}

CommitWatch::~CommitWatch() {
    auto& registry = commit_watch_registry();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.entries, [this](const CommitWatchEntry& e) { return e.id == id_; });
    registry.count.store(registry.entries.size());
    registry.version.fetch_add(1, std::memory_order_release);
}

}  // namespace tavrelo::helper::database
