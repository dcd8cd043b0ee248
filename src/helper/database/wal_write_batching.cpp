#include "helper/database/wal_write_batching.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace tavrelo::helper::database {

namespace {

// What one file of the log gathers at most before it writes. The default
// layer writes at most 128 KiB less one byte a call (it masks the length
// with 0x1ffff, and a longer write fails as a full disk), so a batch of an
// import, about 70 frames of 4 KiB, is written in three calls.
constexpr int kGatheredBytes = 124 * 1024;
// The size of a frame's header in the log; bytes 4 to 7 of a commit's last
// frame hold the database's size in pages, never 0 (0 in every other frame).
constexpr int kFrameHeaderBytes = 24;

// Process-wide, as the layer is (below): a count for tests and logs of
// the one layer's hand-overs, whichever pool's connection made them.
std::atomic<unsigned long long> g_flushes{0};

struct BatchedFile {
    sqlite3_file base;               // its methods are the layer's
    sqlite3_file* real = nullptr;    // the default layer's file, stored right after this one
    bool is_wal = false;
    bool is_main_db = false;
    const char* name = nullptr;      // a main database's name as SQLite passed it (the key below)
    BatchedFile* wal = nullptr;      // a main database's log, once open
    BatchedFile* db = nullptr;       // a log's main database
    char* gathered = nullptr;        // a log's bytes not yet written, from `at` on
    int length = 0;
    sqlite3_int64 at = 0;
    bool commit_frame = false;       // the last header gathered ends a commit
};

// A file layer is registered with SQLite for the whole process (SQLite's
// own design: sqlite3_vfs_register takes a structure that must outlive
// every connection of any pool), and its open calls carry no pointer of
// ours, so the layer's tables and the open files' map are process facts,
// filled once (the tables) or by SQLite's own open and close calls.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods[3];  // versions 1 to 3, as the default layer's file has them

// The main databases open, by the name SQLite passed when it opened them:
// a log is given the same name's pointer back by sqlite3_filename_database.
std::mutex g_open_mutex;
std::unordered_map<const char*, BatchedFile*>& open_databases() {
    static auto* files = new std::unordered_map<const char*, BatchedFile*>;  // never destroyed
    return *files;
}

BatchedFile* as_batched(sqlite3_file* file) { return reinterpret_cast<BatchedFile*>(file); }

int flush(BatchedFile* f) {
    if (f->length == 0) return SQLITE_OK;
    const int length = f->length;
    f->length = 0;
    f->commit_frame = false;
    g_flushes.fetch_add(1, std::memory_order_relaxed);
    return f->real->pMethods->xWrite(f->real, f->gathered, length, f->at);
}

int batched_close(sqlite3_file* file) {
    BatchedFile* f = as_batched(file);
    int rc = SQLITE_OK;
    if (f->is_wal) rc = flush(f);
    {
        std::lock_guard hold(g_open_mutex);
        if (f->is_wal && f->db) f->db->wal = nullptr;
        if (f->is_main_db) {
            if (f->wal) f->wal->db = nullptr;
            auto& open = open_databases();
            if (auto it = open.find(f->name); it != open.end() && it->second == f) open.erase(it);
        }
    }
    std::free(f->gathered);
    f->gathered = nullptr;
    const int closed = f->real->pMethods->xClose(f->real);
    return rc != SQLITE_OK ? rc : closed;
}

int batched_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    BatchedFile* f = as_batched(file);
    if (f->is_wal) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int batched_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    BatchedFile* f = as_batched(file);
    // A log whose database is unknown is written as it comes: its write
    // lock cannot be watched.
    if (!f->is_wal || f->db == nullptr) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    if (f->length > 0 && (offset != f->at + f->length || f->length + amount > kGatheredBytes)) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    if (amount > kGatheredBytes) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    if (f->gathered == nullptr) {
        f->gathered = static_cast<char*>(std::malloc(kGatheredBytes));
        if (f->gathered == nullptr) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    }
    const bool page_after_commit_header = f->commit_frame && amount != kFrameHeaderBytes;
    if (f->length == 0) f->at = offset;
    std::memcpy(f->gathered + f->length, data, static_cast<std::size_t>(amount));
    f->length += amount;
    if (amount == kFrameHeaderBytes) {
        const auto* header = static_cast<const unsigned char*>(data);
        f->commit_frame = (header[4] | header[5] | header[6] | header[7]) != 0;
    }
    // The commit's last page: everything gathered reaches the file before
    // the commit is made visible, and a failure fails the commit.
    if (page_after_commit_header) return flush(f);
    return SQLITE_OK;
}

