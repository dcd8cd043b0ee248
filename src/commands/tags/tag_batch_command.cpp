/*
 * Prepares tag edits, journals the tags they will overwrite, then writes the files in a detached
 * job whose id is answered at once. Both commands take the same path: the edit is prepared on the
 * blocking pool, wrapped in a BatchStep and handed to start_tag_job, which reads the former tags
 * before the job touches a file. run_tag_job drives the step through run_batch, then settles the
 * catalogue, the journal and the cancel flag. One BatchWrites is shared by the steps and the job's
 * closing calls, one JournalCounts by the concurrent journalled writes. Without a journal the
 * files are still written.
 */
#include "commands/tags/tag_batch_command.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <mutex>
#include <unordered_map>
#include <variant>

#include "commands/blocking_read.hpp"
#include "app/app_handle.hpp"
#include "commands/list_args.hpp"
#include "commands/tags/runner.hpp"
#include "commands/tags/tag_command.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "core/tag_editor/editable_tags.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "helper/uuid/uuid_v4.hpp"
#include "repository/batch/batch_journal_repository.hpp"

namespace tavrelo::commands::tags {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::tags::tag_command";

namespace asio = boost::asio;
namespace injector = core::audio_metadata::injector;
namespace journal = repository::batch;
using helper::database::Pool;
using helper::task::on_blocking_pool;
using SharedEdit = std::shared_ptr<const injector::PreparedTagEdit>;
using EditMap = std::unordered_map<std::string, SharedEdit>;
using SharedEdits = std::shared_ptr<const EditMap>;

// A prepared edit, or the French text that refused it.
template <class T>
using Prepared = std::variant<T, std::string>;

// The preparation's own refusals are the command's error; anything else
// escapes as an interrupted preparation.
template <class F>
auto refusal_or(F prepare) -> Prepared<decltype(prepare())> {
    try {
        return prepare();
    } catch (const entity::TagEditError& e) {
        return std::string(e.what());
    } catch (const injector::InjectError& e) {
        return std::string(e.what());
    }
}

// A single slot with an id refuses the whole batch, even when the other slots hold new pictures.
// The check comes first, so a refused edit costs no preparation. The result is const and shared:
// the concurrent writes use one prepared edit instead of preparing it per file.
Prepared<SharedEdit> prepare_batch_edit(const std::shared_ptr<Pool>& pool, const entity::TagEditPayload& edit) {
    // A kept picture lives in one particular file: only new pictures can
    // go to several.
    if (edit.images)
        for (const auto& slot : *edit.images)
            if (slot.id) return std::string(kPictureSlotRefused);
    if (edit.cover && edit.cover->id) return std::string(kPictureSlotRefused);
    return refusal_or([&] {
        return std::make_shared<const injector::PreparedTagEdit>(injector::prepare_tag_edit(scope_picture_paths(pool, edit)));
    });
}

// No check on kept pictures here, since each edit goes to its own file. One refused item refuses
// the lot, so no file is written from a partly valid list. The map is keyed by path: of two items
// for the same path, the later edit is the one kept.
Prepared<SharedEdits> prepare_each_edits(const std::shared_ptr<Pool>& pool, const std::vector<entity::TagEditItem>& items) {
    return refusal_or([&] {
        auto edits = std::make_shared<EditMap>();
        for (const auto& item : items)
            (*edits)[item.path] = std::make_shared<const injector::PreparedTagEdit>(
                injector::prepare_tag_edit(scope_picture_paths(pool, item.edit)));
        return SharedEdits(std::move(edits));
    });
}

// Runs `prepare` on the blocking pool; a refusal or an interrupted task
// ends the command before anything is journalled.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> prepare_on_pool(F prepare) {
    std::invoke_result_t<F&> prepared;
    auto running = run_or_fail(kPreparationInterrupted, std::move(prepare));
    prepared = co_await std::move(running);
    // Past this line the variant holds the edit, which is why the callers may use std::get without
    // testing it.
    if (auto* refused = std::get_if<std::string>(&prepared)) throw CommandError(*refused);
    co_return prepared;
}

// Turns a CommandError into the text that BatchStep answers on failure. Any other exception passes
// through to run_batch, whose completion handler reports it as an interrupted task, so one file
// cannot end the batch either way.
asio::awaitable<std::optional<std::string>> write_file(std::shared_ptr<Pool> pool, SharedEdit edit, std::string path,
                                                       std::shared_ptr<BatchWrites> batch) {
    std::optional<std::string> failure;
    try {
        auto writing = write_and_resync_file(std::move(path), std::move(edit), std::move(pool), std::move(batch));
        co_await std::move(writing);
    } catch (const CommandError& e) {
        failure = e.what();
    }
    co_return failure;
}

