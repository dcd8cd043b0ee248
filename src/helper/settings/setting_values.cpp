/*
 * Turns the optional text of a stored setting into a flag, a word to compare or a number. No state
 * is shared and bad input is no error: flags settle an absent value themselves and words become
 * empty. The number parsers return none, which leaves the default to the caller.
 */
#include "helper/settings/setting_values.hpp"

#include <charconv>
#include <cmath>

#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::helper::settings {

bool true_flag(const std::optional<std::string>& value) noexcept { return value && *value == "true"; }

bool digit_flag(const std::optional<std::string>& value) noexcept { return value && *value == "1"; }

// Other texts count as on too, such as "0", "False" or an empty one.
bool unless_false(const std::optional<std::string>& value) noexcept { return !(value && *value == "false"); }

std::string enum_lowered(const std::optional<std::string>& value) {
    return value ? string::ascii_lower(*value) : std::string{};
}

// The result is a view, so the text in `value` must outlive it.
std::string_view enum_trimmed(const std::optional<std::string>& value) noexcept {
    if (!value) return {};
    return string::trim_white_space(*value);
}

std::optional<float> parse_float(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    // from_chars accepts neither a leading '+' nor surrounding blanks; a '+'
    // is a valid sign of a decimal number, blanks are not.
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // from_chars takes a '-' itself, so without this check "+-3" would read as -3.
        if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    }
    float out = 0.0f;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // Tested before the range, so "1e60x" is none and not infinity.
    if (end != digits.data() + digits.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // A decimal beyond the float range reads as that infinity; a value
        // too small for it as zero.
        bool negative = digits.front() == '-';
        double wide = 0.0;
        auto wide_result = std::from_chars(digits.data(), digits.data() + digits.size(), wide);
        if (wide_result.ec == std::errc() && std::fabs(wide) < 1.0) return negative ? -0.0f : 0.0f;
        return negative ? -INFINITY : INFINITY;
    }
    if (ec != std::errc()) return std::nullopt;
    return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // `max` itself is accepted: with 65535, "65535" is returned and "65536" is none. The end check
    // refuses a tail, as in "80x".
    if (ec != std::errc() || end != text.data() + text.size() || out > max) return std::nullopt;
    return out;
}

}  // namespace tavrelo::helper::settings