int batched_truncate(sqlite3_file* file, sqlite3_int64 size) {
    BatchedFile* f = as_batched(file);
    if (f->is_wal) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xTruncate(f->real, size);
}

int batched_sync(sqlite3_file* file, int flags) {
    BatchedFile* f = as_batched(file);
    if (f->is_wal) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xSync(f->real, flags);
}

int batched_file_size(sqlite3_file* file, sqlite3_int64* size) {
    BatchedFile* f = as_batched(file);
    if (f->is_wal) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xFileSize(f->real, size);
}

int batched_lock(sqlite3_file* file, int lock) {
    return as_batched(file)->real->pMethods->xLock(as_batched(file)->real, lock);
}
int batched_unlock(sqlite3_file* file, int lock) {
    return as_batched(file)->real->pMethods->xUnlock(as_batched(file)->real, lock);
}
int batched_check_reserved_lock(sqlite3_file* file, int* out) {
    return as_batched(file)->real->pMethods->xCheckReservedLock(as_batched(file)->real, out);
}
int batched_file_control(sqlite3_file* file, int op, void* arg) {
    BatchedFile* f = as_batched(file);
    if (f->is_wal) {
        if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    return f->real->pMethods->xFileControl(f->real, op, arg);
}
int batched_sector_size(sqlite3_file* file) {
    return as_batched(file)->real->pMethods->xSectorSize(as_batched(file)->real);
}
int batched_device_characteristics(sqlite3_file* file) {
    return as_batched(file)->real->pMethods->xDeviceCharacteristics(as_batched(file)->real);
}
int batched_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
    return as_batched(file)->real->pMethods->xShmMap(as_batched(file)->real, page, size, extend, out);
}
int batched_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    BatchedFile* f = as_batched(file);
    // Giving up the log's write lock (slot 0): what the log gathered is
    // written first, while no other connection may write it. (A commit has
    // written it already; these are the frames of a transaction rolled
    // back, which SQLite itself would have written by now.)
    // Only this connection's thread opens, closes or writes its log.
    if (f->is_main_db && (flags & SQLITE_SHM_UNLOCK) && offset == 0 && f->wal) (void)flush(f->wal);
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}
void batched_shm_barrier(sqlite3_file* file) { as_batched(file)->real->pMethods->xShmBarrier(as_batched(file)->real); }
int batched_shm_unmap(sqlite3_file* file, int delete_flag) {
    return as_batched(file)->real->pMethods->xShmUnmap(as_batched(file)->real, delete_flag);
}
int batched_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return as_batched(file)->real->pMethods->xFetch(as_batched(file)->real, offset, amount, out);
}
int batched_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return as_batched(file)->real->pMethods->xUnfetch(as_batched(file)->real, offset, page);
}

constexpr int kRealFileOffset = (sizeof(BatchedFile) + 15) / 16 * 16;

