#pragma once
// The loose comparison key of a tag text (album, album artist, artist,
// title): lower-cased, the common Latin accents dropped, letters and digits
// of every script kept, every run of anything else one space. «  Beyoncé »
// and «beyonce», «AC/DC» and «ac dc» compare equal. Pure; any thread.

#include <string>
#include <string_view>

namespace tavrelo::helper::string {

std::string fold_to_search_key(std::string_view text);

}  // namespace tavrelo::helper::string
