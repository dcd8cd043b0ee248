#pragma once
// Structured lyrics of OpenSubsonic servers turned into the time-stamped
// lines ("[mm:ss.xx]words") in which synchronised lyrics are stored.

#include <cstdint>
#include <string>
#include <vector>

namespace boost::json {
class array;
}

namespace tavrelo::core::lyrics {

// One line per element of `lines` (the entry's "line" list), in order.
// An element's start is its "start" member when that is a whole number in
// the signed 64-bit range, else 0; its words are its "value" member when
// that is a text, else nothing. The time stamp is start + `offset_ms`
// (saturated at the 64-bit limits, then at least 0), in minutes of at least
// two digits, seconds and hundredths, cut rather than rounded. Never fails.
// The caller joins the lines with "\n".
// "[mm:ss.cc]" for `ms` milliseconds (0 for a negative time): minutes of at
// least two digits, not wrapped at 60; hundredths cut, not rounded.
std::string lrc_time_tag(std::int64_t ms);

std::vector<std::string> structured_lyrics_to_lrc_lines(const boost::json::array& lines, std::int64_t offset_ms);

}  // namespace tavrelo::core::lyrics
