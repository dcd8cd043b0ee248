#include "commands/tags/tag_command.hpp"

#include <variant>

#include <boost/json.hpp>

#include "commands/blocking_read.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/files/read_scope.hpp"
#include "helper/log/log.hpp"
#include "helper/string/base64.hpp"
#include "helper/task/runtime.hpp"
#include "repository/batch/batch_journal_repository.hpp"
#include "service/library/library_service.hpp"
#include "service/library/read_roots.hpp"

namespace tavrelo::commands::tags {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::tags::tag_command";

namespace injector = core::audio_metadata::injector;
namespace lib = service::library;
using helper::task::on_blocking_pool;

// The text of a write that stopped with an exception: the injector's and
// the preparation's own texts as they are, anything else as an interrupted
// task.
std::optional<std::string> failure_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const injector::InjectError& e) {
        return e.what();
    } catch (const entity::TagEditError& e) {
        return e.what();
    } catch (const CommandError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string(kWriteTaskInterrupted) + e.what();
    } catch (...) {
        return std::string(kWriteTaskInterrupted) + "exception inconnue";
    }
}

// Only a file of a library is written: the check comes before the write,
// so a refused file is left as it was. Answers its row. Throws
// CommandError.
entity::LibraryFile require_library_file(helper::database::Pool& pool, const std::string& path) {
    std::optional<entity::LibraryFile> row = or_command_error(kFileRowUnreadable, [&] {
        return lib::get_library_file(pool, path);
    });
    if (!row) throw CommandError(std::string(kFileNotInLibrary) + path);
    return std::move(*row);
}

}  // namespace

entity::TagEditPayload scope_picture_paths(const std::shared_ptr<helper::database::Pool>& pool,
                                           entity::TagEditPayload payload) {
    auto scope = [&](entity::ImageSlotPayload& slot) {
        if (!slot.path) return;
        try {
            *slot.path = lib::page_readable_file(pool, *slot.path, /*chosen=*/true).string();
        } catch (const helper::files::ReadScopeError& e) {
            throw entity::TagEditError(e.what());
        }
    };
    if (payload.images)
        for (auto& slot : *payload.images) scope(slot);
    if (payload.cover) scope(*payload.cover);
    return payload;
}

boost::asio::awaitable<void> resync_library_file(std::string path, std::shared_ptr<helper::database::Pool> pool,
                                                 std::shared_ptr<BatchWrites> batch) {
    // An empty answer: done; else the French text of the failure.
    auto work = [path, pool, batch]() -> std::string {
        std::optional<entity::LibraryFile> row;
        try {
            row = lib::get_library_file(*pool, path);
        } catch (const std::exception& e) {
            return std::string(kFileRowUnreadable) + e.what();
        }
        if (!row) return std::string(kFileNotInLibrary) + path;
        std::set<std::string> albums;
        try {
            const auto context = lib::app_covers_dir(helper::files::app_data_dir(), pool);
            lib::index_path(path, std::nullopt, context, row->library_id, /*rewritten=*/true,
                            {batch ? &albums : nullptr, batch ? &batch->catalogue_turn : nullptr,
                             batch ? &batch->folder_covers : nullptr});
        } catch (const std::exception& e) {
            return std::string(kResyncFailed) + e.what();
        }
        if (batch && !albums.empty()) {
            std::lock_guard lock(batch->mutex);
            batch->regrouped[row->library_id].merge(albums);
        }
        return {};
    };
    // The job and its awaitable are named: GCC 12 mis-destroys lambda
    // temporaries inside a co_await expression.
    auto running = on_blocking_pool(std::move(work));
    const std::string failure = co_await std::move(running);
    if (!failure.empty()) throw CommandError(failure);
}