int batched_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* f = new (file) BatchedFile;
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealFileOffset);
    const int rc = g_real->xOpen(g_real, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
        // SQLite closes nothing of a failed open; the default layer has
        // freed its own part.
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    const int version = f->real->pMethods->iVersion;
    f->base.pMethods = &g_methods[version >= 3 ? 2 : version == 2 ? 1 : 0];
    if (name == nullptr) return SQLITE_OK;
    std::lock_guard hold(g_open_mutex);
    if (flags & SQLITE_OPEN_MAIN_DB) {
        f->is_main_db = true;
        f->name = name;
        open_databases()[name] = f;
    } else if (flags & SQLITE_OPEN_WAL) {
        f->is_wal = true;
        auto& open = open_databases();
        if (auto it = open.find(sqlite3_filename_database(name)); it != open.end() && it->second->wal == nullptr) {
            f->db = it->second;
            it->second->wal = f;
        }
    }
    return SQLITE_OK;
}

int batched_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_real->xDelete(g_real, name, sync_dir); }
int batched_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int batched_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_real->xFullPathname(g_real, name, size, out);
}
void* batched_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void batched_dl_error(sqlite3_vfs*, int size, char* out) { g_real->xDlError(g_real, size, out); }
void (*batched_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_real->xDlSym(g_real, handle, symbol);
}
void batched_dl_close(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int batched_randomness(sqlite3_vfs*, int size, char* out) { return g_real->xRandomness(g_real, size, out); }
int batched_sleep(sqlite3_vfs*, int microseconds) { return g_real->xSleep(g_real, microseconds); }
int batched_current_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int batched_get_last_error(sqlite3_vfs*, int size, char* out) {
    return g_real->xGetLastError ? g_real->xGetLastError(g_real, size, out) : 0;
}
int batched_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_real->xCurrentTimeInt64(g_real, out);
}

const char* register_batched_wal_vfs() noexcept {
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    g_real = sqlite3_vfs_find(nullptr);
    if (g_real == nullptr || g_real->iVersion < 2) return nullptr;
    for (int v = 1; v <= 3; ++v) {
        sqlite3_io_methods& m = g_methods[v - 1];
        m = sqlite3_io_methods{};
        m.iVersion = v;
        m.xClose = batched_close;
        m.xRead = batched_read;
        m.xWrite = batched_write;
        m.xTruncate = batched_truncate;
        m.xSync = batched_sync;
        m.xFileSize = batched_file_size;
        m.xLock = batched_lock;
        m.xUnlock = batched_unlock;
        m.xCheckReservedLock = batched_check_reserved_lock;
        m.xFileControl = batched_file_control;
        m.xSectorSize = batched_sector_size;
        m.xDeviceCharacteristics = batched_device_characteristics;
        if (v >= 2) {
            m.xShmMap = batched_shm_map;
            m.xShmLock = batched_shm_lock;
            m.xShmBarrier = batched_shm_barrier;
            m.xShmUnmap = batched_shm_unmap;
        }
        if (v >= 3) {
            m.xFetch = batched_fetch;
            m.xUnfetch = batched_unfetch;
        }
    }
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = kRealFileOffset + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "tavrelo-batched-wal";
    g_vfs.xOpen = batched_open;
    g_vfs.xDelete = batched_delete;
    g_vfs.xAccess = batched_access;
    g_vfs.xFullPathname = batched_full_pathname;
    g_vfs.xDlOpen = batched_dl_open;
    g_vfs.xDlError = batched_dl_error;
    g_vfs.xDlSym = batched_dl_sym;
    g_vfs.xDlClose = batched_dl_close;
    g_vfs.xRandomness = batched_randomness;
    g_vfs.xSleep = batched_sleep;
    g_vfs.xCurrentTime = batched_current_time;
    g_vfs.xGetLastError = batched_get_last_error;
    g_vfs.xCurrentTimeInt64 = batched_current_time_int64;
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) return nullptr;
    return g_vfs.zName;
}

}  // namespace

const char* batched_wal_vfs_name() noexcept {
    static const char* const name = register_batched_wal_vfs();
    return name;
}

namespace testing {
unsigned long long batched_wal_flushes() noexcept { return g_flushes.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace tavrelo::helper::database
