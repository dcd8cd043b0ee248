/*
 * Argument records for the audio commands, including two number wrappers that read themselves from
 * the arguments so that their range can be checked before narrowing. As elsewhere, a member must
 * also appear in its description line to be seen by code that walks it.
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
#include "commands/common_args.hpp"

namespace tavrelo::commands::audio {

using commands::EnabledArgs;
using commands::ValueArgs;

struct NextTrackArgs {
    // Absent means that no track follows, which is announced just like a path.
    std::optional<std::string> path;
};
BOOST_DESCRIBE_STRUCT(NextTrackArgs, (), (path))

struct ModePreampDbArgs {
    std::string mode;
    double preamp_db = 0;
};
BOOST_DESCRIBE_STRUCT(ModePreampDbArgs, (), (mode, preamp_db))

struct MessageArgs {
    std::string message;
};
BOOST_DESCRIBE_STRUCT(MessageArgs, (), (message))

struct DeviceIdArgs {
    std::string device_id;
};
BOOST_DESCRIBE_STRUCT(DeviceIdArgs, (), (device_id))

// A source rate (u32) and a channel count (u16), refused out of range in the
// decoder's words.
struct FormatRate {
    std::uint32_t value = 0;
    static constexpr std::string_view kPageType = "number";
    static FormatRate read_argument(const CommandArgs& in, std::string_view key);
};
// The field holds at most 65535. An unchecked narrowing would turn 65536 into 0, so the range has
// to be checked on the wider number.
struct FormatChannels {
    std::uint16_t value = 0;
    static constexpr std::string_view kPageType = "number";
    static FormatChannels read_argument(const CommandArgs& in, std::string_view key);
};

struct FormatNegotiationArgs {
    FormatRate source_rate;
    FormatChannels channels;
};
BOOST_DESCRIBE_STRUCT(FormatNegotiationArgs, (), (source_rate, channels))

}  // namespace tavrelo::commands::audio