namespace {

// Under the batch's mutex: the next group of files waiting, or none while
// fewer than a group's worth wait (any number once the batch has ended).
std::optional<std::vector<lib::RewrittenFile>> take_group(BatchWrites& batch) {
    if (batch.waiting.empty() || (!batch.ending && batch.waiting.size() < kCatalogueGroupStart)) return std::nullopt;
    const auto end = batch.waiting.begin() + static_cast<std::ptrdiff_t>(std::min(batch.waiting.size(), kCatalogueGroup));
    std::vector<lib::RewrittenFile> group(std::make_move_iterator(batch.waiting.begin()), std::make_move_iterator(end));
    batch.waiting.erase(batch.waiting.begin(), end);
    ++batch.groups_in_flight;
    return group;
}

// Writes a group taken by take_group in one transaction and records what
// came of each file.
void write_group(const std::shared_ptr<helper::database::Pool>& pool, BatchWrites& batch,
                 std::vector<lib::RewrittenFile>& group) {
    try {
        auto conn = pool->acquire();
        lib::write_rewritten_files(*conn, group, &batch.catalogue_turn);
    } catch (const std::exception& e) {
        for (auto& file : group) {
            if (file.failure.empty()) file.failure = e.what();
            file.regrouped.clear();
        }
    }
    std::lock_guard lock(batch.mutex);
    for (auto& file : group) {
        if (!file.failure.empty())
            batch.catalogue_failures.push_back({file.path, std::string(kResyncFailed) + file.failure});
        else if (!file.regrouped.empty())
            batch.regrouped[file.library_id].merge(file.regrouped);
    }
    --batch.groups_in_flight;
    batch.group_written.notify_all();
}

// The batch's catalogue writer, on the blocking pool: groups of the files
// waiting, while there are.
void write_waiting_files(const std::shared_ptr<helper::database::Pool>& pool, const std::shared_ptr<BatchWrites>& batch) {
    for (;;) {
        std::optional<std::vector<lib::RewrittenFile>> group;
        {
            std::lock_guard lock(batch->mutex);
            group = take_group(*batch);
            if (!group) {
                batch->writer_running = false;
                return;
            }
        }
        write_group(pool, *batch, *group);
    }
}

// Hands a written file, read again, to the batch's writer, starting one
// when a group's worth waits and none runs.
void queue_for_catalogue(const std::shared_ptr<helper::database::Pool>& pool, const std::shared_ptr<BatchWrites>& batch,
                         lib::RewrittenFile file) {
    bool start = false;
    {
        std::lock_guard lock(batch->mutex);
        batch->waiting.push_back(std::move(file));
        start = batch->waiting.size() >= kCatalogueGroupStart && !std::exchange(batch->writer_running, true);
    }
    if (start) helper::task::current_runtime()->post_blocking([pool, batch] { write_waiting_files(pool, batch); });
}

}  // namespace

boost::asio::awaitable<void> write_and_resync_file(std::string path,
                                                   std::shared_ptr<const injector::PreparedTagEdit> edit,
                                                   std::shared_ptr<helper::database::Pool> pool,
                                                   std::shared_ptr<BatchWrites> batch) {
    std::optional<std::string> failure;
    try {
        // In a batch the file is read again at once, on the same thread, and
        // its catalogue rows are left to the batch's writer: the step ends
        // with the file written, and the rows of several files share one
        // commit. The file on disk is what counts: a stop before that commit
        // leaves the catalogue behind the file, as a stop between a write and
        // its own commit did, never the file behind the journal.
        auto job = [path, edit, pool, batch]() -> std::optional<std::string> {
            const entity::LibraryFile row = require_library_file(*pool, path);
            {
                std::optional<platform::files::FolderFlushScope> deferred;
                if (batch) deferred.emplace(batch->folders);
                injector::inject_tags(path, *edit);
            }
            if (!batch) return std::nullopt;
            try {
                const auto context = lib::app_covers_dir(helper::files::app_data_dir(), pool);
                queue_for_catalogue(pool, batch,
                                    lib::read_rewritten_file(path, row.library_id, context, &batch->folder_covers));
            } catch (const std::exception& e) {
                return std::string(kResyncFailed) + e.what();
            }
            return std::nullopt;
        };
        auto writing = on_blocking_pool(std::move(job));
        failure = co_await std::move(writing);
    } catch (...) {
        failure = failure_text(std::current_exception());
    }
    if (failure) throw CommandError(*failure);
    if (batch) co_return;
    auto resync = resync_library_file(std::move(path), std::move(pool), std::move(batch));
    co_await std::move(resync);
}

