#include "helper/database/commit_watch.hpp"

#include "helper/database/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace tavrelo::helper::database {

namespace detail {

struct CommitWatchEntry {
    std::uint64_t id;
    std::vector<std::string> tables;
    std::function<void()> seen;
};

// One pool's watches; its connections' notes share it, so that it outlives
// any of them.
struct CommitWatchRegistry {
    std::mutex mutex;
    std::vector<CommitWatchEntry> entries;
    std::uint64_t next_id = 1;
    // Moves whenever the watched tables change; connections copy the
    // tables again when theirs is older.
    std::atomic<std::uint64_t> version{0};
    std::atomic<std::size_t> count{0};
};

std::shared_ptr<CommitWatchRegistry> make_commit_watches() { return std::make_shared<CommitWatchRegistry>(); }

namespace {

// The watches (with their pool's registry) whose tables this thread's last
// commits changed, to be called once the committing statement has
// returned: a fact of the thread's statement under way, not of the pool.
thread_local std::vector<std::pair<CommitWatchRegistry*, std::uint64_t>> commit_watch_pending;

}  // namespace

struct CommitNote {
    std::shared_ptr<CommitWatchRegistry> registry;  // none: nothing watches the connection
    std::uint64_t version = ~std::uint64_t{0};
    std::vector<std::pair<std::string, std::uint64_t>> tables;  // table, watch id
    std::vector<std::uint64_t> touched;                          // watch ids of the open transaction
};

void CommitNoteFree::operator()(CommitNote* note) const noexcept { delete note; }

namespace {

void commit_note_update(void* arg, int, const char*, const char* table, sqlite3_int64) {
    auto* note = static_cast<CommitNote*>(arg);
    if (!note->registry) return;
    auto& registry = *note->registry;
    if (registry.count.load(std::memory_order_relaxed) == 0) return;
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
    for (const std::uint64_t id : note->touched) {
        const std::pair<CommitWatchRegistry*, std::uint64_t> pending{note->registry.get(), id};
        if (std::find(commit_watch_pending.begin(), commit_watch_pending.end(), pending) == commit_watch_pending.end())
            commit_watch_pending.push_back(pending);
    }
    note->touched.clear();
    return 0;  // the commit goes ahead
}

void commit_note_rollback(void* arg) { static_cast<CommitNote*>(arg)->touched.clear(); }

}  // namespace

CommitNotePtr watch_connection(sqlite3* db, std::shared_ptr<CommitWatchRegistry> watches) {
    CommitNotePtr note(new CommitNote());
    note->registry = std::move(watches);
    sqlite3_update_hook(db, &commit_note_update, note.get());
    sqlite3_commit_hook(db, &commit_note_commit, note.get());
    sqlite3_rollback_hook(db, &commit_note_rollback, note.get());
    return note;
}

void after_statement() noexcept {
    if (commit_watch_pending.empty()) return;
    std::vector<std::pair<CommitWatchRegistry*, std::uint64_t>> ids;
    ids.swap(commit_watch_pending);
    // The registries are the committing connection's, alive while its
    // statement returns; a statement commits on one connection.
    for (std::size_t first = 0; first < ids.size(); ++first) {
        CommitWatchRegistry* registry = ids[first].first;
        if (std::find_if(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(first),
                         [&](const auto& p) { return p.first == registry; }) != ids.begin() + static_cast<std::ptrdiff_t>(first))
            continue;  // that registry's watches were called already
        std::lock_guard lock(registry->mutex);
        for (const auto& entry : registry->entries)
            if (std::find(ids.begin(), ids.end(), std::pair{registry, entry.id}) != ids.end()) {
                try {
                    entry.seen();
                } catch (...) {
                    // a waiter that cannot be woken reads again on its own
                }
            }
    }
}

}  // namespace detail

CommitWatch::CommitWatch(Pool& pool, std::vector<std::string> tables, std::function<void()> seen)
    : registry_(pool.commit_watches()) {
    auto& registry = *registry_;
    std::lock_guard lock(registry.mutex);
    id_ = registry.next_id++;
    registry.entries.push_back({id_, std::move(tables), std::move(seen)});
    registry.count.store(registry.entries.size());
    registry.version.fetch_add(1, std::memory_order_release);
}

CommitWatch::~CommitWatch() {
    auto& registry = *registry_;
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.entries, [this](const detail::CommitWatchEntry& e) { return e.id == id_; });
    registry.count.store(registry.entries.size());
    registry.version.fetch_add(1, std::memory_order_release);
}

}  // namespace tavrelo::helper::database
