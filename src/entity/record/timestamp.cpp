/*
 * Turns stored date-times into nanosecond time points and writes them back as UTC text ending in
 * Z. Text, Unix seconds and Julian days are each reduced to whole seconds since 1970 plus
 * nanoseconds, and one shared range check then builds the time point or gives nullopt. Beside that
 * path runs a shortcut that rewrites common stored texts straight into the output form without
 * building a time point. Its output must stay byte for byte what parsing and then formatting would
 * give, so a change to the accepted or written form has to be made on both paths.
 */
#include "entity/record/timestamp.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tavrelo::entity::record {

namespace {

using namespace std::chrono;

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
    // A failed read leaves pos and out as they were; both change only once all n digits have been
    // accepted.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// Seconds since the epoch fit nanoseconds only between 1677 and 2262.
std::optional<Timestamp> make(std::int64_t seconds, std::int64_t nanos) {
    // The limit is one second short of the largest whole second, 9'223'372'035, so that adding up
    // to 999'999'999 nanoseconds after the multiplication cannot overflow.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (seconds > limit || seconds < -limit) return std::nullopt;
    return Timestamp(nanoseconds(seconds * 1'000'000'000 + nanos));
}

}  // namespace

// One cursor moves left to right through date, time, optional seconds with optional fraction, and
// optional zone. A text with no zone is read as UTC.
std::optional<Timestamp> parse_timestamp(std::string_view s) {
    std::size_t pos = 0;
    int y, mo, d, h, mi, sec = 0;
    if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
        !digits(s, pos, 2, d))
        return std::nullopt;
    if (pos >= s.size() || (s[pos] != ' ' && s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
    ++pos;
    if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi)) return std::nullopt;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!digits(s, pos, 2, sec)) return std::nullopt;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            std::size_t start = pos;
            std::int64_t scale = 100'000'000;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                // Digits beyond the ninth are below a nanosecond: dropped.
                nanos += (s[pos] - '0') * scale;
                // The scale reaches 0 after nine digits, so later ones are consumed but add
                // nothing: ".5" gives 500'000'000.
                scale /= 10;
                ++pos;
            }
            if (pos == start) return std::nullopt;
        }
    }
    int offset_minutes = 0;
    if (pos < s.size()) {
        char c = s[pos++];
        if (c == 'Z' || c == 'z') {
        } else if (c == '+' || c == '-') {
            int oh, om;
            if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om)) return std::nullopt;
            if (oh > 23 || om > 59) return std::nullopt;
            offset_minutes = (oh * 60 + om) * (c == '-' ? -1 : 1);
        } else {
            return std::nullopt;
        }
    }
    // Anything left over, even a trailing blank, refuses the whole text.
    if (pos != s.size()) return std::nullopt;
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // A leap second (:60) is carried into the next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    // The offset is subtracted because local time runs ahead of UTC by it: 2024-01-01T01:30+02:00
    // becomes 2023-12-31T23:30Z.
    std::int64_t seconds = sys_days(ymd).time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + sec -
                           offset_minutes * 60LL;
    return make(seconds, nanos);
}

std::optional<Timestamp> timestamp_from_unix_seconds(std::int64_t seconds) { return make(seconds, 0); }

std::optional<Timestamp> timestamp_from_julian_day(double day) {
    if (!std::isfinite(day)) return std::nullopt;
    // Days since the epoch, rounded to milliseconds because a double of this size resolves only
    // about 40 microseconds. 2440588.0 gives half a day, 43'200'000 ms, which is noon on
    // 1970-01-01.
    double millis = std::round((day - 2440587.5) * 86'400'000.0);
    // Keeps the cast to a 64-bit integer defined; the narrower range of a time point is checked in
    // make.
    if (std::fabs(millis) > 9.0e15) return std::nullopt;
    auto ms = static_cast<std::int64_t>(millis);
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division truncates toward zero, so times before 1970 leave a negative rest: -1 ms becomes
    // second -1 and rest 999.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return make(seconds, rest * 1'000'000);
}

