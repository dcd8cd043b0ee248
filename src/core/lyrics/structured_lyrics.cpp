/*
 * Turns timed JSON lines into LRC text lines, each a time tag followed by its words. An element
 * passes through start_of, the saturating sum with the offset, lrc_time_tag and words_of.
 * Malformed members fall back to 0 or to no words, so the output has as many lines as the input.
 */
#include "core/lyrics/structured_lyrics.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <limits>
#include <string_view>

namespace tavrelo::core::lyrics {

namespace {

std::int64_t start_of(const boost::json::value& line) noexcept {
    const auto* object = line.if_object();
    if (!object)
        return 0;
    const auto* start = object->if_contains("start");
    if (!start)
        return 0;
    if (const auto* whole = start->if_int64())
        return *whole;
    if (const auto* large = start->if_uint64()) {
        // Without this check a value above 2^63 - 1 would turn negative in the cast; it counts as
        // 0 instead.
        if (*large <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*large);
    }
    return 0;
}

// The view points into the JSON string, so use it only while the line is alive.
std::string_view words_of(const boost::json::value& line) noexcept {
    const auto* object = line.if_object();
    if (!object)
        return {};
    const auto* value = object->if_contains("value");
    if (!value || !value->is_string())
        return {};
    const auto& text = value->get_string();
    return {text.data(), text.size()};
}

// start + offset; a server may send a start near the 64-bit limit, and the
// plain sum would then overflow, so it stops at the limit instead.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum;
    // A sum can overflow only when both signs agree, so b alone tells which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace

std::string lrc_time_tag(std::int64_t t) {
    if (t < 0)
        t = 0;
    // 3,725,678 ms gives 62 minutes, 5 seconds and 67 hundredths: [62:05.67].
    return fmt::format("[{:02}:{:02}.{:02}]", t / 60000, (t / 1000) % 60, (t % 1000) / 10);
}

std::vector<std::string> structured_lyrics_to_lrc_lines(const boost::json::array& lines, std::int64_t offset_ms) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto& line : lines) {
        std::int64_t t = saturating_add(start_of(line), offset_ms);
        std::string text = lrc_time_tag(t);
        text += words_of(line);
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace tavrelo::core::lyrics
