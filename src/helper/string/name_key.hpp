#pragma once
// The comparison key of a display name (artist, album or track title,
// composer, split rule). Two names denote the same entity when their keys
// are equal. Keys are stored beside the names (`name_normalized`,
// `title_normalized`, `name_key`), so this function is part of the stored
// data: changing any step changes which stored rows match.

#include <string>
#include <string_view>

namespace tavrelo::helper::string {

// Trimmed, fully lower-cased, one leading article dropped ("the ", "l'"…),
// transliterated to ASCII code point by code point, only ASCII letters,
// digits and single spaces kept. "The Beatles" → "beatles", "中国" →
// "Zhong Guo" (ideographs keep their capitalised syllables). Pure, any
// thread; never fails; the empty key is a possible answer.
std::string normalize_name(std::string_view name);

// The text the catalogue search compares: the steps of normalize_name but
// the article, so that "The" still finds "The Beatles". Stored beside the
// names in the search index, so the same caution applies.
std::string fold_for_search(std::string_view text);

// The key's ASCII transliteration step alone: each code point through the
// same table (nothing above U+FFFE, nothing for ill-formed bytes), with no
// trimming, casing or filtering.
std::string transliterate_ascii(std::string_view text);

}  // namespace tavrelo::helper::string
