#pragma once
// UTC date-times as the records carry them: read from every form the
// database holds, written as RFC 3339 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entity/record/record.hpp"

namespace tavrelo::entity::record {

// Text in SQLite's form ("2026-03-01 10:20:30", as CURRENT_TIMESTAMP writes
// it) or RFC 3339: a date, a blank or T, hours and minutes, optional seconds
// with an optional fraction, then optionally Z or an offset ±HH:MM. Text
// without an offset is UTC. Nothing else is accepted.
std::optional<Timestamp> parse_timestamp(std::string_view text);

// INTEGER columns: seconds since 1970-01-01 00:00:00 UTC.
std::optional<Timestamp> timestamp_from_unix_seconds(std::int64_t seconds);

// REAL columns: a Julian day number. Rounded to the millisecond, the
// resolution SQLite's own date functions keep, since a double day number
// cannot hold finer time around the present.
std::optional<Timestamp> timestamp_from_julian_day(double day);

// "2026-03-01T10:20:30Z"; a fraction only when it is not zero, with 3, 6 or
// 9 digits ("…:30.120Z", "…:30.000001Z").
std::string format_timestamp(Timestamp t);

// The same text written into `out`, answering its length; a long list
// writes thousands of them, each a text of more than a short string holds.
inline constexpr std::size_t kTimestampTextMax = 48;
std::size_t format_timestamp_to(Timestamp t, char (&out)[kTimestampTextMax]);

// The text format_timestamp_to writes for the date-time that `stored`
// holds, made from the stored text where that already is the written form
// but for its separator, missing seconds, fraction digits or zone letter
// (SQLite's "2026-03-01 10:20:30", RFC 3339 in UTC, years 1800 to 2199),
// with no parse into a time point and format back; 0 for every other text
// (an offset, a leap second, anything parse_timestamp refuses), which is
// read by parse_timestamp.
std::size_t timestamp_text_of_stored(std::string_view stored, char (&out)[kTimestampTextMax]);

}  // namespace tavrelo::entity::record
