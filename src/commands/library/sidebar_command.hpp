#pragma once
// The cover mosaics beside the sidebar's playlists, liked tracks and play
// history.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `profilId`, `sourceId?`: one entry per plain and smart playlist of the
// profile and source ("playlist:<id>"), then "liked" and "recent", each
// with up to four distinct covers ("Playlists : ", "Pochettes : ").
boost::asio::awaitable<Json> get_sidebar_covers(CommandContext& ctx, ProfilIdSourceIdArgs args);

}  // namespace tavrelo::commands::library
