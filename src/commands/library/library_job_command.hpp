#pragma once
// The exclusive library jobs started from the page, and their cancellation.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `libraryId`, `directory`: imports the folder into the library (a new
// folder row, or its stored one), with the import events, and answers the
// tracks of the run. "deja_en_cours" while another import or rescan runs.
// With `countsOnly` true, these three commands answer the run's counts,
// {"tracks", "added", "skipped"}, and keep no track meanwhile: the page
// shows a count, and a list of every track of a large library took
// hundreds of megabytes in both processes.
boost::asio::awaitable<Json> add_directory(CommandContext& ctx, LibraryIdDirectoryArgs args);

// `oldRoot`, `newRoot`: moves every stored path under the old root to the
// new one and answers the number of files moved ("nouveau_dossier_introuvable",
// "deja_en_cours", "transaction : ", "{table}.{column} : ", "validation : ").
boost::asio::awaitable<Json> relocate_library_root(CommandContext& ctx, OldRootNewRootArgs args);

// `libraryId`: rescans every active folder with the rescan events and
// answers the tracks of the run ("deja_en_cours",
// "Aucun dossier enregistré dans cette bibliothèque").
boost::asio::awaitable<Json> rescan_library(CommandContext& ctx, RescanLibraryArgs args);

// `libraryId`, `dirId`: imports one folder of the library again and answers
// the tracks of the run ("Dossier introuvable", "deja_en_cours").
boost::asio::awaitable<Json> rescan_library_dir(CommandContext& ctx, RescanLibraryDirArgs args);

// `taskId`: asks the running job of that kind to stop; answers whether one
// was running.
Json cancel_task(CommandContext& ctx, TaskIdArgs args);

}  // namespace tavrelo::commands::library
