/*
 * Escapes and unescapes XML text and finds attributes and elements in it by scanning bytes,
 * without building a tree. Element lookups run through xml_find_elements_of, which yields byte
 * offsets; xml_slices_of_spans turns these into views, and xml_first_text and TextsByRole unescape
 * the views into strings of their own. Attribute lookups first cut the text down to its start tag,
 * then search that. Functions that return views or slices borrow the caller's text, which must
 * outlive the result.
 */
#include "helper/xml/xml.hpp"

#include "helper/string/unicode.hpp"
#include "helper/string/white_space.hpp"
#include "helper/string/ascii.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tavrelo::helper::xml {
namespace {

// Expects a scalar value, which numeric_reference guarantees: nothing here refuses a surrogate or
// a value above 0x10FFFF. The lead byte carries the top bits and each following byte six more:
// 0xE9 becomes 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The code point of a numeric reference body ("#65", "#x41"); none when it
// is not a well-formed reference to a scalar value we accept.
std::optional<std::uint32_t> numeric_reference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    // Eight digits are the most that surely fit in 32 bits in both bases (0xFFFFFFFF, or
    // 99999999), so the sum below cannot overflow and needs no check.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    // Surrogates have no UTF-8 form, and 0x10FFFF is the last code point append_utf8 can write
    // correctly.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

// The end of the start or end tag beginning at `at` (the position of its
// ">"), skipping quoted attribute values; npos when it never ends.
std::size_t tag_end(std::string_view text, std::size_t at) {
    // Holds the quote character that opened the current value, or 0 outside one. Only the same
    // character closes it, so the apostrophe in "it's" does not end a double-quoted value.
    char quote = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// One level of escaping is removed: decoded output is never scanned again, so "&amp;lt;" gives
// "&lt;" and not "<". DIDL-Lite carried inside SOAP is escaped twice and depends on this.
std::string xml_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // What lies before the next "&" or "<" is copied as one run: a
        // Browse answer's whole DIDL-Lite document comes through here.
        const std::size_t special = text.find_first_of("&<", i);
        if (special == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, special - i));
        i = special;
        char c = text[i];
        if (c == '<' && text.substr(i, 9) == "<![CDATA[") {
            auto end = text.find("]]>", i + 9);
            // An unclosed CDATA section runs to the end of the text; only its 9-byte opening
            // marker is dropped.
            if (end == std::string_view::npos) {
                out.append(text.substr(i + 9));
                break;
            }
            out.append(text.substr(i + 9, end - i - 9));
            i = end + 3;
            continue;
        }
        if (c == '&') {
            auto semi = text.find(';', i + 1);
            // A reference is at most 11 bytes; a far ";" belongs to
            // something else.
            if (semi != std::string_view::npos && semi - i <= 10) {
                // The body is what stands between "&" and ";". With ";" at most 10 bytes after "&"
                // it has at most 9 bytes, enough for "#x10FFFF", which has 8.
                std::string_view body = text.substr(i + 1, semi - i - 1);
                const char* named = body == "amp"    ? "&"
                                    : body == "lt"   ? "<"
                                    : body == "gt"   ? ">"
                                    : body == "quot" ? "\""
                                    : body == "apos" ? "'"
                                                     : nullptr;
                if (named) {
                    out += named;
                    i = semi + 1;
                    continue;
                }
                if (auto cp = numeric_reference(body)) {
                    append_utf8(out, *cp);
                    i = semi + 1;
                    continue;
                }
            }
        }
        // Reached by a "<" that opens no CDATA section and by an "&" that starts no known
        // reference. Only this byte is copied and the scan goes on right after it, so "&foo;"
        // comes out whole and "&x&amp;" still has its second reference decoded.
        out += c;
        ++i;
    }
    return out;
}

std::string_view xml_start_tag(std::string_view tag) {
    // The byte at 0 is taken to be the "<" and is not examined. The ">" is left out of the result.
    const std::size_t end = tag_end(tag, 0);
    return end == std::string_view::npos ? tag : tag.substr(0, end);
}

