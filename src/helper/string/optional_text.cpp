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

}  // namespace tavrelo::helper::string
