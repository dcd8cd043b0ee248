#include "service/library/move_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>

#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "platform/files/file_move.hpp"
#include "platform/files/posix_file.hpp"
#include "repository/batch/batch_journal_repository.hpp"
#include "helper/files/read_scope.hpp"
#include "helper/files/reader.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/library_files_repository.hpp"
#include "repository/library/track_path_repository.hpp"

namespace tavrelo::service::library {

namespace fs = std::filesystem;
namespace platform_files = platform::files;
namespace journal = repository::batch;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kMoveServiceLog = "tavrelo_lib::service::library::move_service";

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string folder_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string{} : std::string(path.substr(0, slash));
}

bool has_dot_segment(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const auto piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (piece == "." || piece == "..") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

bool exists_no_follow(const std::string& path) {
    return platform::files::link_status(path.c_str()).has_value();
}

// The failure text of a move: ours for an occupied target, else the
// system's own.
std::string move_error_text(const std::error_code& ec) {
    if (ec == std::errc::file_exists) return std::string(kTargetOccupied);
    return ec.message();
}

// Each source folder (exact text, in first-seen order) with the one folder
// all its moves go to, or none once two moves disagree.
struct FolderMap {
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
    std::unordered_map<std::string, std::size_t> index;

    explicit FolderMap(const std::vector<Move>& moves) {
        for (const auto& [source, target] : moves) {
            std::string from = folder_of(source);
            std::string to = folder_of(target);
            const auto [it, fresh] = index.try_emplace(from, entries.size());
            if (fresh) {
                entries.emplace_back(std::move(from), std::move(to));
            } else if (auto& dest = entries[it->second].second; dest && !platform_files::same_path(*dest, to)) {
                dest.reset();
            }
        }
    }
};

using Hooks = std::shared_ptr<const MoveBatchHooks>;

// Between two steps of a journalled move (tests stop a batch there).
void after_move_step(const Hooks& hooks) {
    if (hooks && hooks->after_step) hooks->after_step();
}

// The batches moving files in this process, which the recovery leaves alone.
struct RunningBatches {
    std::mutex mutex;
    std::set<std::string> ids;
};

RunningBatches& running_batches() {
    static RunningBatches* running = new RunningBatches;  // never destroyed: pool threads may use it at exit
    return *running;
}

class RunningBatch {
public:
    explicit RunningBatch(std::string id) : id_(std::move(id)) {
        std::lock_guard lock(running_batches().mutex);
        running_batches().ids.insert(id_);
    }
    RunningBatch(const RunningBatch&) = delete;
    RunningBatch& operator=(const RunningBatch&) = delete;
    ~RunningBatch() {
        std::lock_guard lock(running_batches().mutex);
        running_batches().ids.erase(id_);
    }

private:
    std::string id_;
};

// A companion move with its own item, journalled before the move and
// completed after it; a failed move leaves no item. Any failure is silent.
boost::asio::awaitable<void> move_companion(std::shared_ptr<helper::database::Pool> pool, std::string batch_id,
                                            Move move, Hooks hooks) {
    try {
        auto moving = on_blocking_pool([pool, batch_id = std::move(batch_id), move = std::move(move), hooks] {
            const std::int64_t item =
                journal::insert_pending_item(*pool, batch_id, move.first, move.second, /*companion=*/true);
            after_move_step(hooks);
            if (platform_files::move_file(move.first, move.second)) {
                journal::delete_item(*pool, item);
                return;
            }
            after_move_step(hooks);
            auto conn = pool->acquire();
            journal::set_item_status(*conn, item, "done", platform_files::file_modified_unix_secs(move.second));
            after_move_step(hooks);
        });
        co_await std::move(moving);
    } catch (const MoveStepStop&) {
        throw;
    } catch (const std::exception& e) {
        LOG_WARN(kMoveServiceLog, "Fichier compagnon non déplacé : {}", e.what());
    }
}

// Rewrites the stored paths and settles the move's journal item in one
// transaction; answers the database error, empty when done.
std::optional<std::string> rewrite_paths(helper::database::Pool& pool, const std::string& from, const std::string& to,
                                         std::int64_t item, std::string_view status) {
    try {
        const auto modified_at = platform_files::file_modified_unix_secs(to);
        auto conn = pool.acquire();
        conn->transaction([&](helper::database::Connection& c) {
            repository::library::rewrite_track_path(c, from, to);
            journal::set_item_status(c, item, status, status == "done" ? modified_at : std::nullopt);
        });
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// One journalled move of a file and its stored paths: `before` puts the
// journal item in place (a pending item, or an item about to be undone) and
// answers its id; then the file moves; then, in one transaction, the stored
// paths and the item's `status`. When the move fails, `failed` settles the
// item; when the rewrite fails the file goes back where the database still
// has it. One task of the blocking pool, so a batch pays one hand-off per
// file; a task that does not finish stops the batch. Answers the failure's
// text, none when the move is complete.
boost::asio::awaitable<std::optional<std::string>> move_with_paths(
    std::shared_ptr<helper::database::Pool> pool, std::string from, std::string to,
    std::function<std::int64_t()> before, std::string status,
    std::function<void(std::int64_t item, const std::string& error)> failed, Hooks hooks) {
    auto work = [pool, from = std::move(from), to = std::move(to), before = std::move(before),
                 status = std::move(status), failed = std::move(failed),
                 hooks = std::move(hooks)]() -> std::optional<std::string> {
        std::int64_t item = 0;
        try {
            item = before();
        } catch (const std::exception& e) {
            return std::string(kOpenJournalFailed) + e.what();
        }
        after_move_step(hooks);
        auto settle = [&](std::string error) {
            try {
                failed(item, error);
            } catch (const std::exception& e) {
                LOG_WARN(kMoveServiceLog, "Échec du déplacement non noté au journal : {}", e.what());
            }
            return error;
        };
        if (const auto ec = platform_files::move_file(from, to)) return settle(move_error_text(ec));
        after_move_step(hooks);
        if (auto error = rewrite_paths(*pool, from, to, item, status)) {
            platform_files::move_file(to, from);
            return settle(std::string(kDatabaseFailed) + *error);
        }
        after_move_step(hooks);
        return std::nullopt;
    };
    try {
        auto moving = on_blocking_pool(std::move(work));
        co_return co_await std::move(moving);
    } catch (const MoveStepStop&) {
        throw;
    } catch (const std::exception& e) {
        throw MoveBatchError(std::string(kMoveTaskFailed) + e.what());
    }
}

bool path_present(const std::string& path) {
    return platform::files::link_status(path.c_str()).has_value();
}

template <class F>
boost::asio::awaitable<void> journal_quietly(F write) {
    try {
        auto writing = on_blocking_pool(std::move(write));
        co_await std::move(writing);
    } catch (const std::exception& e) {
        LOG_WARN(kMoveServiceLog, "Journal des déplacements non écrit : {}", e.what());
    }
}

std::vector<Move> folder_companions(const std::string& from, const std::string& to) {
    std::vector<Move> out;
    std::error_code ec;
    fs::directory_iterator it(from, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code status_error;
        const auto status = it->symlink_status(status_error);
        if (status_error || !fs::is_regular_file(status)) continue;
        const std::string name = it->path().filename().string();
        if (is_folder_companion(name)) out.emplace_back(from + "/" + name, to + "/" + name);
    }
    return out;
}

std::optional<std::string> real_path(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

bool is_empty_folder(const std::string& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    return !ec && it == fs::directory_iterator{};
}

}  // namespace

std::string_view refuse_move(const Move& move, bool restructure) {
    const auto& [source, target] = move;
    if (target.empty() || target.front() != '/') return kTargetNotAbsolute;
    if (has_dot_segment(source) || has_dot_segment(target)) return kDotSegment;
    if (!restructure && folder_of(source) != folder_of(target)) return kLeavesFolder;
    // A missing source is left to the move, which reports the system's text.
    if (exists_no_follow(source) && !platform_files::is_regular_file_no_follow(source)) return kNotRegularFile;
    return {};
}

std::vector<std::string_view> refuse_outside_libraries(helper::database::Pool& pool,
                                                      std::optional<std::int64_t> library_id,
                                                      const std::vector<Move>& moves) {
    // The libraries holding each source, on one connection for them all.
    std::vector<std::vector<std::int64_t>> holding;
    holding.reserve(moves.size());
    {
        auto conn = pool.acquire();
        for (const auto& move : moves)
            holding.push_back(repository::library::list_libraries_holding(*conn, move.first, library_id));
    }
    // Each library's active folders, with their real paths, read once.
    struct Folder {
        std::string path;
        std::optional<fs::path> real;
    };
    std::unordered_map<std::int64_t, std::vector<Folder>> folders_of;
    std::vector<std::string_view> out;
    std::size_t index = 0;
    for (const auto& [source, target] : moves) {
        const auto& libraries = holding[index++];
        if (libraries.empty()) {
            out.push_back(kNotInProfileLibrary);
            continue;
        }
        bool inside = false;
        for (const auto id : libraries) {
            auto found = folders_of.find(id);
            if (found == folders_of.end()) {
                std::vector<Folder> folders;
                for (const auto& dir : repository::library::list_active_library_dirs(pool, id))
                    folders.push_back({dir.path, helper::files::resolved_for_scope(dir.path)});
                found = folders_of.emplace(id, std::move(folders)).first;
            }
            // The destination by its real form too: a link inside the folder
            // must not lead the file out of it (the folder itself may not
            // exist yet, a move makes it).
            const auto real_target = helper::files::resolved_for_scope(target);
            bool source_inside = false, target_inside = false;
            for (const auto& folder : found->second) {
                source_inside = source_inside || helper::files::path_lies_under(source, folder.path);
                if (target_inside || !helper::files::path_lies_under(target, folder.path) || !real_target) continue;
                target_inside = folder.real && helper::files::path_lies_under(real_target->string(), folder.real->string());
            }
            inside = inside || (source_inside && target_inside);
        }
        out.push_back(inside ? std::string_view() : kOutsideLibraryFolders);
    }
    return out;
}

std::vector<Move> stem_companions(std::string_view source, std::string_view target) {
    const std::string old_folder = folder_of(source), new_folder = folder_of(target);
    const std::string old_stem = platform_files::strip_extension(file_name_of(source));
    const std::string new_stem = platform_files::strip_extension(file_name_of(target));
    std::vector<Move> out;
    for (const std::string_view ext : {"lrc", "cue"}) {
        for (const std::string& spelled : {std::string(ext), helper::string::to_upper_full(ext)}) {
            std::string candidate = old_folder + "/" + old_stem + "." + spelled;
            if (platform::files::file_status(candidate.c_str())) {
                out.emplace_back(std::move(candidate), new_folder + "/" + new_stem + "." + spelled);
                break;
            }
        }
    }
    return out;
}

bool is_folder_companion(std::string_view name) {
    const std::string lower = helper::string::to_lower_full(name);
    const auto dot = lower.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view ext = std::string_view(lower).substr(dot + 1);
    const std::string_view stem = std::string_view(lower).substr(0, dot);
    for (const std::string_view always : {"m3u", "m3u8", "nfo", "log", "cue", "txt", "pdf"})
        if (ext == always) return true;
    for (const std::string_view picture : {"jpg", "jpeg", "png", "webp", "gif", "bmp"}) {
        if (ext != picture) continue;
        for (const std::string_view cover : {"back", "cover", "front", "album", "thumb", "folder", "artwork"})
            if (stem == cover) return true;
    }
    return false;
}

void remove_empty_folders(const std::vector<std::string>& start_folders, const std::vector<std::string>& roots) {
    // Roots by their real path: the walk compares real paths, so neither a
    // link inside the tree nor a differently written root can lead it out.
    std::vector<std::string> real_roots;
    for (const auto& root : roots) {
        const std::string key = platform_files::path_compare_key(root);
        if (key.empty()) continue;
        if (auto real = real_path(key); real && *real != "/") real_roots.push_back(*real);
    }
    if (real_roots.empty()) return;
    for (const auto& start : start_folders) {
        if (has_dot_segment(start)) continue;
        std::string current = platform_files::path_compare_key(start);
        for (int round = 0; round < 100 && !current.empty(); ++round) {
            const auto info = platform::files::link_status(current.c_str());
            if (!info || !S_ISDIR(info->st_mode)) break;
            const auto real = real_path(current);
            if (!real) break;
            bool inside = false;
            for (const auto& root : real_roots)
                if (*real != root && real->size() > root.size() && real->compare(0, root.size(), root) == 0 &&
                    (*real)[root.size()] == '/')
                    inside = true;
            if (!inside || !is_empty_folder(current)) break;
            if (::rmdir(current.c_str()) != 0) break;
            const auto slash = current.rfind('/');
            if (slash == std::string::npos || slash == 0) break;
            current.resize(slash);
        }
    }
}

boost::asio::awaitable<entity::BatchResult> apply_rename_batch(std::shared_ptr<helper::database::Pool> pool,
                                                               RenameBatch batch, Hooks hooks) {
    if (batch.moves.empty()) throw MoveBatchError(std::string(kNoMoves));
    // What a stopped batch left pending is settled before new moves start.
    auto recovering = journal_quietly([pool] { recover_interrupted_moves(*pool); });
    co_await std::move(recovering);
    const std::string kind = batch.restructure ? "restructure" : "rename";
    const bool satellites = batch.restructure && batch.options && batch.options->satellites;
    const bool cleanup = batch.restructure && batch.options && batch.options->cleanup_empty;

    // The cleanup is bounded by the library's own active folders, never by
    // roots the page sends.
    std::vector<std::string> roots;
    if (cleanup) {
        try {
            const std::int64_t library_id = batch.library_id.value_or(0);
            auto reading = on_blocking_pool([pool, library_id] {
                std::vector<std::string> paths;
                for (const auto& dir : repository::library::list_active_library_dirs(*pool, library_id))
                    paths.push_back(dir.path);
                return paths;
            });
            roots = co_await std::move(reading);
        } catch (const std::exception& e) {
            throw MoveBatchError(std::string(kReadFoldersFailed) + e.what());
        }
    }

    // Only files of the profile's libraries move, and only inside their
    // library's folders, whatever paths the page sends.
    std::vector<std::string_view> outside;
    try {
        auto checking = on_blocking_pool(
            [pool, &batch] { return refuse_outside_libraries(*pool, batch.library_id, batch.moves); });
        outside = co_await std::move(checking);
    } catch (const std::exception& e) {
        throw MoveBatchError(std::string(kReadFoldersFailed) + e.what());
    }

    entity::BatchResult result;
    try {
        auto opening = on_blocking_pool([pool, &batch, &kind] {
            return journal::create_batch(*pool, batch.library_id, kind, batch.pattern,
                                         static_cast<std::int64_t>(batch.moves.size()));
        });
        result.batch_id = co_await std::move(opening);
    } catch (const std::exception& e) {
        throw MoveBatchError(std::string(kOpenJournalFailed) + e.what());
    }
    const FolderMap folders(batch.moves);
    const RunningBatch running(result.batch_id);

    std::size_t index = 0;
    for (const auto& move : batch.moves) {
        const auto& [source, target] = move;
        const std::string_view out_of_scope = outside.at(index++);
        const auto fail = [&](std::string message) -> boost::asio::awaitable<void> {
            auto write = [pool, id = result.batch_id, move, message] {
                journal::insert_failed_item(*pool, id, move.first, move.second, message);
            };
            result.failed.push_back({source, std::move(message)});
            auto writing = journal_quietly(std::move(write));
            co_await std::move(writing);
        };
        if (const auto refusal = refuse_move(move, batch.restructure); !refusal.empty()) {
            auto failing = fail(std::string(refusal));
            co_await std::move(failing);
            continue;
        }
        if (!out_of_scope.empty()) {
            auto failing = fail(std::string(out_of_scope));
            co_await std::move(failing);
            continue;
        }
        auto moving = move_with_paths(
            pool, source, target,
            [pool, id = result.batch_id, move] { return journal::insert_pending_item(*pool, id, move.first, move.second); },
            "done", [pool](std::int64_t item, const std::string& error) { journal::fail_item(*pool, item, error); },
            hooks);
        if (auto failure = co_await std::move(moving)) {
            result.failed.push_back({source, std::move(*failure)});
            continue;
        }
        ++result.succeeded;
        result.moved.push_back(move);
        if (satellites) {
            for (auto& companion : stem_companions(source, target)) {
                auto carrying = move_companion(pool, result.batch_id, std::move(companion), hooks);
                co_await std::move(carrying);
            }
        }
    }

    if (satellites) {
        for (const auto& [from, to] : folders.entries) {
            if (!to || platform_files::same_path(from, *to)) continue;
            for (auto& companion : folder_companions(from, *to)) {
                auto carrying = move_companion(pool, result.batch_id, std::move(companion), hooks);
                co_await std::move(carrying);
            }
        }
    }
    if (cleanup && !roots.empty()) {
        std::vector<std::string> starts;
        for (const auto& entry : folders.entries) starts.push_back(entry.first);
        auto removing = journal_quietly(
            [starts = std::move(starts), roots = std::move(roots)] { remove_empty_folders(starts, roots); });
        co_await std::move(removing);
    }
    const auto succeeded = static_cast<std::int64_t>(result.succeeded);
    const auto failed = static_cast<std::int64_t>(result.failed.size());
    auto finishing = journal_quietly([pool, id = result.batch_id, succeeded, failed] {
        journal::finish_batch(*pool, id, succeeded, failed);
    });
    co_await std::move(finishing);
    auto pruning = journal_quietly([pool] { journal::prune_batches(*pool); });
    co_await std::move(pruning);
    co_return result;
}

void recover_interrupted_moves(helper::database::Pool& pool) {
    for (const auto& item : journal::list_interrupted_items(pool)) {
        {
            std::lock_guard lock(running_batches().mutex);
            if (running_batches().ids.count(item.batch_id) != 0) continue;
        }
        // Where the interrupted move took the file from, and to.
        const std::string& from = item.undoing ? item.after_path : item.before_path;
        const std::string& to = item.undoing ? item.before_path : item.after_path;
        if (path_present(to) && !path_present(from)) {
            // The file moved but its paths did not: the move is finished, or,
            // when that fails, the file goes back to where its paths are.
            if (!rewrite_paths(pool, from, to, item.id, item.undoing ? "undone" : "done")) continue;
            platform_files::move_file(to, from);
        }
        auto conn = pool.acquire();
        if (item.undoing)
            journal::set_item_status(*conn, item.id, "done");  // still where the batch put it
        else
            journal::fail_item(pool, item.id, kInterrupted);
    }
    // A stopped batch never wrote its counters: they come from its items,
    // now all settled.
    for (const auto& batch_id : journal::list_stopped_move_batches(pool)) {
        {
            std::lock_guard lock(running_batches().mutex);
            if (running_batches().ids.count(batch_id) != 0) continue;
        }
        journal::count_stopped_batch(pool, batch_id);
    }
}


boost::asio::awaitable<entity::BatchResult> undo_move_batch(std::shared_ptr<helper::database::Pool> pool,
                                                            std::string batch_id, Hooks hooks) {
    std::vector<journal::UndoableMove> items;
    try {
        auto reading = on_blocking_pool([pool, batch_id] {
            recover_interrupted_moves(*pool);
            auto state = journal::get_batch_state(*pool, batch_id);
            if (!state) throw MoveBatchError(std::string(kBatchNotFound));
            if (state->undone) throw MoveBatchError(std::string(kBatchAlreadyUndone));
            return journal::list_undoable_moves(*pool, batch_id);
        });
        items = co_await std::move(reading);
    } catch (const MoveBatchError&) {
        throw;
    } catch (const std::exception& e) {
        throw MoveBatchError(std::string(kReadJournalFailed) + e.what());
    }

    entity::BatchResult result;
    result.batch_id = batch_id;
    const RunningBatch running(batch_id);
    for (const auto& item : items) {
        const auto now = platform_files::file_modified_unix_secs(item.after_path);
        if (!now) {
            result.failed.push_back({item.after_path, std::string(kFileGone)});
            continue;
        }
        if (item.modified_at && *item.modified_at != *now) {
            result.failed.push_back({item.after_path, std::string(kFileModified)});
            continue;
        }
        // The item says 'undoing' before the file moves back, 'undone' in the
        // transaction of its paths; a failed move makes it 'done' again.
        auto set_status = [pool, id = item.id](std::string_view status) {
            auto conn = pool->acquire();
            journal::set_item_status(*conn, id, status);
        };
        auto moving = move_with_paths(
            pool, item.after_path, item.before_path,
            [set_status, id = item.id] {
                set_status("undoing");
                return id;
            },
            "undone", [set_status](std::int64_t, const std::string&) { set_status("done"); }, hooks);
        if (auto failure = co_await std::move(moving)) {
            result.failed.push_back({item.after_path, std::move(*failure)});
            continue;
        }
        ++result.succeeded;
        result.moved.emplace_back(item.after_path, item.before_path);
    }
    // The batch is used up only once none of its moves is left to put back:
    // a file that failed (gone, edited since, its old place taken) keeps its
    // item, and the batch stays undoable for a retry once that is mended.
    auto marking = journal_quietly([pool, batch_id] {
        if (journal::list_undoable_moves(*pool, batch_id).empty()) journal::mark_batch_undone(*pool, batch_id);
    });
    co_await std::move(marking);
    co_return result;
}

}  // namespace tavrelo::service::library
