#pragma once
// The argument records of the tag editor's and the lyrics' commands: each is
// the command's whole argument list (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <string>
#include <vector>

#include "entity/tag_edit.hpp"

namespace tavrelo::commands::tags {

// One file.
struct PathArgs {
    std::string path;
};
BOOST_DESCRIBE_STRUCT(PathArgs, (), (path))

// Many files, in the order their answers come.
struct PathsArgs {
    std::vector<std::string> paths;
};
BOOST_DESCRIBE_STRUCT(PathsArgs, (), (paths))

// A picture to fetch.
struct UrlArgs {
    std::string url;
};
BOOST_DESCRIBE_STRUCT(UrlArgs, (), (url))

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

}  // namespace tavrelo::commands::tags