std::optional<std::string_view> xml_attribute_raw(std::string_view start_tag, std::string_view name) {
    using helper::string::white_space_before;
    using helper::string::white_space_length_at;
    // An empty name would be found at `from` each time without moving it forward, and the loop
    // below might never end.
    if (name.empty()) return std::nullopt;
    const std::string_view tag = start_tag;
    auto skip_space = [&](std::size_t i) {
        while (std::size_t n = white_space_length_at(tag, i)) i += n;
        return i;
    };
    std::size_t from = 0;
    while (true) {
        std::size_t at = tag.find(name, from);
        if (at == std::string_view::npos) return std::nullopt;
        std::size_t after = at + name.size();
        // Rejects a name that is only the tail of a longer one. In `xrole="a" role="b"` the first
        // "role" is at 1 with `from` at 0 and an "x" before it, so it is passed over; the second,
        // at 10, follows a space and gives "b".
        bool starts = at == from || white_space_before(tag, at);
        // Moved before the checks, so that each `continue` below resumes after this occurrence and
        // the loop always advances.
        from = after;
        if (!starts) continue;
        std::size_t i = skip_space(after);
        if (i >= tag.size() || tag[i] != '=') continue;
        i = skip_space(i + 1);
        // With nothing after the "=", no later occurrence can exist, so the search ends here. An
        // unquoted value, by contrast, only rules out this occurrence.
        if (i >= tag.size()) return std::nullopt;
        if (tag[i] != '"' && tag[i] != '\'') continue;
        auto close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return tag.substr(i + 1, close - i - 1);
    }
}

std::optional<std::string> xml_attribute(std::string_view tag, std::string_view name) {
    // Cutting at the end of the start tag first keeps the search from finding an attribute of a
    // child element or a match in the content.
    const auto raw = xml_attribute_raw(xml_start_tag(tag), name);
    if (!raw) return std::nullopt;
    return xml_unescape(*raw);
}

std::string_view xml_unescaped_view(std::string_view text, std::string& scratch) {
    // The result borrows from `text` or from `scratch`, depending on the content, so both must
    // stay alive and unchanged while it is used. Passing the same `scratch` again may invalidate
    // the view from an earlier call.
    if (text.find_first_of("&<") == std::string_view::npos) return text;
    scratch = xml_unescape(text);
    return scratch;
}

std::string replace_char(std::string_view text, char c, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (true) {
        std::size_t at = text.find(c, from);
        if (at == std::string_view::npos) break;
        out.append(text.substr(from, at - from));
        out.append(replacement);
        // The scan resumes in the source, past the replaced character, so `replacement` may itself
        // contain `c`: replacing "&" with "&amp;" is done once for each "&".
        from = at + 1;
    }
    out.append(text.substr(from));
    return out;
}

namespace {

// Runs of plain bytes go in whole; each escaped byte gets its entity.
void append_escaped(std::string& out, std::string_view text, std::string_view special) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find_first_of(special, from);
        // The run is appended before the end test, so the last stretch, or a text with nothing to
        // escape, is copied too.
        out.append(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return;
        switch (text[at]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Stands for the double quote, the one other character the callers put in `special`. A
            // new character there needs its own case here, or it would be written as "&quot;".
            default: out += "&quot;"; break;
        }
        from = at + 1;
    }
}

}  // namespace

void append_xml_escaped_text(std::string& out, std::string_view text) { append_escaped(out, text, "&<>"); }

void append_xml_escaped_attr(std::string& out, std::string_view text) { append_escaped(out, text, "&<>\""); }

std::string xml_escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_escaped_text(out, text);
    return out;
}

std::string xml_escape_attr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_escaped_attr(out, text);
    return out;
}