boost::asio::awaitable<std::vector<entity::BatchFailure>> settle_batch_catalogue(
    std::shared_ptr<helper::database::Pool> pool, std::shared_ptr<BatchWrites> batch) {
    if (!batch) co_return std::vector<entity::BatchFailure>{};
    // The end writes the files still waiting itself and waits only for a
    // group another thread is writing, never for a writer that has not
    // started: with every thread of the pool at a batch's end, none waits
    // for work that needs a thread.
    auto waiting = on_blocking_pool([pool = std::move(pool), batch] {
        std::unique_lock lock(batch->mutex);
        batch->ending = true;
        for (;;) {
            if (auto group = take_group(*batch)) {
                lock.unlock();
                write_group(pool, *batch, *group);
                lock.lock();
            } else if (batch->groups_in_flight == 0) {
                return std::exchange(batch->catalogue_failures, {});
            } else {
                batch->group_written.wait(lock);
            }
        }
    });
    co_return co_await std::move(waiting);
}

boost::asio::awaitable<void> finish_batch_writes(std::shared_ptr<helper::database::Pool> pool,
                                                 std::shared_ptr<BatchWrites> batch) {
    if (!batch) co_return;
    auto tidying = on_blocking_pool([pool, batch] {
        batch->folders.flush();
        std::lock_guard lock(batch->mutex);
        for (const auto& [library_id, albums] : batch->regrouped) lib::tidy_after_retagging(*pool, library_id, albums);
        batch->regrouped.clear();
    });
    try {
        co_await std::move(tidying);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "albums non recomptés après le lot : {}", e.what());
    }
}

boost::asio::awaitable<Json> write_track_tags(CommandContext& ctx, TrackEditArgs args) {
    std::string path = std::move(args.path);
    auto payload = std::move(args.edit);
    std::optional<std::string> failure;
    try {
        auto job = [path, payload = std::move(payload), pool = ctx.state->db] {
            const injector::PreparedTagEdit edit = injector::prepare_tag_edit(scope_picture_paths(pool, payload));
            require_library_file(*pool, path);
            injector::inject_tags(path, edit);
        };
        auto writing = on_blocking_pool(std::move(job));
        co_await std::move(writing);
    } catch (...) {
        failure = failure_text(std::current_exception());
    }
    if (failure) throw CommandError(*failure);
    auto resync = resync_library_file(path, ctx.state->db);
    co_await std::move(resync);
    LOG_INFO(kTarget, "🏷  Tags écrits et bibliothèque resynchronisée : {}", path);
    co_return nullptr;
}

