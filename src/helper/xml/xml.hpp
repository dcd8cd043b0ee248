#pragma once
// Small XML text routines for the protocols we speak (SOAP, DIDL-Lite,
// feeds): escaping, entity decoding, one attribute of a start tag, the
// elements of one name as slices of the text, and the texts of elements
// chosen by their "role" attribute. They scan text and never expand a DTD
// or a custom entity; document.hpp has the real parser for whole trees.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::helper::xml {

// `text` with &, <, >, " and ' replaced by their entities: safe as element
// text and as an attribute value between either kind of quotes.
std::string xml_escape(std::string_view text);

// XML text to plain text: CDATA sections are copied as they are; "&amp;",
// "&lt;", "&gt;", "&quot;", "&apos;" and numeric character references
// (decimal or hexadecimal, of a Unicode scalar value other than U+0000) are
// decoded to UTF-8. Anything else, unknown entities included, stays as it is.
std::string xml_unescape(std::string_view text);

// The value of attribute `name` in the start tag `tag` (the name preceded by
// white space, then "=", the value between double or single quotes),
// unescaped; none when the tag has no such attribute. Only the start tag
// (up to its first ">") is read.
std::optional<std::string> xml_attribute(std::string_view tag, std::string_view name);

// One element of a document: the whole element (from its "<" to the end of
// its end tag, or of a self-closing start tag) and its inner text (empty for
// a self-closing element). Both are slices of the scanned text.
struct XmlElementSlice {
    std::string_view element;
    std::string_view inner;
};

// Every element whose local name is `local_name` (with or without a
// namespace prefix), in document order. Comments, CDATA sections,
// processing instructions and declarations are skipped; an element nested
// in another of the same name is not listed on its own. An element without
// its end tag ends the scan.
std::vector<XmlElementSlice> xml_element_slices(std::string_view text, std::string_view local_name);

// The inner text of the first element named `local_name`, unescaped and
// trimmed of white space; none when there is no such element.
std::optional<std::string> xml_first_text(std::string_view text, std::string_view local_name);

// Answers whether an element counts, given its "role" attribute (none when
// absent).
using RoleFilter = std::function<bool(const std::optional<std::string>& role)>;

// The texts of the elements whose role passes a filter, one per step: each
// element's inner text unescaped and trimmed, empty texts skipped. The
// iteration keeps its place between calls.
class TextsByRole {
public:
    TextsByRole(std::span<const XmlElementSlice> elements, RoleFilter filter);

    // The next matching text, or none when the elements are used up.
    std::optional<std::string> next();

    // Every remaining text.
    std::vector<std::string> collect();

private:
    std::span<const XmlElementSlice> elements_;
    RoleFilter filter_;
    std::size_t position_ = 0;
};

// The track artists' filter: no role, or "performer" in any ASCII case.
bool is_performer_role(const std::optional<std::string>& role);
// The album artists' filter: "albumartist" in any ASCII case.
bool is_album_artist_role(const std::optional<std::string>& role);

}  // namespace tavrelo::helper::xml
