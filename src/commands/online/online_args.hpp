/*
 * Plain records that carry the arguments of the online commands, one per distinct argument shape,
 * so commands taking the same arguments share a type. Each struct is followed by a Boost.Describe
 * line that makes its members known by name at compile time, which lets generic code walk them.
 * That line must be kept in step with the struct: a member left out of it is invisible to such
 * code. Members have defaults, and std::optional marks those whose absence differs from a zero or
 * empty value.
 */
#pragma once
// The argument records of these commands (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/common_args.hpp"

namespace tavrelo::commands::online {

using commands::ProfilIdArgs;
using commands::EnabledArgs;
using commands::UrlArgs;
using commands::ProfilIdPathArgs;
using commands::PathArgs;

struct PodcastDeleteDownloadsArgs {
    std::int64_t profil_id = 0;
    // Absent means no restriction to one show; podcast_delete_downloads hands it unchanged to the
    // query.
    std::optional<std::int64_t> podcast_id;
    bool played_only = false;
};
BOOST_DESCRIBE_STRUCT(PodcastDeleteDownloadsArgs, (), (profil_id, podcast_id, played_only))

struct EpisodeIdArgs {
    std::int64_t episode_id = 0;
};
BOOST_DESCRIBE_STRUCT(EpisodeIdArgs, (), (episode_id))

struct PodcastIdOnArgs {
    std::int64_t podcast_id = 0;
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(PodcastIdOnArgs, (), (podcast_id, on))

struct PodcastIdPinnedArgs {
    std::int64_t podcast_id = 0;
    bool pinned = false;
};
BOOST_DESCRIBE_STRUCT(PodcastIdPinnedArgs, (), (podcast_id, pinned))

struct EpisodeIdPlayedArgs {
    std::int64_t episode_id = 0;
    bool played = false;
};
BOOST_DESCRIBE_STRUCT(EpisodeIdPlayedArgs, (), (episode_id, played))

struct PodcastIdArgs {
    std::int64_t podcast_id = 0;
};
BOOST_DESCRIBE_STRUCT(PodcastIdArgs, (), (podcast_id))

struct EpisodeIdPositionArgs {
    std::int64_t episode_id = 0;
    // In seconds, the unit podcast_resume_position answers in.
    double position = 0;
};
BOOST_DESCRIBE_STRUCT(EpisodeIdPositionArgs, (), (episode_id, position))

struct PathSpeedArgs {
    std::string path;
    // Not bounded here: podcast_set_speed brings it within 0.5 to 3.0, so the default 0 would be
    // applied as 0.5.
    double speed = 0;
};
BOOST_DESCRIBE_STRUCT(PathSpeedArgs, (), (path, speed))

struct ProfilIdLimitArgs {
    std::int64_t profil_id = 0;
    // Optional, so that no limit given can be told from a limit of 0.
    std::optional<std::int64_t> limit;
};
BOOST_DESCRIBE_STRUCT(ProfilIdLimitArgs, (), (profil_id, limit))

struct ProfilIdUrlArgs {
    std::int64_t profil_id = 0;
    std::string url;
};
BOOST_DESCRIBE_STRUCT(ProfilIdUrlArgs, (), (profil_id, url))

struct PodcastRefreshArgs {
    // Without a value no particular show is named, which an id of 0 could not express clearly.
    std::optional<std::int64_t> podcast_id;
};
BOOST_DESCRIBE_STRUCT(PodcastRefreshArgs, (), (podcast_id))

struct TermCountryArgs {
    std::string term;
    std::string country;
};
BOOST_DESCRIBE_STRUCT(TermCountryArgs, (), (term, country))

struct ScrobbleListenArgs {
    std::int64_t profil_id = 0;
    std::string path;
    std::int64_t listened_at = 0;
};
BOOST_DESCRIBE_STRUCT(ScrobbleListenArgs, (), (profil_id, path, listened_at))

struct ProfilIdTokenArgs {
    std::int64_t profil_id = 0;
    std::string token;
};
BOOST_DESCRIBE_STRUCT(ProfilIdTokenArgs, (), (profil_id, token))

struct ProfilIdOnArgs {
    std::int64_t profil_id = 0;
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(ProfilIdOnArgs, (), (profil_id, on))

// The key pair a user may bring instead of the built-in one.
struct LastfmBeginArgs {
    std::int64_t profil_id = 0;
    // The two halves are optional separately, so the type itself does not guarantee that they come
    // together; code reading them has to check both.
    std::optional<std::string> api_key;
    std::optional<std::string> api_secret;
};
BOOST_DESCRIBE_STRUCT(LastfmBeginArgs, (), (profil_id, api_key, api_secret))

struct CountryGenreArgs {
    std::string country;
    // May be absent, while the country is a plain string that is empty by default.
    std::optional<std::int64_t> genre;
};
BOOST_DESCRIBE_STRUCT(CountryGenreArgs, (), (country, genre))

}  // namespace tavrelo::commands::online