namespace {

// The fields a batch may change, by their JSON name, in the editable tags
// and in an edit.
struct JournalledField {
    std::string_view name;
    std::optional<std::string> entity::EditableTags::*text = nullptr;
    entity::FieldEdit<std::string> entity::TagChanges::*text_edit = nullptr;
    std::optional<std::uint16_t> entity::EditableTags::*number = nullptr;
    entity::FieldEdit<std::uint16_t> entity::TagChanges::*number_edit = nullptr;
};
using entity::EditableTags;
using entity::TagChanges;
constexpr JournalledField kJournalledFields[] = {
    {"title", &EditableTags::title, &TagChanges::title},
    {"artist", &EditableTags::artist, &TagChanges::artist},
    {"album", &EditableTags::album, &TagChanges::album},
    {"album_artist", &EditableTags::album_artist, &TagChanges::album_artist},
    {"year", &EditableTags::year, &TagChanges::year},
    {"genre", &EditableTags::genre, &TagChanges::genre},
    {"comment", &EditableTags::comment, &TagChanges::comment},
    {"composer", &EditableTags::composer, &TagChanges::composer},
    {"track_number", nullptr, nullptr, &EditableTags::track_number, &TagChanges::track_number},
    {"total_tracks", nullptr, nullptr, &EditableTags::total_tracks, &TagChanges::total_tracks},
    {"disc_number", nullptr, nullptr, &EditableTags::disc_number, &TagChanges::disc_number},
    {"total_discs", nullptr, nullptr, &EditableTags::total_discs, &TagChanges::total_discs},
};

template <class T>
entity::FieldEdit<T> restore_field(const std::optional<T>& before) {
    return before ? entity::FieldEdit<T>::set(*before) : entity::FieldEdit<T>::clear();
}

// The fields the snapshot names back to their value: set when it had one,
// cleared when it was null; every other field and the pictures stay as they
// are. `named` is the snapshot's JSON object, `t` the same parsed.
injector::PreparedTagEdit restore_edit(const boost::json::object& named, const entity::EditableTags& t) {
    injector::PreparedTagEdit edit;
    auto& f = edit.fields;
    for (const auto& field : kJournalledFields) {
        if (!named.contains(field.name)) continue;
        if (field.text) f.*field.text_edit = restore_field(t.*field.text);
        else f.*field.number_edit = restore_field(t.*field.number);
    }
    f.pictures = entity::KeepPictures{};
    edit.pictures = injector::KeepPictureList{};
    return edit;
}

}  // namespace

std::vector<std::string_view> changed_field_names(const entity::TagChanges& changes) {
    std::vector<std::string_view> out;
    for (const auto& field : kJournalledFields) {
        const bool changed = field.text ? (changes.*field.text_edit).kind != entity::EditKind::Keep
                                        : (changes.*field.number_edit).kind != entity::EditKind::Keep;
        if (changed) out.push_back(field.name);
    }
    return out;
}

std::string stored_snapshot_json(const injector::StoredFields& stored) {
    boost::json::object groups;
    for (const auto& [group, items] : stored.groups) {
        boost::json::array encoded;
        for (const auto& item : items) encoded.emplace_back(helper::string::base64_encode(item));
        groups[group] = std::move(encoded);
    }
    return boost::json::serialize(
        boost::json::object{{"stored", injector::stored_form_name(stored.form)}, {"groups", std::move(groups)}});
}

std::optional<injector::StoredFields> stored_snapshot_from_json(const boost::json::object& snapshot) {
    const auto* form = snapshot.if_contains("stored");
    if (!form) return std::nullopt;
    const auto named = injector::stored_form_named(form->as_string());
    if (!named) throw std::invalid_argument("format enregistré inconnu « " + std::string(form->as_string()) + " »");
    injector::StoredFields out;
    out.form = *named;
    for (const auto& [group, items] : snapshot.at("groups").as_object()) {
        if (injector::stored_group_of(group) != std::string_view(group))
            throw std::invalid_argument("groupe de champs inconnu « " + std::string(group) + " »");
        std::vector<std::vector<std::uint8_t>> decoded;
        for (const auto& item : items.as_array()) {
            const auto bytes = helper::string::base64_decode(item.as_string());
            if (!bytes) throw std::invalid_argument("valeur enregistrée qui n'est pas du Base64");
            decoded.emplace_back(bytes->begin(), bytes->end());
        }
        out.groups.emplace_back(std::string(group), std::move(decoded));
    }
    return out;
}

