#pragma once
// Describing files that the page plays outside the library: one file, or
// every audio file under a folder, as TrackFormatInfo records (stream facts
// and tags, pictures included).

#include "commands/command.hpp"
#include "commands/playback/playback_args.hpp"

namespace tavrelo::commands::playback {

// `path`: a cached media-server track from its cache row alone, a podcast
// file from its episode, anything else from the file. An unreadable file
// gives the empty record; never an error of its own.
boost::asio::awaitable<Json> open_file(CommandContext& ctx, PathArgs args);
// `directory`: the readable audio files under it, by folder, disc, track
// and path; unreadable files are left out.
boost::asio::awaitable<Json> open_files(CommandContext& ctx, DirectoryArgs args);

}  // namespace tavrelo::commands::playback