// Walks from one "<" to the next and offers each tag to every search. A search opens at its first
// start tag, counts nested tags of the same name and reports the element when the depth returns to
// 0. For "<a><a>x</a></a>" and the name "a" the depth goes 1, 2, 1, 0, which gives the single span
// {0, 3, 11, 15}.
std::vector<std::vector<ElementSpan>> xml_find_elements_of(std::string_view text,
                                                           std::span<const std::string_view> local_names) {
    using helper::string::white_space_length_at;
    // One state per name: names are balanced each on its own, as separate
    // scans would, so one pass gives the answer of each scan.
    struct Search {
        std::string_view name;
        bool can_match = false;
        bool open = false;
        // Meaningful only while `open` is set: the number of start tags not yet closed, and the
        // offsets of the outermost one.
        std::size_t depth = 0, element_start = 0, content_start = 0;
    };
    std::vector<Search> searches;
    searches.reserve(local_names.size());
    bool any_can_match = false;
    for (std::string_view name : local_names) {
        // Tag names lose their prefix before the comparison, so a name with a colon could never be
        // equal to one.
        searches.push_back({name, name.find(':') == std::string_view::npos});
        any_can_match = any_can_match || searches.back().can_match;
    }
    std::vector<std::vector<ElementSpan>> out(local_names.size());
    std::size_t pos = 0;
    // Gives the position just after the next `end`, or npos when there is none; npos must not have
    // the length added to it, as it would wrap to a small offset.
    auto past = [&](std::size_t at, std::string_view end) {
        auto p = text.find(end, at);
        return p == std::string_view::npos ? p : p + end.size();
    };
    while (true) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        const std::string_view rest = text.substr(lt);
        std::size_t skip = 0;
        bool special = true;
        // The longer openings are tested before "<!", which is a prefix of both: otherwise a
        // comment or CDATA section would end at its first ">", and tags inside it would be
        // counted.
        if (rest.starts_with("<!--")) skip = past(lt, "-->");
        else if (rest.starts_with("<![CDATA[")) skip = past(lt, "]]>");
        else if (rest.starts_with("<?")) skip = past(lt, "?>");
        else if (rest.starts_with("<!")) skip = past(lt, ">");
        else special = false;
        if (special) {
            if (skip == std::string_view::npos) break;
            pos = skip;
            continue;
        }
        const std::size_t gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos) break;
        const std::size_t after = gt + 1;
        pos = after;
        std::string_view tag = text.substr(lt + 1, gt - lt - 1);
        // The empty tag "<>" has to be dropped before front() and back(), which need at least one
        // character.
        if (tag.empty() || !any_can_match) continue;
        // Both kinds are settled before the slashes are stripped, since they can't be told from
        // the bare name.
        const bool end_tag = tag.front() == '/';
        const bool self_closing = !end_tag && tag.back() == '/';
        while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
        while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
        // The name ends at the first white space; ASCII bytes are tested
        // here, only other bytes need the Unicode table.
        std::size_t n = 0;
        while (n < tag.size()) {
            const auto c = static_cast<unsigned char>(tag[n]);
            if (c < 0x80 ? (c == ' ' || (c >= 0x09 && c <= 0x0D)) : white_space_length_at(tag, n) != 0) break;
            ++n;
        }
        std::string_view token = tag.substr(0, n);
        // Unlike xml_tag_prefix, this cuts at the last colon: "a:b:c" is matched as "c".
        if (auto colon = token.rfind(':'); colon != std::string_view::npos) token.remove_prefix(colon + 1);
        for (std::size_t i = 0; i < searches.size(); ++i) {
            Search& search = searches[i];
            if (!search.can_match || token != search.name) continue;
            if (!search.open) {
                if (end_tag) continue;
                if (self_closing) {
                    // A self-closing element is complete at once and leaves the search closed.
                    // "<a/>" at offset 0 gives {0, 4, 4, 4}, so its content is empty.
                    out[i].push_back({lt, after, after, after});
                    continue;
                }
                search.open = true;
                search.depth = 1;
                search.element_start = lt;
                search.content_start = after;
            } else if (end_tag) {
                if (--search.depth == 0) {
                    out[i].push_back({search.element_start, search.content_start, lt, after});
                    search.open = false;
                }
            } else if (!self_closing) {
                // A self-closing tag inside an open element of the same name has no end tag to
                // come, so it must leave the depth alone.
                ++search.depth;
            }
        }
    }
    // Searches still open are dropped here, along with the elements nested in them.
    return out;
}

std::vector<ElementSpan> xml_find_elements(std::string_view text, std::string_view local_name) {
    // One name always gives one list, so front() exists, even when that list is empty.
    return std::move(xml_find_elements_of(text, std::span<const std::string_view>(&local_name, 1)).front());
}

std::string xml_remove_elements(std::string_view text, std::string_view local_name) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // The spans are outermost elements in document order and never overlap, so `pos` only moves
    // forward: "x<a>1</a>y<a/>z" without "a" gives "xyz".
    for (const ElementSpan& span : xml_find_elements(text, local_name)) {
        out.append(text.substr(pos, span.element_start - pos));
        pos = span.element_end;
    }
    out.append(text.substr(pos));
    return out;
}

