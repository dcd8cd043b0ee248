/*
 * Walks UTF-8 text by whole characters, so a cut never falls inside one: collapse_white_space
 * rebuilds a text with single spaces between its words, and prefix_size_of_characters turns a
 * count of characters into a count of bytes.
 */
#include "helper/string/white_space.hpp"

#include "helper/string/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace tavrelo::helper::string {

std::string collapse_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (std::size_t begin = 0; begin < text.size();) {
        // Windows of at most four bytes keep U8_NEXT's int32_t offsets small.
        const auto window = static_cast<int32_t>(std::min<std::size_t>(text.size() - begin, 4));
        int32_t offset = 0;
        UChar32 c;
        U8_NEXT(bytes + begin, offset, window, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            // White space is only noted here and written before the next other character, so
            // leading and trailing runs vanish.
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(text.substr(begin, static_cast<std::size_t>(offset)));
        }
        begin += static_cast<std::size_t>(offset);
    }
    return out;
}

std::size_t prefix_size_of_characters(std::string_view text, std::size_t count) noexcept {
    std::size_t end = 0;
    // A non-empty rest measures at least one byte, so the loop advances.
    for (std::size_t n = 0; n < count && end < text.size(); ++n) end += first_character_size(text.substr(end));
    return end;
}

}  // namespace tavrelo::helper::string