asio::awaitable<std::optional<std::string>> write_each_item(std::shared_ptr<Pool> pool, SharedEdits edits,
                                                            std::string path, std::shared_ptr<BatchWrites> batch) {
    const auto it = edits->find(path);
    if (it == edits->end()) co_return std::string(kNoEditForFile);
    // The shared_ptr is copied out of the const map, so other files' steps can look up the same
    // map at the same time.
    auto writing = write_file(std::move(pool), it->second, std::move(path), std::move(batch));
    co_return co_await std::move(writing);
}

// What the detached job needs once the command has answered and its context may be gone. The
// shared_ptr members keep their objects alive for the job; `app` is not owned and has to outlive
// it.
struct JobHandOver {
    const AppHandle* app = nullptr;
    std::optional<std::string> batch_id;  // the journal's, when it could be written
    std::shared_ptr<Pool> pool;
    std::shared_ptr<BatchWrites> batch;
    std::shared_ptr<state::BatchCancelFlags> registry;
    std::string job_id;
    // Null when there is no registry; run_batch then treats the job as never cancelled.
    std::shared_ptr<std::atomic<bool>> cancel;
    std::vector<std::string> paths;
};

// The journal's side of one file's outcome: the counts so far, and a
// failed file's item closed so that the undo does not try it.
constexpr std::int64_t kCountEvery = 32;

// One per batch, updated from blocking pool threads as files end. The mutex is held across the
// database write as well as the increment, so an older pair of counts cannot be stored after a
// newer one.
struct JournalCounts {
    std::mutex mutex;
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
};

// Awaits the real write first, then notes its outcome on the blocking pool, so the database work
// does not hold up the executor. The outcome returned is the write's own: trouble with the journal
// never turns a written file into a failed one.
asio::awaitable<std::optional<std::string>> journalled_write(std::shared_ptr<Pool> pool, std::string batch_id,
                                                             std::shared_ptr<const BatchStep> step,
                                                             std::shared_ptr<JournalCounts> counts, std::string path) {
        auto writing = (*step)(path);
        std::optional<std::string> failure = co_await std::move(writing);
        auto noting = on_blocking_pool([pool, batch_id, counts, path, failure] {
            std::lock_guard lock(counts->mutex);
            // Counted before the journal is touched: if the update below throws, the next one
            // still carries the right totals, since full counts are sent and not increments.
            ++(failure ? counts->failed : counts->succeeded);
            try {
                if (failure) journal::fail_tag_item(*pool, batch_id, path, *failure);
                // The first write, then every 32nd: a kill leaves the
                // counts behind by less than that, never ahead.
                const std::int64_t ended = counts->succeeded + counts->failed;
                // For 70 files the counts are stored after the 1st, 32nd and 64th; finish_batch
                // stores the final ones.
                if (ended == 1 || ended % kCountEvery == 0)
                    journal::count_batch(*pool, batch_id, counts->succeeded, counts->failed);
            } catch (const std::exception& e) {
                LOG_WARN(kTarget, "journal du lot non mis à jour pour {} : {}", path, e.what());
            }
        });
        try {
            co_await std::move(noting);
        } catch (const std::exception&) {
        }
        co_return failure;
}

// Wraps a step in another of the same type, so run_batch need not know whether a journal exists.
// The counts are created here, once, and shared by the calls for all files.
BatchStep journalled_step(std::shared_ptr<Pool> pool, std::string batch_id, BatchStep step) {
    auto counts = std::make_shared<JournalCounts>();
    auto shared = std::make_shared<const BatchStep>(std::move(step));
    return [pool, batch_id, shared, counts](std::string path) {
        return journalled_write(pool, batch_id, shared, counts, std::move(path));
    };
}