// Returns the length written; the text has no terminating zero, so callers must use that length.
std::size_t format_timestamp_to(Timestamp t, char (&out)[kTimestampTextMax]) {
    // Rounding down, not toward zero, keeps the time within the day non-negative before 1970 as
    // well.
    auto days = floor<std::chrono::days>(t);
    year_month_day ymd{days};
    auto in_day = t - days;
    auto secs = duration_cast<seconds>(in_day);
    long long nanos = (in_day - secs).count();
    long long s = secs.count();
    const int year = static_cast<int>(ymd.year());
    std::size_t n = 0;
    if (year >= 0 && year <= 9999) {
        // Digit by digit: the formatted print cost more than the rest of a
        // row's columns together.
        const auto two = [&](long long v) {
            out[n++] = static_cast<char>('0' + v / 10);
            out[n++] = static_cast<char>('0' + v % 10);
        };
        two(year / 100);
        two(year % 100);
        out[n++] = '-';
        two(static_cast<unsigned>(ymd.month()));
        out[n++] = '-';
        two(static_cast<unsigned>(ymd.day()));
        out[n++] = 'T';
        two(s / 3600);
        out[n++] = ':';
        two((s / 60) % 60);
        out[n++] = ':';
        two(s % 60);
    } else {
        n = static_cast<std::size_t>(std::snprintf(out, kTimestampTextMax, "%04d-%02u-%02uT%02lld:%02lld:%02lld", year,
                                                   static_cast<unsigned>(ymd.month()),
                                                   static_cast<unsigned>(ymd.day()), s / 3600, (s / 60) % 60, s % 60));
    }
    if (nanos != 0) {
        long long digits = nanos;
        int width = 9;
        // Picks the shortest of 3, 6 or 9 digits that loses nothing: 120'000'000 is written .120,
        // and 1'500 is written .000001500.
        if (nanos % 1'000'000 == 0) {
            digits = nanos / 1'000'000;
            width = 3;
        } else if (nanos % 1'000 == 0) {
            digits = nanos / 1'000;
            width = 6;
        }
        out[n++] = '.';
        // Filled from the right so that leading zeros appear: 5 ms gives 005.
        for (int i = width - 1; i >= 0; --i) {
            out[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + digits % 10);
            digits /= 10;
        }
        n += static_cast<std::size_t>(width);
    }
    out[n++] = 'Z';
    return n;
}

// Returns the length, or 0 when the text has to go through parse_timestamp instead. A 0 does not
// by itself mean the text is invalid, and out may already be partly overwritten.
std::size_t timestamp_text_of_stored(std::string_view s, char (&out)[kTimestampTextMax]) {
    // "YYYY-MM-DD?HH:MM" at least, each digit where it must be.
    if (s.size() < 16 || s.size() > 40) return 0;
    const auto digit = [&](std::size_t at) { return s[at] >= '0' && s[at] <= '9'; };
    const auto two = [&](std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
    // This has to come before any use of two, which does not check its characters.
    for (std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
        if (!digit(at)) return 0;
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || (s[10] != ' ' && s[10] != 'T' && s[10] != 't')) return 0;
    const int year = two(0) * 100 + two(2);
    const int month = two(5);
    const int day = two(8);
    // Years well inside what a nanosecond time point holds (1677 to 2262).
    if (year < 1800 || year > 2199 || month < 1 || month > 12 || day < 1) return 0;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return 0;
    if (two(11) > 23 || two(14) > 59) return 0;
    std::memcpy(out, s.data(), 16);
    out[10] = 'T';
    std::size_t pos = 16;
    std::size_t n = 16;
    out[n++] = ':';
    if (pos < s.size() && s[pos] == ':') {
        // A leap second (:60) moves into the next minute: parsed.
        if (pos + 3 > s.size() || !digit(pos + 1) || !digit(pos + 2) || two(pos + 1) > 59) return 0;
        out[n++] = s[pos + 1];
        out[n++] = s[pos + 2];
        pos += 3;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            const std::size_t start = pos;
            char nine[9] = {'0', '0', '0', '0', '0', '0', '0', '0', '0'};
            while (pos < s.size() && digit(pos)) {
                // Digits beyond the ninth are below a nanosecond: dropped.
                if (pos - start < 9) nine[pos - start] = s[pos];
                ++pos;
            }
            if (pos == start) return 0;
            // As written: none when zero, else 3, 6 or 9 digits.
            std::size_t width = 9;
            while (width > 0 && nine[width - 1] == '0') --width;
            if (width > 0) {
                // The digits come from the zero-padded array, so .12 and .1200 both trim to two
                // digits and are written .120, while .1234 becomes .123400.
                width = width <= 3 ? 3 : width <= 6 ? 6 : 9;
                out[n++] = '.';
                std::memcpy(out + n, nine, width);
                n += width;
            }
        }
    } else {
        out[n++] = '0';
        out[n++] = '0';
    }
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) ++pos;
    // A numeric offset such as +02:00 ends here too, since applying it can change the hour and
    // even the date.
    if (pos != s.size()) return 0;
    out[n++] = 'Z';
    return n;
}

std::string format_timestamp(Timestamp t) {
    char buf[kTimestampTextMax];
    return std::string(buf, format_timestamp_to(t, buf));
}

}  // namespace tavrelo::entity::record
