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

// The value of attribute `name` in the start tag `tag`, unescaped; none
// when the tag has no such attribute. The name counts where it begins the
// text (or the rest of the search) or follows white space, and is followed,
// after optional white space, by "=" and a value between double quotes or
// apostrophes. Only the start tag (up to its first ">" outside quotes) is
// read; an unquoted value or an unclosed quote gives none.
std::optional<std::string> xml_attribute(std::string_view tag, std::string_view name);
// The same reading without a copy: `tag` up to its first ">" outside quotes
// (the whole text when there is none), then the value of `name` in it as it
// stands, still escaped. Reading several attributes of one tag finds its
// end once.
std::string_view xml_start_tag(std::string_view tag);
std::optional<std::string_view> xml_attribute_raw(std::string_view start_tag, std::string_view name);
// xml_unescape(text) as a view: `text` itself when it holds nothing
// xml_unescape would change ("&" or "<"), else the unescaped text, kept in
// `scratch`.
std::string_view xml_unescaped_view(std::string_view text, std::string& scratch);

// `text` with every `c` replaced by `replacement`, in one pass.
std::string replace_char(std::string_view text, char c, std::string_view replacement);

// `text` with "&", "<" and ">" escaped (quotes kept): for element text.
std::string xml_escape_text(std::string_view text);

// `text` with "&", "<", ">" and the double quote escaped (the apostrophe
// kept): for attribute values between double quotes, and texts.
std::string xml_escape_attr(std::string_view text);

// The same escapes appended to `out`, in one pass without a copy: for
// documents built piece by piece.
void append_xml_escaped_text(std::string& out, std::string_view text);
void append_xml_escaped_attr(std::string& out, std::string_view text);

// One element found by `xml_find_elements`, as byte offsets into the text:
// the "<" of its start tag, just after that tag's ">", the "<" of its end
// tag and just after that tag's ">". For a self-closing element the last
// three are all just after its ">". Offsets fall on character boundaries.
struct ElementSpan {
    std::size_t element_start = 0;
    std::size_t content_start = 0;
    std::size_t content_end = 0;
    std::size_t element_end = 0;

    bool operator==(const ElementSpan&) const = default;
};

// The outermost elements whose local name (the name without any prefix,
// compared byte for byte) is `local_name`, in document order, in one
// forward pass over the borrowed text. Comments, CDATA sections,
// processing instructions and declarations are skipped (inside a match they
// stay content); tags of other names are not balanced; a stray end tag is
// ignored; an element still open at the end is not reported, nor anything
// after its start tag. A ">" ends a tag even inside a quoted value. A name
// holding ":" never matches. Linear time; allocates only the list.
std::vector<ElementSpan> xml_find_elements(std::string_view text, std::string_view local_name);
// The same for several names in one pass: the answer for each name, in the
// order of `local_names`, is the one of its own scan.
std::vector<std::vector<ElementSpan>> xml_find_elements_of(std::string_view text,
                                                           std::span<const std::string_view> local_names);

// `text` without the elements `xml_find_elements` finds for `local_name`
// (start tag, content and end tag), everything else copied in order.
std::string xml_remove_elements(std::string_view text, std::string_view local_name);

// The text between the first literal "<name>" and the next "</name>" after
// it, trimmed of white space and not unescaped; none when either is
// missing. A start tag with attributes or a prefix is not found.
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view name);

// The prefix of the element name of a start tag ("<psc:chapter ..." gives
// "psc"): the part of the name (after "<", up to white space, "/" or ">")
// before its first ":"; none when the name has no ":".
std::optional<std::string_view> xml_tag_prefix(std::string_view start_tag);

// One element of a document: the whole element (from its "<" to the end of
// its end tag, or of a self-closing start tag), its inner text (empty for
// a self-closing element) and its start tag ("<" to ">" included). All are
// slices of the scanned text.
struct XmlElementSlice {
    std::string_view element;
    std::string_view inner;
    std::string_view start_tag;
};

// The elements `xml_find_elements` finds for `local_name`, as slices.
std::vector<XmlElementSlice> xml_element_slices(std::string_view text, std::string_view local_name);
// The same for several names in one pass, in the order of `local_names`.
std::vector<std::vector<XmlElementSlice>> xml_element_slices_of(std::string_view text,
                                                                std::span<const std::string_view> local_names);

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
