#pragma once
// The disk side of a batch of moves and of its undo: each file moved
// without ever replacing one, its stored paths rewritten in one short
// transaction, every operation journalled; in restructure mode the
// companion files (same-stem lyrics and cue sheets, album-folder pictures,
// logs and playlists) follow, and the folders the batch emptied are removed
// up to, never including, the library's active folders. Every file
// operation is one task of the blocking pool, awaited before the next one.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/batch.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::library {

// A failure that ends a batch; what() is the French text the page shows.
class MoveBatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kNoMoves = "Aucun déplacement à appliquer.";
inline constexpr std::string_view kReadFoldersFailed = "Lecture des dossiers : ";
inline constexpr std::string_view kOpenJournalFailed = "Ouverture du journal : ";
inline constexpr std::string_view kReadJournalFailed = "Lecture du journal : ";
inline constexpr std::string_view kMoveTaskFailed = "Déplacement : ";
inline constexpr std::string_view kDatabaseFailed = "Base de données : ";
inline constexpr std::string_view kBatchNotFound = "Lot introuvable.";
inline constexpr std::string_view kBatchAlreadyUndone = "Ce lot a déjà été annulé.";
inline constexpr std::string_view kFileGone = "Le fichier n'est plus là.";
inline constexpr std::string_view kFileModified = "Le fichier a été modifié depuis l'opération.";
inline constexpr std::string_view kTargetOccupied = "Un fichier existe déjà à la destination.";
// The refusals of a move the page sent that no preview would have planned.
inline constexpr std::string_view kTargetNotAbsolute = "Déplacement refusé : la destination n'est pas un chemin absolu.";
inline constexpr std::string_view kDotSegment = "Déplacement refusé : un chemin contient « . » ou « .. ».";
inline constexpr std::string_view kLeavesFolder =
    "Déplacement refusé : un renommage ne change pas le fichier de dossier.";
inline constexpr std::string_view kNotRegularFile = "Déplacement refusé : la source n'est pas un fichier ordinaire.";
inline constexpr std::string_view kNotInProfileLibrary =
    "Déplacement refusé : le fichier n'appartient à aucune bibliothèque de ce profil.";
inline constexpr std::string_view kOutsideLibraryFolders =
    "Déplacement refusé : la destination est hors des dossiers de sa bibliothèque.";
// A move a stopped batch left pending whose file had not moved.
inline constexpr std::string_view kInterrupted = "Interrompu avant le déplacement.";

using Move = std::pair<std::string, std::string>;

struct RenameBatch {
    std::optional<std::int64_t> library_id;
    std::string pattern;
    bool restructure = false;
    std::vector<Move> moves;
    std::optional<entity::MoveOptions> options;
};

// What a run of moves calls on its way, handed to it by its caller (the
// application state's `move_hooks`); none in the program.
struct MoveBatchHooks {
    // Called after each step of a journalled move (journal item written,
    // file moved, paths and item committed), in every batch and undo.
    std::function<void()> after_step;
};

// Performs the moves in the order given (throws MoveBatchError).
boost::asio::awaitable<entity::BatchResult> apply_rename_batch(std::shared_ptr<helper::database::Pool> pool,
                                                               RenameBatch batch,
                                                               std::shared_ptr<const MoveBatchHooks> hooks = {});

// Puts a batch of moves back, newest first (throws MoveBatchError). The
// batch is marked undone once no move of it is left to put back; the moves
// that failed stay undoable.
boost::asio::awaitable<entity::BatchResult> undo_move_batch(std::shared_ptr<helper::database::Pool> pool,
                                                            std::string batch_id,
                                                            std::shared_ptr<const MoveBatchHooks> hooks = {});

// Settles the moves that a batch or an undo stopped by a kill left
// journalled but not completed, by what the disk shows: a file that moved
// gets its stored paths and its item completed (or, if that fails, goes
// back); a file that did not move leaves its item failed ("Interrompu avant
// le déplacement.") or, for an undo, done as before. Batches running in this
// process are left alone. Run at start-up and before each batch and undo.
// Blocking; throws the database layer's errors.
void recover_interrupted_moves(helper::database::Pool& pool);

// ---- the pieces, for their tests ------------------------------------------

// What a test's step hook throws to stop a batch between two steps, as a
// kill would: nothing of the batch runs after it.
class MoveStepStop : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why a received move may not run, or empty: a target that is not
// absolute, a "." or ".." component, a rename that changes folder, a
// source that exists but is not a regular file itself (a link, a folder).
std::string_view refuse_move(const Move& move, bool restructure);

// Why each move may not run for where it lies, one text per move (empty:
// it may run): the source must be a file row of a library of
// the profile of library `library_id` (of any library when none), and the
// source and target must both lie inside an active folder of that library.
// Blocking; throws DatabaseError.
std::vector<std::string_view> refuse_outside_libraries(helper::database::Pool& pool,
                                                      std::optional<std::int64_t> library_id,
                                                      const std::vector<Move>& moves);

// The same-stem ".lrc" and ".cue" files (else upper-case ".LRC", ".CUE")
// beside `source`, each with its new path beside `target`.
std::vector<Move> stem_companions(std::string_view source, std::string_view target);

// Whether a plain file called `name` travels with its album folder.
bool is_folder_companion(std::string_view name);

// Removes each start folder that is empty, then its parents while they
// become empty, at most 100 levels, never a root or anything outside the
// roots (exact comparison, real paths, so a link never leads the walk
// elsewhere); only rmdir. Reports nothing. Blocking.
void remove_empty_folders(const std::vector<std::string>& start_folders, const std::vector<std::string>& roots);

}  // namespace tavrelo::service::library
