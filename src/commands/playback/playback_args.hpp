/*
 * Plain records, one for each shape of arguments, which the command functions take by value.
 * BOOST_DESCRIBE_STRUCT publishes the member names at compile time for generic code to walk, so a
 * member added to a struct must be added to its line too, or that code will not see it. Volume and
 * DeviceName are single values that bring their own read_argument.
 */
#pragma once
// The argument records of these commands (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"

#include "entity/media_controls.hpp"
#include "entity/queue.hpp"
#include "commands/common_args.hpp"

namespace tavrelo::commands::playback {

using commands::ProfilIdArgs;
using commands::ProfilIdSourceIdArgs;
using commands::ProfilIdPathArgs;
using commands::PathArgs;

// The fields sit one level down, in the object under "payload", not beside it.
struct UpdateMediaMetadataArgs {
    entity::MediaMetadataPayload payload;
};
BOOST_DESCRIBE_STRUCT(UpdateMediaMetadataArgs, (), (payload))

struct UpdateMediaPlaybackArgs {
    entity::MediaPlaybackPayload payload;
};
BOOST_DESCRIBE_STRUCT(UpdateMediaPlaybackArgs, (), (payload))

struct DirectoryArgs {
    std::string directory;
};
BOOST_DESCRIBE_STRUCT(DirectoryArgs, (), (directory))

struct PositionArgs {
    // In seconds or not, the value is handed on by seek_to as it is, without a range check there.
    double position = 0;
};
BOOST_DESCRIBE_STRUCT(PositionArgs, (), (position))

struct ProfilIdIsShuffledArgs {
    std::int64_t profil_id = 0;
    bool is_shuffled = false;
};
BOOST_DESCRIBE_STRUCT(ProfilIdIsShuffledArgs, (), (profil_id, is_shuffled))

struct ProfilIdCurrentIndexArgs {
    std::int64_t profil_id = 0;
    std::int32_t current_index;
};
BOOST_DESCRIBE_STRUCT(ProfilIdCurrentIndexArgs, (), (profil_id, current_index))

struct ProfilIdRepeatModeArgs {
    std::int64_t profil_id = 0;
    std::string repeat_mode;
};
BOOST_DESCRIBE_STRUCT(ProfilIdRepeatModeArgs, (), (profil_id, repeat_mode))

struct ReplaceQueueTracksArgs {
    std::int64_t profil_id = 0;
    // The full list that replaces the queue; AddQueueTrackArgs uses the same name for a single
    // track.
    std::vector<entity::QueueTrack> payload;
};
BOOST_DESCRIBE_STRUCT(ReplaceQueueTracksArgs, (), (profil_id, payload))

struct AddQueueTrackArgs {
    std::int64_t profil_id = 0;
    entity::QueueTrack payload;
};
BOOST_DESCRIBE_STRUCT(AddQueueTrackArgs, (), (profil_id, payload))

struct ProfilIdQueueIdArgs {
    std::int64_t profil_id = 0;
    std::string queue_id;
};
BOOST_DESCRIBE_STRUCT(ProfilIdQueueIdArgs, (), (profil_id, queue_id))

struct SavePlaybackPositionArgs {
    std::int64_t profil_id = 0;
    std::string path;
    double position = 0;
    // Optional, so an unknown duration stays distinct from a duration of 0.
    std::optional<double> duration;
};
BOOST_DESCRIBE_STRUCT(SavePlaybackPositionArgs, (), (profil_id, path, position, duration))

struct BloquerArgs {
    bool bloquer = false;
};
BOOST_DESCRIBE_STRUCT(BloquerArgs, (), (bloquer))

// A volume: a whole number from 0 to 255.
struct Volume {
    // Eight unsigned bits hold exactly 0 to 255, so a Volume once built cannot be out of range.
    std::uint8_t value = 0;
    static constexpr std::string_view kPageType = "number";
    static Volume read_argument(const CommandArgs& in, std::string_view key);
};

struct VolumeArgs {
    Volume volume;
};
BOOST_DESCRIBE_STRUCT(VolumeArgs, (), (volume))

// A device's name, refused with the value itself shown.
struct DeviceName {
    std::string name;
    static constexpr std::string_view kPageType = "string";
    static DeviceName read_argument(const CommandArgs& in, std::string_view key);
};

struct SetDeviceArgs {
    // Three cases stay distinct here: no name given, an empty name, and a name.
    std::optional<DeviceName> device_name;
};
BOOST_DESCRIBE_STRUCT(SetDeviceArgs, (), (device_name))

}  // namespace tavrelo::commands::playback
