#pragma once
// Dates and times as the internet writes them: the e-mail form of RSS
// ("Mon, 01 Jan 2024 10:00:00 +0100") and the timestamp form of Atom and
// JSON ("2024-01-01T10:00:00+01:00"), read into UTC; and the text form the
// database uses for its own timestamps.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::helper::time {

// An RFC 2822 date and time: optional English day name and ",", day,
// English month abbreviation, year (two- and three-digit years read as the
// standard's obsolete forms), hours, minutes, optional seconds and a zone
// (a numeric offset, "UT", "GMT", the North American names or a military
// letter, the last read as UTC as the standard advises). Parenthesised
// comments are skipped; names are read in any ASCII case. None when the text
// is not such a date or names a day or time that does not exist.
std::optional<std::chrono::sys_seconds> parse_rfc2822(std::string_view text);

// An RFC 3339 date and time: date, "T", "t" or a space, time with optional
// fraction (dropped), and "Z", "z" or a "+hh:mm"/"-hh:mm" offset.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

// The HTTP form of a date: "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 9110).
// parse_rfc2822 reads it back.
std::string format_http_date(std::chrono::sys_seconds time);

// "YYYY-MM-DD HH:MM:SS" in UTC, the form of SQLite's CURRENT_TIMESTAMP.
std::string format_sql_time(std::chrono::sys_seconds time);
// The same for a time that may be missing; none for none.
std::optional<std::string> format_sql_timestamp(const std::optional<std::chrono::sys_seconds>& time);

}  // namespace tavrelo::helper::time