std::optional<std::string> xml_tag_text(std::string_view text, std::string_view name) {
    std::string open = "<";
    open.append(name).append(">");
    std::size_t start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    std::string close = "</";
    close.append(name).append(">");
    // Searching from the end of the start tag ignores an earlier stray end tag. Nesting is not
    // counted: the first end tag closes the text.
    std::size_t end = text.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(helper::string::trim_white_space(text.substr(start, end - start)));
}

std::optional<std::string_view> xml_tag_prefix(std::string_view start_tag) {
    using helper::string::white_space_length_at;
    // The "<" is optional. An end tag gives none, because the name scan stops at its "/" before
    // reading anything.
    if (start_tag.starts_with('<')) start_tag.remove_prefix(1);
    std::size_t n = 0;
    while (n < start_tag.size() && start_tag[n] != '/' && start_tag[n] != '>' &&
           white_space_length_at(start_tag, n) == 0)
        ++n;
    std::string_view name = start_tag.substr(0, n);
    auto colon = name.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return name.substr(0, colon);
}

namespace {

// The spans must come from this same `text`, as their offsets are applied unchecked. For a
// self-closing element `inner` is empty and `start_tag` equals `element`.
std::vector<XmlElementSlice> xml_slices_of_spans(std::string_view text, const std::vector<ElementSpan>& spans) {
    std::vector<XmlElementSlice> out;
    out.reserve(spans.size());
    for (const ElementSpan& s : spans) {
        out.push_back({text.substr(s.element_start, s.element_end - s.element_start),
                       text.substr(s.content_start, s.content_end - s.content_start),
                       text.substr(s.element_start, s.content_start - s.element_start)});
    }
    return out;
}

}  // namespace

std::vector<XmlElementSlice> xml_element_slices(std::string_view text, std::string_view local_name) {
    return xml_slices_of_spans(text, xml_find_elements(text, local_name));
}

std::vector<std::vector<XmlElementSlice>> xml_element_slices_of(std::string_view text,
                                                                std::span<const std::string_view> local_names) {
    std::vector<std::vector<XmlElementSlice>> out;
    out.reserve(local_names.size());
    for (const auto& spans : xml_find_elements_of(text, local_names)) out.push_back(xml_slices_of_spans(text, spans));
    return out;
}

std::optional<std::string> xml_first_text(std::string_view text, std::string_view local_name) {
    auto slices = xml_element_slices(text, local_name);
    if (slices.empty()) return std::nullopt;
    // Unescaping comes before trimming, so white space written as a reference, such as "&#32;", is
    // trimmed as well. Tags of child elements stay in the text as they stand.
    return std::string(helper::string::trim_white_space(xml_unescape(slices.front().inner)));
}

// The elements are borrowed, not copied: the array behind the span must outlive this object. The
// filter must hold a function, since next() calls it unchecked.
TextsByRole::TextsByRole(std::span<const XmlElementSlice> elements, RoleFilter filter)
    : elements_(elements), filter_(std::move(filter)) {}

std::optional<std::string> TextsByRole::next() {
    while (position_ < elements_.size()) {
        // The position moves on before the tests, so an element that is refused or empty is not
        // looked at again by a later call.
        const XmlElementSlice& el = elements_[position_++];
        if (!filter_(xml_attribute(el.start_tag, "role"))) continue;
        std::string text = xml_unescape(el.inner);
        std::string_view trimmed = helper::string::trim_white_space(text);
        if (trimmed.empty()) continue;
        // `trimmed` points into the local `text`, so the answer has to be a copy.
        return std::string(trimmed);
    }
    return std::nullopt;
}

// Starts where next() left off and uses up the elements; a second call gives an empty list.
std::vector<std::string> TextsByRole::collect() {
    std::vector<std::string> out;
    while (auto text = next()) out.push_back(std::move(*text));
    return out;
}

bool is_performer_role(const std::optional<std::string>& role) {
    return !role || string::ascii_iequals(*role, "performer");
}

bool is_album_artist_role(const std::optional<std::string>& role) {
    // An absent role fails here but passes is_performer_role, so no element passes both filters.
    return role && string::ascii_iequals(*role, "albumartist");
}

}  // namespace tavrelo::helper::xml
