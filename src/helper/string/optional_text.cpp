/*
 * Cleans optional tag texts, compares them and splits multi-valued ones, with trim_white_space
 * deciding in each case what counts as blank.
 */
#include "helper/string/optional_text.hpp"

#include "helper/string/optional_text.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::helper::string {

std::optional<std::string> trim_optional_text(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::string_view kept = trim_white_space(*text);
    if (kept.empty()) return std::nullopt;
    return std::string(kept);
}

bool optional_texts_agree(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const auto normalised = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        std::optional<std::string> kept = trim_optional_text(text ? std::optional<std::string_view>(*text) : std::nullopt);
        if (kept) *kept = to_lower_full(*kept);
        return kept;
    };
    const std::optional<std::string> left = normalised(a);
    const std::optional<std::string> right = normalised(b);
    // A missing side settles it before either value is read: " Rock " agrees with "rock" and with
    // "  ", but not with "jazz".
    return !left || !right || *left == *right;
}

std::vector<std::string> split_tag_values(const std::vector<std::string_view>& values) {
    std::vector<std::string> out;
    for (std::string_view value : values) {
        std::size_t start = 0;
        // The step at i == size reads no byte and acts as a closing separator, so that the last
        // piece is kept too: "Rock", NUL, "Jazz" gives two values without a trailing NUL.
        for (std::size_t i = 0; i <= value.size(); ++i) {
            if (i < value.size() && value[i] != '\0' && value[i] != '\n') continue;
            const std::string_view piece = trim_white_space(value.substr(start, i - start));
            if (!piece.empty()) out.emplace_back(piece);
            start = i + 1;
        }
    }
    return out;
}

}  // namespace tavrelo::helper::string
