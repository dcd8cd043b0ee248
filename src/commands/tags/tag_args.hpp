#pragma once
// The argument records of the tag editor's and the lyrics' commands: each is
// the command's whole argument list (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "commands/list_args.hpp"
#include "entity/batch.hpp"
#include "entity/metadata_match.hpp"
#include "entity/online.hpp"
#include "entity/tag_edit.hpp"
#include "commands/common_args.hpp"

namespace tavrelo::commands::tags {

using commands::UrlArgs;
using commands::PathArgs;

// Many files, in the order their answers come.
struct PathsArgs {
    std::vector<std::string> paths;
};
BOOST_DESCRIBE_STRUCT(PathsArgs, (), (paths))

// One edit for one file.
struct TrackEditArgs {
    std::string path;
    entity::TagEditPayload edit;
};
BOOST_DESCRIBE_STRUCT(TrackEditArgs, (), (path, edit))

// One edit for many files.
struct BatchEditArgs {
    std::vector<std::string> paths;
    entity::TagEditPayload edit;
};
BOOST_DESCRIBE_STRUCT(BatchEditArgs, (), (paths, edit))

// One edit per file.
struct EachEditArgs {
    std::vector<entity::TagEditItem> items;
};
BOOST_DESCRIBE_STRUCT(EachEditArgs, (), (items))

struct JobIdArgs {
    std::string job_id;
};
BOOST_DESCRIBE_STRUCT(JobIdArgs, (), (job_id))

struct PatternArgs {
    std::string pattern;
};
BOOST_DESCRIBE_STRUCT(PatternArgs, (), (pattern))

struct PreviewRenameArgs {
    std::vector<entity::RenameInput> files;
    std::string pattern;
    bool restructure = false;
    std::optional<std::string> library_root;
    // The library whose folders the moves must stay in, as the apply's.
    std::optional<std::int64_t> library_id;
};
BOOST_DESCRIBE_STRUCT(PreviewRenameArgs, (), (files, pattern, restructure, library_root, library_id))

struct BatchIdArgs {
    std::string batch_id;
};
BOOST_DESCRIBE_STRUCT(BatchIdArgs, (), (batch_id))

struct LimitArgs {
    std::optional<std::int64_t> limit;
};
BOOST_DESCRIBE_STRUCT(LimitArgs, (), (limit))

struct CleanTagsArgs {
    TextPairs values;
    std::vector<std::string> rules;
};
BOOST_DESCRIBE_STRUCT(CleanTagsArgs, (), (values, rules))

struct MovesArgs {
    TextPairs moves;
};
BOOST_DESCRIBE_STRUCT(MovesArgs, (), (moves))

struct ApplyRenameArgs {
    std::optional<std::int64_t> library_id;
    std::string pattern;
    bool restructure = false;
    TextPairs moves;
    std::optional<entity::MoveOptions> options;
};
BOOST_DESCRIBE_STRUCT(ApplyRenameArgs, (), (library_id, pattern, restructure, moves, options))

// A metadata source ("Deezer", "Musicbrainz").
struct SourceArg {
    entity::MetadataSource value = entity::MetadataSource::Deezer;
    static constexpr std::string_view kPageType = "string";
    static SourceArg read_argument(const CommandArgs& in, std::string_view key);
};

// A result count (u32).
struct SearchLimit {
    std::uint32_t value = 0;
    static constexpr std::string_view kPageType = "number";
    static SearchLimit read_argument(const CommandArgs& in, std::string_view key);
};

struct MetadataSearchArgs {
    SourceArg source;
    std::string query;
    std::optional<SearchLimit> limit;
};
BOOST_DESCRIBE_STRUCT(MetadataSearchArgs, (), (source, query, limit))

struct MetadataTrackValuesArgs {
    SourceArg source;
    std::string track_id;
};
BOOST_DESCRIBE_STRUCT(MetadataTrackValuesArgs, (), (source, track_id))

struct MetadataMatchAlbumArgs {
    SourceArg source;
    std::string album_id;
    std::vector<entity::LocalTrackPayload> tracks;
};
BOOST_DESCRIBE_STRUCT(MetadataMatchAlbumArgs, (), (source, album_id, tracks))

}  // namespace tavrelo::commands::tags
