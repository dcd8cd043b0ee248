/*
 * Plain records of call arguments, each described through Boost.Describe so that generic code can
 * walk the members by name instead of needing a decoder per record.
 */
#pragma once
// The argument records that several command areas share (see
// commands/typed_args.hpp); each area names them as its own.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavrelo::commands {

struct PathArgs {
    std::string path;
};
// Boost.Describe sees only the members listed in this macro, so a field added to a record must be
// added to its line as well, or code that walks the description passes it over.
BOOST_DESCRIBE_STRUCT(PathArgs, (), (path))

struct ProfilIdArgs {
    std::int64_t profil_id = 0;
};
BOOST_DESCRIBE_STRUCT(ProfilIdArgs, (), (profil_id))

struct EnabledArgs {
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(EnabledArgs, (), (enabled))

struct ProfilIdSourceIdArgs {
    std::int64_t profil_id = 0;
    std::optional<std::int64_t> source_id;
};
BOOST_DESCRIBE_STRUCT(ProfilIdSourceIdArgs, (), (profil_id, source_id))

struct ValueArgs {
    std::string value;
};
BOOST_DESCRIBE_STRUCT(ValueArgs, (), (value))

struct UrlArgs {
    std::string url;
};
BOOST_DESCRIBE_STRUCT(UrlArgs, (), (url))

struct ProfilIdPathArgs {
    std::int64_t profil_id = 0;
    std::string path;
};
BOOST_DESCRIBE_STRUCT(ProfilIdPathArgs, (), (profil_id, path))

struct LibraryIdArgs {
    std::int64_t library_id = 0;
};
BOOST_DESCRIBE_STRUCT(LibraryIdArgs, (), (library_id))

}  // namespace tavrelo::commands
