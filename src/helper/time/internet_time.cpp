/*
 * Turns e-mail dates and RFC 3339 timestamps into UTC seconds, and UTC seconds into HTTP and SQL
 * text. An e-mail date is read token by token through a cursor that passes over gaps and comments;
 * its fields are then range-checked and shifted to UTC in make_time. A timestamp has its separator
 * and zone normalised and its shape checked by position before the date library reads it. Both
 * parsers answer nullopt for input they refuse.
 */
#include "helper/time/internet_time.hpp"

#include <date/date.h>

#include <array>
#include <cstdint>
#include <sstream>

#include "helper/string/ascii.hpp"

namespace tavrelo::helper::time {
namespace {

using namespace std::chrono;

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
using helper::string::ascii_iequals;
using helper::string::ascii_lower_char;

// A cursor over an e-mail date: white space and parenthesised comments
// (which may nest) separate the tokens.
class MailDateReader {
public:
    explicit MailDateReader(std::string_view text) : text_(text) {}

    // Stops at the first character of the next token or at the end. An unclosed comment swallows
    // the rest of the text and sets failed_, which only at_end reports.
    void skip_gaps() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++pos_;
            } else if (c == '(') {
                // The inner loop reads the opening parenthesis itself, so depth goes 1, 2, 1, 0
                // over "(a (b) c)" and the loop ends at the outer close.
                int depth = 0;
                while (pos_ < text_.size()) {
                    char d = text_[pos_++];
                    if (d == '\\' && pos_ < text_.size()) ++pos_;
                    else if (d == '(') ++depth;
                    else if (d == ')' && --depth == 0) break;
                }
                if (depth != 0) failed_ = true;
            } else {
                break;
            }
        }
    }

    // Empty when the next token does not begin with a letter; callers refuse that by finding no
    // match in their tables.
    std::string_view word() {
        skip_gaps();
        std::size_t start = pos_;
        while (pos_ < text_.size() && ((text_[pos_] >= 'a' && text_[pos_] <= 'z') || (text_[pos_] >= 'A' && text_[pos_] <= 'Z')))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    // 1 to `max_digits` digits; none when there are none or more.
    std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
        skip_gaps();
        std::size_t start = pos_;
        int value = 0;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
            // Giving up at the first digit too many also keeps `value` from overflowing: callers
            // ask for at most four digits.
            if (pos_ - start > max_digits) return std::nullopt;
        }
        if (pos_ - start < min_digits) return std::nullopt;
        return value;
    }

    std::size_t digits_read_since(std::size_t mark) const { return pos_ - mark; }
    // Gaps are skipped before the position is taken, so digits_read_since counts the digits alone
    // and not the blanks before them.
    std::size_t mark() {
        skip_gaps();
        return pos_;
    }

    bool take(char c) {
        skip_gaps();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    char peek() {
        skip_gaps();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }

    bool at_end() {
        skip_gaps();
        return pos_ == text_.size() && !failed_;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

constexpr std::array<std::string_view, 7> kDays{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// The offset in minutes of a zone name; none for an unknown one.
std::optional<int> zone_name_offset(std::string_view name) {
    struct Zone {
        std::string_view name;
        int minutes;
    };
    // Minutes ahead of UTC, so zones behind it are negative: est is -300, five hours.
    static constexpr std::array<Zone, 10> kZones{{{"ut", 0},
                                                   {"gmt", 0},
                                                   {"est", -300},
                                                   {"edt", -240},
                                                   {"cst", -360},
                                                   {"cdt", -300},
                                                   {"mst", -420},
                                                   {"mdt", -360},
                                                   {"pst", -480},
                                                   {"pdt", -420}}};
    for (const auto& z : kZones)
        if (ascii_iequals(name, z.name)) return z.minutes;
    // Military letters (any but J): their meaning was never agreed, so the
    // standard reads them as an unknown offset from UTC.
    if (name.size() == 1 && ascii_lower_char(name[0]) != 'j') return 0;
    return std::nullopt;
}

std::optional<sys_seconds> make_time(int year, unsigned month, unsigned day, int hour, int minute, int second,
                                     int offset_minutes) {
    const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
    // Days such as 30 February are refused here, before the conversion that expects a valid date.
    // No lower bounds are tested, because the reader builds its numbers from digits and never from
    // a sign.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // A leap second is read as the last second of its minute.
    if (second == 60) second = 59;
    const sys_days days = date::sys_days(ymd);
    // Local time minus its offset is UTC: 12:00 at an offset of 330 gives 06:30, and at -300 it
    // gives 17:00.
    return days + hours{hour} + minutes{minute} + seconds{second} - minutes{offset_minutes};
}

}  // namespace

std::optional<sys_seconds> parse_rfc2822(std::string_view text) {
    MailDateReader in(text);
    // Day name, or the day itself.
    if (!is_digit(in.peek())) {
        std::string_view name = in.word();
        bool known = false;
        // The name has to match a three-letter form in full; it is not compared with the weekday
        // the date really falls on.
        for (auto d : kDays) known = known || ascii_iequals(name, d);
        if (!known || !in.take(',')) return std::nullopt;
    }
    auto day = in.number(1, 2);
    if (!day) return std::nullopt;
    std::string_view month_name = in.word();
    unsigned month = 0;
    for (unsigned m = 0; m < kMonths.size(); ++m)
        if (ascii_iequals(month_name, kMonths[m])) month = m + 1;
    if (month == 0) return std::nullopt;
    std::size_t year_mark = in.mark();
    auto year = in.number(2, 4);
    if (!year) return std::nullopt;
    std::size_t year_digits = in.digits_read_since(year_mark);
    // The number of digits decides, not the value: 49 becomes 2049, 50 becomes 1950 and 126
    // becomes 2026, while 0049 stays 49.
    if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
    else if (year_digits == 3) *year += 1900;
    auto hour = in.number(2, 2);
    if (!hour || !in.take(':')) return std::nullopt;
    auto minute = in.number(2, 2);
    if (!minute) return std::nullopt;
    int second = 0;
    if (in.take(':')) {
        auto s = in.number(2, 2);
        if (!s) return std::nullopt;
        second = *s;
    }
    int offset = 0;
    char sign = in.peek();
    if (sign == '+' || sign == '-') {
        in.take(sign);
        std::size_t mark = in.mark();
        auto hhmm = in.number(4, 4);
        if (!hhmm || in.digits_read_since(mark) != 4 || *hhmm % 100 > 59) return std::nullopt;
        // +0530 arrives as 530: the division gives 5 hours and the remainder 30 minutes, 330 in
        // all.
        offset = (*hhmm / 100) * 60 + *hhmm % 100;
        if (sign == '-') offset = -offset;
    } else {
        // A missing zone yields an empty word, which matches nothing and is refused.
        auto zone = zone_name_offset(in.word());
        if (!zone) return std::nullopt;
        offset = *zone;
    }
    if (!in.at_end()) return std::nullopt;
    return make_time(*year, month, static_cast<unsigned>(*day), *hour, *minute, second, offset);
}

std::optional<sys_seconds> parse_rfc3339(std::string_view text) {
    // date::parse reads "%FT%T" with any fraction; the separator and the
    // "Z" are brought to the forms it knows first.
    if (text.size() < 20) return std::nullopt;
    // The shortest accepted text, with a Z and no fraction, has 20 characters, so the fixed
    // positions up to 18 read below exist.
    std::string s(text);
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    s[10] = 'T';
    if (s.back() == 'Z' || s.back() == 'z') {
        s.pop_back();
        s += "+00:00";
    }
    // Fixed shapes the reader would otherwise be lenient about: four-digit
    // year, two-digit fields, and an offset of the form +hh:mm.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        if (!is_digit(s[i])) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
    // The offset fills the last six characters, a Z having been rewritten to +00:00. It starts at
    // 19 without a fraction, and at 22 after one such as ".25".
    const std::size_t zone = s.size() - 6;
    if ((s[zone] != '+' && s[zone] != '-') || s[zone + 3] != ':' || !is_digit(s[zone + 1]) || !is_digit(s[zone + 2]) ||
        !is_digit(s[zone + 4]) || !is_digit(s[zone + 5]))
        return std::nullopt;
    if (zone > 19) {
        // A zone at 20 means a point with no digits after it.
        if (s[19] != '.' || zone == 20) return std::nullopt;
        for (std::size_t i = 20; i < zone; ++i)
            if (!is_digit(s[i])) return std::nullopt;
    } else if (zone != 19) {
        return std::nullopt;
    }
    const int year = std::stoi(s.substr(0, 4));
    const auto month = static_cast<unsigned>(std::stoi(s.substr(5, 2)));
    const auto day = static_cast<unsigned>(std::stoi(s.substr(8, 2)));
    std::istringstream in(s);
    // Reading into a sys_time applies the offset taken by %Ez, so `parsed` is already in UTC.
    date::sys_time<microseconds> parsed;
    in >> date::parse("%FT%T%Ez", parsed);
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    // date::parse accepts days that the month does not have.
    if (!date::year_month_day{date::year{year}, date::month{month}, date::day{day}}.ok()) return std::nullopt;
    // floor rounds down before 1970 too: half a second before the epoch becomes -1, where a cast
    // would give 0.
    return floor<seconds>(parsed);
}

// The GMT suffix is literal text, correct because sys_seconds counts in UTC.
std::string format_http_date(sys_seconds time) { return date::format("%a, %d %b %Y %H:%M:%S GMT", time); }

// The text carries no zone mark, so whoever reads it back has to take it as UTC.
std::string format_sql_time(sys_seconds time) { return date::format("%Y-%m-%d %H:%M:%S", time); }

// An absent time stays absent instead of turning into the epoch.
std::optional<std::string> format_sql_timestamp(const std::optional<sys_seconds>& time) {
    if (!time) return std::nullopt;
    return format_sql_time(*time);
}

}  // namespace tavrelo::helper::time
