/*
 * Runs a table of JSON arrays and offsets through structured_lyrics_to_lrc_lines and compares the
 * returned LRC lines. Each array element must give exactly one line, even when it isn't an object,
 * so the output keeps the length and order of the input.
 */
#include "core/lyrics/structured_lyrics.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>
#include <string>
#include <vector>

namespace tavrelo::core::lyrics {
namespace {

TEST(StructuredLyrics, OneTimeStampedLinePerElement) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* lines;
        std::int64_t offset;
        std::vector<std::string> expected;
    };
    // Start and offset are milliseconds, and the sum is clamped at zero only after adding: -5000 +
    // 7000 gives 00:02.00, where clamping the start first would give 00:07.00. A start that isn't
    // a signed 64-bit integer counts as 0, and a value that isn't a string as empty text. At the
    // upper limit, 9223372036854775807 ms is 153722867280912 minutes and 55807 ms, hence 55.80.
    const Case cases[] = {
        {R"([{"start": 65432, "value": "Hello"}])", 0, {"[01:05.43]Hello"}},
        {R"([{"start": 999, "value": "x"}])", 0, {"[00:00.99]x"}},  // hundredths are cut
        {R"([{"start": 6000000, "value": ""}])", 0, {"[100:00.00]"}},
        {R"([{"start": 1000, "value": "a"}, {"start": 2000, "value": "b"}])", 500, {"[00:01.50]a", "[00:02.50]b"}},
        {R"([{"start": 1000, "value": "a"}])", -2000, {"[00:00.00]a"}},  // clamped at zero
        {R"([{"start": 1000}, {"start": 2000, "value": 5}, {"start": 3000, "value": null}])", 0,
         {"[00:01.00]", "[00:02.00]", "[00:03.00]"}},
        {R"([{"start": 1500.0, "value": "frac"}, {"start": "1500", "value": "text"}, {"value": "none"}])", 0,
         {"[00:00.00]frac", "[00:00.00]text", "[00:00.00]none"}},
        {R"([5, "line", null, [1]])", 0, {"[00:00.00]", "[00:00.00]", "[00:00.00]", "[00:00.00]"}},
        {R"(["not an object"])", 61010, {"[01:01.01]"}},  // the offset alone
        {R"([{"start": 18446744073709551615, "value": "too big"}])", 0, {"[00:00.00]too big"}},
        {R"([{"start": 1, "value": "  keeps  \u00e9 [x] "}])", 0, {"[00:00.00]  keeps  é [x] "}},
        {"[]", 0, {}},
        // Starts near the 64-bit limits saturate instead of wrapping round.
        {R"([{"start": 9223372036854775807}])", 1, {"[153722867280912:55.80]"}},
        {R"([{"start": 9223372036854775000}])", max, {"[153722867280912:55.80]"}},
        {R"([{"start": -9223372036854775808}])", min, {"[00:00.00]"}},
        {R"([{"start": -5000}])", 7000, {"[00:02.00]"}},
    };
    for (const auto& c : cases) {
        // The array is copied out, as the parsed value is a temporary that ends with this
        // statement.
        const auto lines = boost::json::parse(c.lines).as_array();
        EXPECT_EQ(structured_lyrics_to_lrc_lines(lines, c.offset), c.expected) << c.lines << " offset " << c.offset;
    }
}

}  // namespace
}  // namespace tavrelo::core::lyrics
