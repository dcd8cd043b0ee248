/*
 * Changes the case of UTF-8 text, finds white space in it and checks or repairs its encoding,
 * mostly by decoding one code point at a time with ICU. The case functions share one process-wide
 * case map and throw when ICU fails or the text is too long; the scanning functions do not throw
 * and answer through their result. A negative code point from a decoding macro marks ill-formed
 * bytes, which the white-space functions treat as ordinary text and so never trim or split at.
 */
#include "helper/string/unicode.hpp"

#include <cstring>
#include "helper/string/white_space.hpp"
#include "helper/string/words.hpp"
#include "helper/string/ascii.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tavrelo::helper::string {

namespace {

// One case map for the whole process: the mapping functions take it const,
// so every thread may share it.
const UCaseMap* root_case_map() {
    // The initialisation of a local static runs once even when threads race for it. If it throws,
    // the static stays unset and the next call tries again. The map is kept until the program
    // ends.
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &status);
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("ICU ucasemap_open: ") + u_errorName(status));
        return m;
    }();
    return map;
}

}  // namespace

// `text` must not point into `out`, which is cleared and overwritten while `text` is still being
// read. Passing the same `out` again reuses its capacity.
void to_lower_full_into(std::string_view text, std::string& out) {
    out.clear();
    if (text.empty())
        return;
    // Plain ASCII lower-cases to itself letter by letter under every rule
    // ICU applies, and most paths and tags are plain ASCII.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.resize(text.size());
        std::transform(text.begin(), text.end(), out.begin(), ascii_lower_char);
        return;
    }
    // A third of INT32_MAX is 715,827,882 bytes, so even a result three times as long fits ICU's
    // int32_t lengths. ASCII texts have returned above and have no such limit.
    if (text.size() > static_cast<std::size_t>(INT32_MAX) / 3)
        throw std::length_error("text too long to lower-case");
    const auto length = static_cast<int32_t>(text.size());
    // Lower-casing rarely grows a text; start with room for the same size
    // and retry once with the exact size ICU asks for.
    out.resize(text.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                           text.data(), length, &status);
    // On overflow ICU returns the full length needed, so a second call is enough: "Ⱥ" has 2 bytes,
    // its small letter 3. The status must be reset first, because ICU functions do nothing when it
    // already holds a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(written));
        status = U_ZERO_ERROR;
        written = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                       text.data(), length, &status);
    }
    // A result that fills the buffer exactly only raises a warning that no terminating NUL fitted,
    // and U_FAILURE lets warnings pass.
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU ucasemap_utf8ToLower: ") + u_errorName(status));
    // The result may also be shorter than the text: the Kelvin sign, 3 bytes, becomes a 1-byte
    // "k".
    out.resize(static_cast<std::size_t>(written));
}

// Works like to_lower_full_into, with the same single retry, but sends ASCII through ICU too.
// Characters may multiply: "ß" gives "SS".
std::string to_upper_full(std::string_view text) {
    std::string out;
    if (text.empty())
        return out;
    if (text.size() > static_cast<std::size_t>(INT32_MAX) / 3)
        throw std::length_error("text too long to upper-case");
    const auto length = static_cast<int32_t>(text.size());
    out.resize(text.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = ucasemap_utf8ToUpper(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                           text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(written));
        status = U_ZERO_ERROR;
        written = ucasemap_utf8ToUpper(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                       text.data(), length, &status);
    }
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU ucasemap_utf8ToUpper: ") + u_errorName(status));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::size_t first_character_size(std::string_view text) noexcept {
    if (text.empty())
        return 0;
    const auto window = static_cast<int32_t>(std::min<std::size_t>(text.size(), 4));
    int32_t offset = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, window, c);
    // An ill-formed start counts as one byte however far the macro moved, so a text that is not
    // empty never gives 0.
    return c < 0 ? 1 : static_cast<std::size_t>(offset);
}

std::string upper_first_character(std::string_view text) {
    const std::size_t first = first_character_size(text);
    // Only the first character is mapped and the rest is copied: "straße" gives "Straße". An empty
    // text has size 0 here and stays empty.
    std::string out = to_upper_full(text.substr(0, first));
    out.append(text.substr(first));
    return out;
}

std::string to_lower_full(std::string_view text) {
    std::string out;
    to_lower_full_into(text, out);
    return out;
}