// The order matters: the catalogue's failures are merged into `done` before the journal, the log
// and the event read it, so all three give the same numbers.
asio::awaitable<void> run_tag_job(JobHandOver job, BatchStep step, std::string_view label) {
    if (job.batch_id) step = journalled_step(job.pool, *job.batch_id, std::move(step));
    auto running = run_batch(job.app, job.job_id, std::move(job.paths), kBatchConcurrency, job.cancel, std::move(step));
    entity::BatchDoneEvent done = co_await std::move(running);
    // A file written whose catalogue rows failed is a failure of the batch;
    // its journal item stays undoable, since the file itself changed.
    std::vector<entity::BatchFailure> unindexed;
    try {
        auto settling = settle_batch_catalogue(job.pool, job.batch);
        unindexed = co_await std::move(settling);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "catalogue du lot non attendu : {}", e.what());
    }
    for (auto& failure : unindexed) {
        // Such a file was counted as a success by run_batch, so it moves from one side to the
        // other: 9 succeeded and 1 failed with 2 unindexed become 7 and 3. The test keeps the
        // count from going below zero.
        if (done.succeeded > 0) --done.succeeded;
        done.failures.push_back(std::move(failure));
    }
    if (job.batch_id) {
        // `done` is copied because the log line and the event still need it after this task.
        auto finishing = on_blocking_pool([pool = job.pool, id = *job.batch_id, done] {
            journal::finish_batch(*pool, id, static_cast<std::int64_t>(done.succeeded),
                                  static_cast<std::int64_t>(done.failures.size()));
        });
        try {
            co_await std::move(finishing);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "journal du lot non terminé : {}", e.what());
        }
    }
    // The folders' flushes and the albums' and artists' counts, once for the
    // whole batch and before the page hears it is done.
    auto tidying = finish_batch_writes(job.pool, job.batch);
    co_await std::move(tidying);
    LOG_INFO(kTarget, "🏷  {} : {}/{} réussis, {} échecs{}", label, done.succeeded, done.total, done.failures.size(),
             done.cancelled ? ", annulé" : "");
    if (job.app) (void)job.app->emit("batch-done", entity::record::to_json(done));
    // Removed last, so a cancel that comes during the closing steps still finds its id, though it
    // changes nothing by then: run_batch reads the flag only when it is about to start files.
    if (job.registry) finish_tag_job(*job.registry, job.job_id);
}

// Journals the batch, registers its job and starts it; answers the job id.
asio::awaitable<Json> start_tag_job(CommandContext& ctx, std::vector<std::string> paths, BatchStep step,
                                    std::string_view label, ChangedFieldsOf changed,
                                    std::shared_ptr<BatchWrites> batch) {
    // Has to be complete before the job is spawned, or the snapshots could hold the new tags
    // instead of the former ones.
    auto journalling = journal_tag_batch(ctx.state->db, paths, std::move(changed));
    std::optional<std::string> batch_id = co_await std::move(journalling);
    JobHandOver job;
    job.batch_id = std::move(batch_id);
    job.app = ctx.app;
    job.pool = ctx.state->db;
    job.batch = std::move(batch);
    job.registry = ctx.state->batch_cancel_flags;
    job.job_id = or_command_error("Identifiant du lot : ", [&] { return helper::uuid::new_uuid_v4(); });
    // Registered before the id is answered, so the page can cancel as soon as it knows the id.
    if (job.registry) job.cancel = register_tag_job(*job.registry, job.job_id);
    job.paths = std::move(paths);
    std::string id = job.job_id;
    // `label` is a view that the detached job reads at its very end, so callers must pass text
    // that outlives the command, such as a string literal.
    helper::task::spawn_detached(*helper::task::current_runtime(), run_tag_job(std::move(job), std::move(step), label));
    co_return Json(id);
}

}  // namespace

// The flag has two owners: the registry, through which it can be set, and the job, which polls it.
std::shared_ptr<std::atomic<bool>> register_tag_job(state::BatchCancelFlags& registry, const std::string& job_id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(registry.mutex);
    registry.flags[job_id] = flag;
    return flag;
}

void finish_tag_job(state::BatchCancelFlags& registry, const std::string& job_id) {
    std::lock_guard lock(registry.mutex);
    // Drops only the registry's reference; a job still holding the flag can go on reading it. An
    // unknown id is ignored.
    registry.flags.erase(job_id);
}

std::vector<std::pair<std::string, std::optional<std::string>>> snapshot_former_tags(std::vector<std::string> paths,
                                                                                     const ChangedFieldsOf& changed) {
    static tbb::task_arena arena;  // one worker per logical processor
    // Sized up front so that each task fills its own index: no lock is needed and the order of
    // `paths` is kept.
    std::vector<std::pair<std::string, std::optional<std::string>>> out(paths.size());
    // With a grain of 1 and the simple partitioner each file is its own task, so a slow file does
    // not hold back others grouped with it.
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, paths.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    // The groups the edit touches, as the container stores
                    // them, through the writer's own reading of the file.
                    std::vector<std::string> groups;
                    // Several fields may be stored in one group, which is then listed once; a name
                    // without a stored group is skipped.
                    auto add = [&](std::string_view name) {
                        const auto group = injector::stored_group_of(name);
                        if (!group.empty() && std::find(groups.begin(), groups.end(), group) == groups.end())
                            groups.emplace_back(group);
                    };
                    // An empty function and an empty answer differ: the first takes every stored
                    // group, the second none.
                    if (changed)
                        for (const auto name : changed(paths[i])) add(name);
                    else
                        for (const auto group : injector::kStoredGroups) add(group);
                    try {
                        out[i].second = stored_snapshot_json(injector::read_stored_fields(paths[i], std::move(groups)));
                    } catch (const std::exception&) {
                        // unreadable or unsupported: no snapshot, and the write will say why
                    }
                    // Moved only now because the reading above needs the path, and outside the try
                    // so that an unreadable file keeps its path in the result.
                    out[i].first = std::move(paths[i]);
                }
            },
            tbb::simple_partitioner());
    });
    return out;
}

