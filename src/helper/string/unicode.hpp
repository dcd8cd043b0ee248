#pragma once
// Unicode text services over UTF-8: full lower-casing, White_Space trimming
// and lossy decoding. Texts are bytes that should be UTF-8; none of these
// functions fails on ill-formed input.

#include <string>
#include <string_view>

namespace tavrelo::helper::string {

// The full Unicode lower-case mapping (ICU, root locale): one character may
// become several ("İ" becomes "i̇"), and a capital sigma at the end of a
// word becomes "ς". No locale rules (Turkish, Lithuanian) apply.
// Ill-formed UTF-8 is copied unchanged.
std::string to_lower_full(std::string_view text);

// The same, written into `out` (its earlier content is replaced), so that a
// caller lowering many texts can reuse one buffer.
void to_lower_full_into(std::string_view text, std::string& out);

// The full Unicode upper-case mapping (ICU, root locale): "ß" becomes
// "SS". Ill-formed UTF-8 is copied unchanged.
std::string to_upper_full(std::string_view text);

// `text` with its first character replaced by its full upper-case mapping
// and the rest unchanged; an ill-formed first byte stays as it is.
std::string upper_first_character(std::string_view text);

// The byte length of the first character of `text`: 0 for an empty text,
// 1 for an ill-formed first byte.
std::size_t first_character_size(std::string_view text) noexcept;

// `text` without its leading and trailing characters of the Unicode
// White_Space property. Ill-formed bytes are not white space.
std::string_view trim_white_space(std::string_view text) noexcept;

// The words of `text`: maximal runs of characters without the Unicode
// White_Space property (ill-formed bytes count as word characters).
std::size_t count_words(std::string_view text) noexcept;

bool is_valid_utf8(std::string_view bytes) noexcept;
// No byte above 0x7F (so valid UTF-8 too); a quick check of a whole block.
bool is_ascii(std::string_view bytes) noexcept;

// `bytes` decoded as UTF-8, each maximal ill-formed subsequence replaced by
// one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tavrelo::helper::string
