#pragma once
// File and folder names made from outside text (tags, titles of shows and
// episodes, server names): one path component that every file system we
// write to accepts, never a separator, a parent reference or a reserved
// device name.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrelo::helper::files {

// `text` as one file or folder name: '"', '*', '<', '>' and '?' dropped;
// '/', ':', '\' and '|' each become " - "; control characters a space;
// runs of spaces and hyphens collapsed (one space, one hyphen per run);
// white space, then hyphens, then white space trimmed; trailing spaces and
// full stops removed; "_" before a reserved device name (con, prn, aux,
// nul, com1-9, lpt1-9 before the first full stop, any case); at most 255
// characters. May be empty: callers supply their own fallback.
std::string sanitize_file_name(std::string_view text);

// The first `limit` characters (not bytes) of `text`, without the spaces
// and full stops then at its end.
std::string truncate_name(std::string_view text, std::size_t limit);

}  // namespace tavrelo::helper::files