// Reads the tags in one blocking task and writes the journal in a second. A failure to read or to
// create the batch is logged and answered as none, so the caller goes on without a journal.
asio::awaitable<std::optional<std::string>> journal_tag_batch(std::shared_ptr<Pool> pool,
                                                              std::vector<std::string> paths, ChangedFieldsOf changed) {
    std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
    try {
        auto reading = on_blocking_pool([paths, changed] { return snapshot_former_tags(paths, changed); });
        pairs = co_await std::move(reading);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "lot sans journal, lecture des tags impossible : {}", e.what());
        co_return std::nullopt;
    }
    auto writing = on_blocking_pool([pool, paths = std::move(paths), pairs = std::move(pairs)]() -> std::optional<std::string> {
        std::unordered_map<std::string, std::string> snapshots;
        for (const auto& [path, snapshot] : pairs)
            if (snapshot) snapshots[path] = *snapshot;
        std::string id;
        try {
            // The total counts all entries, readable or not: 10 files of which 2 cannot be read
            // give a total of 10 and 8 items.
            id = journal::create_batch(*pool, std::nullopt, "tags", std::nullopt, static_cast<std::int64_t>(paths.size()));
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "lot sans journal : {}", e.what());
            return std::nullopt;
        }
        std::vector<std::pair<std::string, std::string>> items;
        for (const auto& path : paths) {
            const auto it = snapshots.find(path);
            if (it != snapshots.end()) items.emplace_back(path, it->second);
        }
        try {
            // Lost items do not cancel the batch: its id is still answered, and the job keeps its
            // counts under it.
            const std::size_t written = journal::insert_tag_items(*pool, id, items);
            if (written < items.size())
                LOG_WARN(kTarget, "{} élément(s) de journal perdu(s) sur {}", items.size() - written, items.size());
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "éléments de journal perdus : {}", e.what());
        }
        // The counts start at nothing and follow the job's writes: a batch
        // killed part-way shows what it wrote, and stays unfinished.
        try {
            // A failed pruning is ignored, as the new batch is already recorded.
            journal::prune_batches(*pool);
        } catch (const std::exception&) {
        }
        return id;
    });
    try {
        co_return co_await std::move(writing);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "lot sans journal : {}", e.what());
        co_return std::nullopt;
    }
}

asio::awaitable<Json> write_tags_batch(CommandContext& ctx, BatchEditArgs args) {
    auto paths = std::move(args.paths);
    auto edit = std::move(args.edit);
    auto preparing = prepare_on_pool([pool = ctx.state->db, edit = std::move(edit)] { return prepare_batch_edit(pool, edit); });
    SharedEdit prepared = std::get<SharedEdit>(co_await std::move(preparing));
    auto batch = std::make_shared<BatchWrites>();
    BatchStep step = [pool = ctx.state->db, prepared, batch](std::string path) {
        return write_file(pool, prepared, std::move(path), batch);
    };
    // The same fields for every path, taken from the prepared edit, so the snapshots cover only
    // what this batch can overwrite.
    ChangedFieldsOf changed = [prepared](const std::string&) { return changed_field_names(prepared->fields); };
    auto starting = start_tag_job(ctx, std::move(paths), std::move(step), "Lot terminé", std::move(changed), batch);
    co_return co_await std::move(starting);
}

asio::awaitable<Json> write_tags_each(CommandContext& ctx, EachEditArgs args) {
    auto items = std::move(args.items);
    std::vector<std::string> paths;
    paths.reserve(items.size());
    // The paths are copied out before the items are moved into the preparation; they set the order
    // of the writes, which the map does not keep.
    for (const auto& item : items) paths.push_back(item.path);
    auto preparing = prepare_on_pool([pool = ctx.state->db, items = std::move(items)] { return prepare_each_edits(pool, items); });
    SharedEdits prepared = std::get<SharedEdits>(co_await std::move(preparing));
    auto batch = std::make_shared<BatchWrites>();
    BatchStep step = [pool = ctx.state->db, prepared, batch](std::string path) {
        return write_each_item(pool, prepared, std::move(path), batch);
    };
    ChangedFieldsOf changed = [prepared](const std::string& path) {
        const auto it = prepared->find(path);
        return it == prepared->end() ? std::vector<std::string_view>{} : changed_field_names(it->second->fields);
    };
    auto starting = start_tag_job(ctx, std::move(paths), std::move(step), "Lot individualisé terminé", std::move(changed),
                                  batch);
    co_return co_await std::move(starting);
}

}  // namespace tavrelo::commands::tags
