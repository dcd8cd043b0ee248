#include "helper/xml/xml.hpp"

#include "helper/string/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tavrelo::helper::xml {
namespace {

constexpr bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_name_char(char c) noexcept {
    return !is_xml_space(c) && c != '>' && c != '/' && c != '=' && c != '<' && c != '"' && c != '\'';
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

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
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

// The local part of a qualified name ("upnp:artist" → "artist").
std::string_view local_part(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// From a "<" at `at`, the position just past a markup construct that is
// not an element (comment, CDATA, processing instruction, declaration), or
// npos when it is unterminated. `at` must point at such a construct.
std::size_t skip_special(std::string_view text, std::size_t at) {
    auto past = [&](std::string_view end) {
        auto p = text.find(end, at);
        return p == std::string_view::npos ? p : p + end.size();
    };
    if (text.substr(at, 4) == "<!--") return past("-->");
    if (text.substr(at, 9) == "<![CDATA[") return past("]]>");
    if (text.substr(at, 2) == "<?") return past("?>");
    // A declaration; an internal subset in brackets may hold ">" itself.
    std::size_t depth = 0;
    for (std::size_t i = at + 2; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        else if (text[i] == ']' && depth > 0) --depth;
        else if (text[i] == '>' && depth == 0) return i + 1;
    }
    return std::string_view::npos;
}

bool is_special(std::string_view text, std::size_t at) {
    return at + 1 < text.size() && (text[at + 1] == '!' || text[at + 1] == '?');
}

// The end of the start or end tag beginning at `at` (the position of its
// ">"), skipping quoted attribute values; npos when it never ends.
std::size_t tag_end(std::string_view text, std::size_t at) {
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

std::string xml_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '<' && text.substr(i, 9) == "<![CDATA[") {
            auto end = text.find("]]>", i + 9);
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
            // Entities are short; a far ";" belongs to something else.
            if (semi != std::string_view::npos && semi - i <= 12) {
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
        out += c;
        ++i;
    }
    return out;
}

std::optional<std::string> xml_attribute(std::string_view tag, std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::size_t end = tag_end(tag, 0);
    if (end != std::string_view::npos) tag = tag.substr(0, end);
    std::size_t i = 0;
    // Past the element's own name.
    if (i < tag.size() && tag[i] == '<') ++i;
    while (i < tag.size() && is_name_char(tag[i])) ++i;
    while (i < tag.size()) {
        if (!is_xml_space(tag[i])) {
            ++i;
            continue;
        }
        while (i < tag.size() && is_xml_space(tag[i])) ++i;
        std::size_t name_start = i;
        while (i < tag.size() && is_name_char(tag[i])) ++i;
        std::string_view attr = tag.substr(name_start, i - name_start);
        while (i < tag.size() && is_xml_space(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && is_xml_space(tag[i])) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        char quote = tag[i];
        auto close = tag.find(quote, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        if (attr == name) return xml_unescape(tag.substr(i + 1, close - i - 1));
        i = close + 1;
    }
    return std::nullopt;
}

std::vector<XmlElementSlice> xml_element_slices(std::string_view text, std::string_view local_name) {
    std::vector<XmlElementSlice> out;
    std::size_t i = 0;
    while (true) {
        i = text.find('<', i);
        if (i == std::string_view::npos) break;
        if (is_special(text, i)) {
            i = skip_special(text, i);
            if (i == std::string_view::npos) break;
            continue;
        }
        std::size_t end = tag_end(text, i);
        if (end == std::string_view::npos) break;
        if (text[i + 1] == '/') {
            i = end + 1;
            continue;
        }
        std::size_t name_end = i + 1;
        while (name_end < end && is_name_char(text[name_end])) ++name_end;
        std::string_view qname = text.substr(i + 1, name_end - i - 1);
        if (local_part(qname) != local_name) {
            i = end + 1;
            continue;
        }
        if (text[end - 1] == '/') {
            out.push_back({text.substr(i, end + 1 - i), text.substr(end + 1, 0)});
            i = end + 1;
            continue;
        }
        // Find the matching end tag, counting nested elements of the same name.
        std::size_t depth = 1;
        std::size_t j = end + 1;
        std::size_t inner_end = std::string_view::npos, element_end = 0;
        while (true) {
            j = text.find('<', j);
            if (j == std::string_view::npos) break;
            if (is_special(text, j)) {
                j = skip_special(text, j);
                if (j == std::string_view::npos) break;
                continue;
            }
            std::size_t e = tag_end(text, j);
            if (e == std::string_view::npos) break;
            bool closing = text[j + 1] == '/';
            std::size_t n0 = j + (closing ? 2 : 1), n1 = n0;
            while (n1 < e && is_name_char(text[n1])) ++n1;
            if (text.substr(n0, n1 - n0) == qname) {
                if (closing) {
                    if (--depth == 0) {
                        inner_end = j;
                        element_end = e + 1;
                        break;
                    }
                } else if (text[e - 1] != '/') {
                    ++depth;
                }
            }
            j = e + 1;
        }
        if (inner_end == std::string_view::npos) break;
        out.push_back({text.substr(i, element_end - i), text.substr(end + 1, inner_end - end - 1)});
        i = element_end;
    }
    return out;
}

std::optional<std::string> xml_first_text(std::string_view text, std::string_view local_name) {
    auto slices = xml_element_slices(text, local_name);
    if (slices.empty()) return std::nullopt;
    return std::string(helper::string::trim_white_space(xml_unescape(slices.front().inner)));
}

TextsByRole::TextsByRole(std::span<const XmlElementSlice> elements, RoleFilter filter)
    : elements_(elements), filter_(std::move(filter)) {}

std::optional<std::string> TextsByRole::next() {
    while (position_ < elements_.size()) {
        const XmlElementSlice& el = elements_[position_++];
        if (!filter_(xml_attribute(el.element, "role"))) continue;
        std::string text = xml_unescape(el.inner);
        std::string_view trimmed = helper::string::trim_white_space(text);
        if (trimmed.empty()) continue;
        return std::string(trimmed);
    }
    return std::nullopt;
}

std::vector<std::string> TextsByRole::collect() {
    std::vector<std::string> out;
    while (auto text = next()) out.push_back(std::move(*text));
    return out;
}

bool is_performer_role(const std::optional<std::string>& role) {
    return !role || ascii_iequals(*role, "performer");
}

bool is_album_artist_role(const std::optional<std::string>& role) {
    return role && ascii_iequals(*role, "albumartist");
}

}  // namespace tavrelo::helper::xml
