/*
 * Builds a pugixml tree from UTF-8 text and looks up children by name without regard to their
 * namespace prefix.
 */
#include "helper/xml/document.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tavrelo::helper::xml {

std::optional<std::string> parse_document(std::string_view text, pugi::xml_document& doc) {
    // parse_default leaves parse_doctype out: a DOCTYPE is skipped whole.
    constexpr unsigned options = pugi::parse_default & ~pugi::parse_doctype;
    // load_buffer parses a copy of its own, so `text` need not outlive `doc`.
    pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (result) return std::nullopt;
    return fmt::format("{} (octet {})", result.description(), result.offset);
}

pugi::xml_node child_by_local_name(pugi::xml_node node, std::string_view local_name) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view name = child.name();
        auto colon = name.find(':');
        // The prefix ends at the first colon: "dc:title" is compared as "title", and "a:b:c" as
        // "b:c".
        if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == local_name) return child;
    }
    return {};
}

}  // namespace tavrelo::helper::xml
