#pragma once
// Tag batches: one edit for many files (`write_tags_batch`) or one edit per
// file (`write_tags_each`). The command prepares the edits, journals the
// files' former tags so that the batch can be undone, registers a cancel
// flag under a fresh job id and answers that id; a background job writes
// the files three at a time, reporting "batch-progress" per file and one
// "batch-done".

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "commands/tags/tag_args.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::commands::tags {

inline constexpr std::string_view kPictureSlotRefused =
    "Sur plusieurs fichiers, seules de nouvelles images peuvent être appliquées : une image déjà présente "
    "appartient à un seul fichier.";
inline constexpr std::string_view kPreparationInterrupted = "Préparation du lot interrompue : ";
inline constexpr std::string_view kNoEditForFile = "Aucune modification pour ce fichier";
inline constexpr std::size_t kBatchConcurrency = 3;

// `paths`, `edit`: answers the job id.
boost::asio::awaitable<Json> write_tags_batch(CommandContext& ctx, BatchEditArgs args);
// `items` (path and edit each): answers the job id.
boost::asio::awaitable<Json> write_tags_each(CommandContext& ctx, EachEditArgs args);

// The registry of running tag jobs: a new flag (false) under `job_id`, and
// its removal when the job ends.
std::shared_ptr<std::atomic<bool>> register_tag_job(state::BatchCancelFlags& registry, const std::string& job_id);
void finish_tag_job(state::BatchCancelFlags& registry, const std::string& job_id);

// The fields (names of EditableTags' JSON) the batch changes in a file;
// empty function: every field.
using ChangedFieldsOf = std::function<std::vector<std::string_view>(const std::string& path)>;

// One pair per entry of `paths`, in order: the snapshot of the fields
// `changed` names as the file's container stores them (every value, full
// dates; stored_snapshot_json), or none when the file cannot be read or
// its writer would refuse it. Reads in parallel.
std::vector<std::pair<std::string, std::optional<std::string>>> snapshot_former_tags(std::vector<std::string> paths,
                                                                                     const ChangedFieldsOf& changed = {});

// Journals a batch of kind "tags" with one item per readable entry, then
// prunes the journal to its newest batches. Answers the batch id, or none
// when the journal could not be written (the batch then runs without).
boost::asio::awaitable<std::optional<std::string>> journal_tag_batch(std::shared_ptr<helper::database::Pool> pool,
                                                                     std::vector<std::string> paths,
                                                                     ChangedFieldsOf changed = {});

}  // namespace tavrelo::commands::tags
