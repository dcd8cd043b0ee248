#pragma once
// The tag editor's reads: whether a file can take tags, its editable tags,
// its pictures, the workshop's view of many files, and the flat summary of
// one file. None of them writes anything; the file reads run on the
// blocking pool.

#include "commands/command.hpp"
#include "commands/tags/tag_args.hpp"

namespace tavrelo::commands::tags {

inline constexpr std::string_view kWorkshopInterrupted = "Lecture de l'atelier interrompue : ";

// `path`: true when the injector can rewrite the file's container.
Json can_write_tags(CommandContext& ctx, PathArgs args);
// `path`: EditableTags, or the probe's text.
boost::asio::awaitable<Json> read_track_tags(CommandContext& ctx, PathArgs args);
// `path`: the list of EmbeddedImage, or the probe's text.
boost::asio::awaitable<Json> read_track_images(CommandContext& ctx, PathArgs args);
// `paths`: one TagWritability per path, in order.
boost::asio::awaitable<Json> read_workshop_tracks(CommandContext& ctx, PathsArgs args);
// `path`: FileTags, or "Lecture des informations du fichier impossible : …" / the probe's text.
boost::asio::awaitable<Json> get_file_tags(CommandContext& ctx, PathArgs args);

}  // namespace tavrelo::commands::tags
