/*
 * Folds a UTF-8 text into a key for loose comparison. The main function decodes and lower-cases
 * one code point at a time and hands each result to fold_one, which appends a letter, a digit or a
 * separating space. The output and the pending_space flag carry the state between those calls; the
 * flag is true exactly while the key ends in a space.
 */
#include "helper/string/search_key.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tavrelo::helper::string {

namespace {

// The Latin-1 accented small letters that fold to their base letter.
char accent_base(UChar32 c) {
    // The ranges leave out æ, ð, ø and þ, which fold_one then keeps as letters of their own.
    if (c >= 0xE0 && c <= 0xE5) return 'a';
    if (c == 0xE7) return 'c';
    if (c >= 0xE8 && c <= 0xEB) return 'e';
    if (c >= 0xEC && c <= 0xEF) return 'i';
    if (c == 0xF1) return 'n';
    if (c >= 0xF2 && c <= 0xF6) return 'o';
    if (c >= 0xF9 && c <= 0xFC) return 'u';
    if (c == 0xFD || c == 0xFF) return 'y';
    return 0;
}

void append_utf8(std::string& out, UChar32 c) {
    char buffer[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, 4, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(n));
}

void fold_one(UChar32 c, std::string& out, bool& pending_space) {
    if (const char base = accent_base(c)) {
        out += base;
        pending_space = false;
        return;
    }
    const bool ascii_alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    // The bounds are the first code points beyond ASCII with each property, ª (0xAA) and ² (0xB2),
    // so that lower ones need no ICU lookup.
    const bool kept = ascii_alnum || (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) ||
                      (c >= 0xB2 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
    if (kept) {
        append_utf8(out, c);
        pending_space = false;
    } else if (!out.empty() && !pending_space) {
        // Nothing is written before the first kept character, and a run of separators adds one
        // space: "AC//DC" gives "ac dc".
        out += ' ';
        pending_space = true;
    }
}

}  // namespace

std::string fold_to_search_key(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < size;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, size, c);
        if (c < 0) {
            // An ill-formed byte has no property: a separator.
            fold_one(0x1, out, pending_space);
            continue;
        }
        if (c >= 'A' && c <= 'Z') {
            fold_one(c + ('a' - 'A'), out, pending_space);
        } else if (c < 0xC0) {
            fold_one(c, out, pending_space);
        } else if (c <= 0xFF) {
            // Latin-1 capitals lower by 0x20 (not ×); the rest maps to itself.
            fold_one(c <= 0xDE && c != 0xD7 ? c + 0x20 : c, out, pending_space);
        } else {
            // Full lower-case mapping, which may give several characters.
            UChar source[2];
            std::int32_t n = 0;
            // One code point takes at most two UTF-16 units. It is lowered without its neighbours,
            // so Σ gives σ even at the end of a word.
            U16_APPEND_UNSAFE(source, n, c);
            UChar lowered[8];
            UErrorCode status = U_ZERO_ERROR;
            const std::int32_t length = u_strToLower(lowered, 8, source, n, "", &status);
            if (U_FAILURE(status)) {
                fold_one(c, out, pending_space);
                continue;
            }
            for (std::int32_t j = 0; j < length;) {
                UChar32 l = 0;
                U16_NEXT(lowered, j, length, l);
                fold_one(l, out, pending_space);
            }
        }
    }
    // The flag is set only after a space was appended, so there is a character to remove.
    if (pending_space) out.pop_back();
    return out;
}

}  // namespace tavrelo::helper::string