std::size_t count_words(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::size_t words = 0;
    bool in_word = false;
    for (int32_t offset = 0; offset < length;) {
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        // A word is counted where it starts, so runs of spaces and spaces at the ends add nothing:
        // " a  b " gives 2.
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

// Splits by the same test as count_words, so the pieces match its count. They are views into
// `text` and last only as long as its bytes.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t word_start = -1;
    for (int32_t offset = 0; offset < length;) {
        const int32_t at = offset;
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && word_start >= 0) {
            words.push_back(text.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(at - word_start)));
            word_start = -1;
        } else if (!space && word_start < 0) {
            word_start = at;
        }
    }
    // The last word has no white space after it to close it.
    if (word_start >= 0) words.push_back(text.substr(static_cast<std::size_t>(word_start)));
    return words;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    // Most texts start and end with a printable ASCII letter: nothing to
    // trim, and no character to look up (every track of a catalogue has
    // several texts trimmed).
    const auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
    if (!text.empty() && printable(text.front()) && printable(text.back())) return text;
    // Characters are decoded in windows of at most four bytes, which is all
    // U8_NEXT and U8_PREV need, so that their int32_t offsets never limit
    // the length of the text.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto window = static_cast<int32_t>(std::min<std::size_t>(text.size() - begin, 4));
        int32_t offset = 0;
        UChar32 c;
        U8_NEXT(s + begin, offset, window, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        begin += static_cast<std::size_t>(offset);
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto window = static_cast<int32_t>(std::min<std::size_t>(end - begin, 4));
        int32_t offset = window;
        UChar32 c;
        // Reading backwards moves the offset to the start of the last character, so window -
        // offset is its length: for a text ending in U+3000 (E3 80 80) a window of 4 goes from 4
        // to 1, and `end` drops by 3. The window never reaches before `begin`, so what the first
        // loop trimmed is not read again.
        U8_PREV(s + end - window, 0, offset, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end -= static_cast<std::size_t>(window - offset);
    }
    return text.substr(begin, end - begin);
}

// Gives the byte length of the white-space character that starts at `at`, and 0 for anything else,
// a position past the end included. A no-break space (C2 A0) gives 2, but its second byte alone
// gives 0.
std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept {
    if (at >= text.size()) return 0;
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) return (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
    // Only lead bytes C2, E1, E2 and E3 start a white-space character; the
    // check is a byte comparison so that scanners stay a plain byte search.
    if (b0 != 0xC2 && b0 != 0xE1 && b0 != 0xE2 && b0 != 0xE3) return 0;
    const auto window = static_cast<int32_t>(std::min<std::size_t>(text.size() - at, 4));
    const auto* s = reinterpret_cast<const uint8_t*>(text.data() + at);
    int32_t offset = 0;
    UChar32 c;
    U8_NEXT(s, offset, window, c);
    return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(offset) : 0;
}

bool white_space_before(std::string_view text, std::size_t at) noexcept {
    // `at` may equal the size, which asks about the last character; before position 0 there is
    // none.
    if (at == 0 || at > text.size()) return false;
    const auto window = static_cast<int32_t>(std::min<std::size_t>(at, 4));
    const auto* s = reinterpret_cast<const uint8_t*>(text.data() + at - window);
    int32_t offset = window;
    UChar32 c;
    U8_PREV(s, 0, offset, c);
    return c >= 0 && u_isUWhiteSpace(c);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (s[i] < 0x80) {
            // Runs of ASCII, the bulk of most texts, eight bytes at a time.
            ++i;
            // memcpy allows a load from any alignment. The mask tests the top bit of all eight
            // bytes, so byte order does not matter, and fewer than eight remaining bytes are left
            // to the outer loop.
            std::uint64_t word;
            while (i + 8 <= bytes.size() && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ull) == 0)) i += 8;
            continue;
        }
        // Decode in windows that fit U8_NEXT's int32_t offsets.
        const std::size_t window = std::min<std::size_t>(bytes.size() - i, 4);
        int32_t offset = 0;
        UChar32 c;
        U8_NEXT(s + i, offset, static_cast<int32_t>(window), c);
        if (c < 0)
            return false;
        i += static_cast<std::size_t>(offset);
    }
    return true;
}

// Gathers the bits of all bytes and tests them once at the end, without an early exit. Of 11
// bytes, 8 go in as one word and 3 singly into the lowest byte, which the mask covers too. An
// empty text is ASCII.
bool is_ascii(std::string_view bytes) noexcept {
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        bits |= word;
    }
    for (; i < bytes.size(); ++i) bits |= static_cast<unsigned char>(bytes[i]);
    return (bits & 0x8080808080808080ull) == 0;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (s[i] < 0x80) {
            out.push_back(static_cast<char>(s[i]));
            ++i;
            continue;
        }
        const std::size_t window = std::min<std::size_t>(bytes.size() - i, 4);
        int32_t offset = 0;
        UChar32 c;
        U8_NEXT(s + i, offset, static_cast<int32_t>(window), c);
        if (c < 0)
            out.append(replacement);
        else
            out.append(bytes.substr(i, static_cast<std::size_t>(offset)));
        // On ill-formed input the offset has still moved by at least one byte, so the loop always
        // ends. "a", FF, "b" becomes "a", EF BF BD, "b": the result can outgrow the reserved size.
        i += static_cast<std::size_t>(offset);
    }
    return out;
}

}  // namespace tavrelo::helper::string