boost::asio::awaitable<entity::BatchResult> undo_tag_batch(std::shared_ptr<helper::database::Pool> pool,
                                                           std::string batch_id) {
    namespace journal = repository::batch;
    std::vector<journal::UndoableTagItem> items;
    auto reading = run_or_fail("Lecture du journal : ", [pool, batch_id] {
        return journal::list_undoable_tag_items(*pool, batch_id);
    });
    items = co_await std::move(reading);
    entity::BatchResult result;
    result.batch_id = batch_id;
    // The restored files' catalogue rows go as a batch's do: in groups, their
    // albums counted once at the end, each folder's cover looked up once.
    auto batch = std::make_shared<BatchWrites>();
    std::vector<std::int64_t> restored;
    // A snapshot that cannot be read never will be: its item is closed as
    // failed, so that it alone does not keep the batch open for ever.
    std::vector<std::pair<std::int64_t, std::string>> unreadable;
    for (const auto& item : items) {
        injector::PreparedTagEdit restore;
        try {
            const boost::json::object named = boost::json::parse(item.tags_before).as_object();
            if (auto stored = stored_snapshot_from_json(named)) {
                restore.restore = std::make_shared<const injector::StoredFields>(std::move(*stored));
            } else {
                restore = restore_edit(named, entity::record::from_json_text<entity::EditableTags>(item.tags_before));
            }
        } catch (const std::exception& e) {
            result.failed.push_back({item.before_path, std::string(kSnapshotUnreadable) + e.what()});
            unreadable.emplace_back(item.id, result.failed.back().message);
            continue;
        }
        // An empty answer: written; else the refusal or the writer's text. A
        // file that left every library since the batch is no longer the
        // profile's to write, as for any other tag edit. A file that cannot
        // be read again only leaves its catalogue rows as they were.
        auto job = [pool, batch, path = item.before_path, edit = std::move(restore)]() -> std::string {
            std::int64_t library_id = 0;
            try {
                library_id = require_library_file(*pool, path).library_id;
                platform::files::FolderFlushScope deferred(batch->folders);
                injector::inject_tags(path, edit);
            } catch (const CommandError& e) {
                return e.what();
            } catch (const injector::InjectError& e) {
                return e.what();
            }
            try {
                const auto context = lib::app_covers_dir(helper::files::app_data_dir(), pool);
                queue_for_catalogue(pool, batch, lib::read_rewritten_file(path, library_id, context, &batch->folder_covers));
            } catch (const std::exception& e) {
                LOG_DEBUG(kTarget, "réindexation après restauration de {} : {}", path, e.what());
            }
            return {};
        };
        std::string failure;
        try {
            auto writing = on_blocking_pool(std::move(job));
            failure = co_await std::move(writing);
        } catch (const std::exception& e) {
            failure = std::string(kRestoreInterrupted) + e.what();
        }
        if (!failure.empty()) {
            result.failed.push_back({item.before_path, std::move(failure)});
            continue;
        }
        restored.push_back(item.id);
    }
    result.succeeded = restored.size();
    std::vector<entity::BatchFailure> unindexed;
    try {
        auto settling = settle_batch_catalogue(pool, batch);
        unindexed = co_await std::move(settling);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "catalogue de l'annulation non attendu : {}", e.what());
    }
    for (const auto& failure : unindexed)
        LOG_DEBUG(kTarget, "réindexation après restauration de {} : {}", failure.path, failure.error);
    auto tidying = finish_batch_writes(pool, batch);
    co_await std::move(tidying);
    auto marking = on_blocking_pool([pool, batch_id, restored, unreadable] {
        for (const auto id : restored) {
            try {
                journal::mark_item_undone(*pool, id);
            } catch (const std::exception&) {
            }
        }
        for (const auto& [id, message] : unreadable) {
            try {
                journal::fail_item(*pool, id, message);
            } catch (const std::exception&) {
            }
        }
        // The batch is used up only once none of its files is left to put
        // back: a file that failed (gone from the library, locked, moved
        // by a later restructure) stays undoable, and so does the batch.
        try {
            if (journal::list_undoable_tag_items(*pool, batch_id).empty()) journal::mark_batch_undone(*pool, batch_id);
        } catch (const std::exception&) {
        }
    });
    try {
        co_await std::move(marking);
    } catch (const std::exception&) {
    }
    co_return result;
}

}  // namespace tavrelo::commands::tags
