#pragma once
// The commands on the libraries themselves: the list of a profile, one
// library, creation, renaming, the default library and removal of a library
// or of one of its folders.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `profilId`: the profile's libraries with live counters, by position;
// those of a disabled media server are left out ("Lecture des bibliothèques impossible : ").
boost::asio::awaitable<Json> get_libraries(CommandContext& ctx, ProfilIdArgs args);
// `libraryId` ("Lecture de la bibliothèque impossible : ", also for an unknown id).
boost::asio::awaitable<Json> get_library(CommandContext& ctx, LibraryIdArgs args);
// `payload` {name, description, profil_id}: the new library, the profile's
// default when it is its first ("Création de la bibliothèque impossible : ").
boost::asio::awaitable<Json> create_library(CommandContext& ctx, CreateLibraryArgs args);
// `libraryId`, `name`: stores the trimmed name ("Nom vide",
// "Renommage de la bibliothèque impossible : ").
boost::asio::awaitable<Json> rename_library(CommandContext& ctx, LibraryIdNameArgs args);
// `libraryId`: makes it its profile's default ("Bibliothèque par défaut non enregistrée : ").
boost::asio::awaitable<Json> set_default_library(CommandContext& ctx, LibraryIdArgs args);
// `libraryId`: deletes the library and what hangs off it, keeps its
// playlists, passes the default on; answers a media-server library's paths
// after purging their queue, like, offline and cache rows
// ("Suppression de la bibliothèque impossible : ").
boost::asio::awaitable<Json> remove_library(CommandContext& ctx, LibraryIdArgs args);
// `dirId`: deletes one folder with its files and tracks
// ("Retrait du dossier impossible : ").
boost::asio::awaitable<Json> remove_library_dir(CommandContext& ctx, DirIdArgs args);

}  // namespace tavrelo::commands::library
