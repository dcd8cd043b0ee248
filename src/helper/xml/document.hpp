#pragma once
// The one full XML parser (pugixml), for callers that need a tree rather
// than the text routines of xml.hpp. Parsing never processes a DOCTYPE:
// its internal subset is skipped, so no custom or external entity is ever
// defined or expanded; only the predefined entities and character
// references are decoded.

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::helper::xml {

// Parses `text` into `doc` (its earlier content is replaced). Answers none
// on success, else the parser's message with the byte offset of the fault.
std::optional<std::string> parse_document(std::string_view text, pugi::xml_document& doc);

// The first child element of `node` whose local name (the part after any
// namespace prefix) is `local_name`; an empty node when there is none.
pugi::xml_node child_by_local_name(pugi::xml_node node, std::string_view local_name);

}  // namespace tavrelo::helper::xml
