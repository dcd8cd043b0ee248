#pragma once
// Writing tags into one file from the tag editor, and bringing the file's
// library entry up to date afterwards.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "commands/tags/tag_args.hpp"
#include "entity/batch.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "entity/report_payload.hpp"
#include "entity/tag_edit.hpp"
#include "platform/files/file_replace.hpp"
#include "service/library/library_service.hpp"

namespace tavrelo::helper::database {
class Pool;
}
namespace tavrelo::core::audio_metadata::injector {
struct PreparedTagEdit;
}

namespace tavrelo::commands::tags {

inline constexpr std::string_view kWriteTaskInterrupted = "Tâche d'écriture interrompue : ";
inline constexpr std::string_view kFileRowUnreadable = "Lecture du fichier en base : ";
inline constexpr std::string_view kFileNotInLibrary = "Fichier absent de la bibliothèque : ";
inline constexpr std::string_view kResyncFailed = "Resynchronisation de la bibliothèque : ";

// `payload` with the path of every picture to embed replaced by its real
// path, each checked like the page's other reads by path: inside the data
// folder or a library's folder, or picked by the user in a dialog of this
// run. Throws entity::TagEditError with the French refusal, or the database
// layer's DatabaseError. Every edit goes through it before it is prepared.
entity::TagEditPayload scope_picture_paths(const std::shared_ptr<helper::database::Pool>& pool,
                                           entity::TagEditPayload payload);

// `path`, `edit` (TagEditPayload): prepares the edit and writes it into the
// file on the blocking pool, then re-indexes the file in its library.
// Answers null, or the first failure's French text.
boost::asio::awaitable<Json> write_track_tags(CommandContext& ctx, TrackEditArgs args);

// What the files of a batch leave for its end rather than doing after each
// file: the albums they left or joined, by library (counted again once),
// and the folders their rewrites renamed files in (flushed once). A file
// written and read again waits in `waiting` for its catalogue rows: once
// kCatalogueGroupStart files wait, a writer takes them (at most
// kCatalogueGroup) into one transaction, while the next files are written;
// the batch's end takes the rest (the transactions take `catalogue_turn`). Every commit rewrites the search index's segments and
// the pages the rows share, so a group costs little more than one file.
inline constexpr std::size_t kCatalogueGroupStart = 16;
inline constexpr std::size_t kCatalogueGroup = 64;
struct BatchWrites {
    std::mutex mutex;
    std::mutex catalogue_turn;  // one catalogue transaction at a time
    core::audio_metadata::FolderCoverMemo folder_covers;
    std::map<std::int64_t, std::set<std::string>> regrouped;
    platform::files::DeferredFolderFlushes folders;
    // Under `mutex`: the files waiting, whether a writer is posted, how many
    // groups are being written, whether the batch has ended (every file
    // waiting is then written), and the files whose rows could not be
    // written, with the French text.
    std::vector<service::library::RewrittenFile> waiting;
    bool writer_running = false;
    std::size_t groups_in_flight = 0;
    bool ending = false;
    std::condition_variable group_written;
    std::vector<entity::BatchFailure> catalogue_failures;
};

// Re-indexes the written file `path` in the library whose row holds it
// (the exact text, no normalisation). With `batch`, the albums it left
// and joined are added there for finish_batch_writes, else they are tidied
// at once. Throws CommandError with the texts above. Runs its database work
// on the blocking pool.
boost::asio::awaitable<void> resync_library_file(std::string path, std::shared_ptr<helper::database::Pool> pool,
                                                 std::shared_ptr<BatchWrites> batch = nullptr);

// inject_tags on the blocking pool, then resync_library_file; the batch
// jobs write each file this way, leaving what they can to `batch`: with it
// the file is read again at once and its catalogue rows are left to the
// batch's writer (settle_batch_catalogue waits for them). A file no
// library holds is refused before anything is written. Throws
// CommandError.
boost::asio::awaitable<void> write_and_resync_file(std::string path,
                                                   std::shared_ptr<const core::audio_metadata::injector::PreparedTagEdit> edit,
                                                   std::shared_ptr<helper::database::Pool> pool,
                                                   std::shared_ptr<BatchWrites> batch = nullptr);

// The end of a batch, on the blocking pool: the folders of its rewrites
// flushed, and the counts of every album it regrouped and of their
// library's artists taken again, one transaction a library. Failures are
// logged and leave the counts stale.
boost::asio::awaitable<void> finish_batch_writes(std::shared_ptr<helper::database::Pool> pool,
                                                 std::shared_ptr<BatchWrites> batch);

// At the batch's end, before finish_batch_writes: writes, on the blocking
// pool, the catalogue rows of every file still waiting (or waits for the
// writer that takes them); answers the files whose rows could not be
// written (they were written on disk: their journal items stay undoable).
boost::asio::awaitable<std::vector<entity::BatchFailure>> settle_batch_catalogue(
    std::shared_ptr<helper::database::Pool> pool, std::shared_ptr<BatchWrites> batch);

inline constexpr std::string_view kSnapshotUnreadable = "Journal illisible : ";
inline constexpr std::string_view kRestoreInterrupted = "Restauration interrompue : ";

// The names (as in EditableTags' JSON) of the fields `changes` sets or
// clears: what a batch journals and its undo restores.
std::vector<std::string_view> changed_field_names(const entity::TagChanges& changes);

// The snapshot a batch journals for one file: the groups it changes as the
// container stores them, {"stored":"id3v2","groups":{"artist":[base64 of
// each frame, comment or atom], ...}}.
std::string stored_snapshot_json(const core::audio_metadata::injector::StoredFields& stored);
// The stored fields of a snapshot in that form; none for a snapshot of the
// older form (the editable tags' JSON). Throws std::exception when the
// snapshot is neither.
std::optional<core::audio_metadata::injector::StoredFields> stored_snapshot_from_json(const boost::json::object& snapshot);

// The undo of a tag batch: each file of the journal gets back the fields
// its snapshot names exactly as they were stored (every value, full dates;
// an older snapshot: each field set, or cleared when it was null), the
// others and the pictures untouched, and is indexed again. A file no
// library holds any longer is refused before anything is written
// (kFileNotInLibrary). A file that fails is listed and stays undoable; the
// batch is marked undone once none is left. Throws CommandError when the
// journal cannot be read.
boost::asio::awaitable<entity::BatchResult> undo_tag_batch(std::shared_ptr<helper::database::Pool> pool,
                                                           std::string batch_id);

}  // namespace tavrelo::commands::tags
