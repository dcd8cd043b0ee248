/*
 * Writes subscription lists as OPML text by plain string building, and reads addresses back with a
 * forward scan for outline tags instead of a full XML parse, so a list that is not well formed can
 * still give up its addresses. The two directions share no state; both lean on the XML helpers,
 * one for escaping and the other for attribute lookup.
 */
#include "core/podcast/opml.hpp"

#include <algorithm>

#include "helper/string/unicode.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::core::podcast {

namespace {

// Only the value is escaped: the name is written as it stands and must already be a valid
// attribute name.
void append_attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += helper::xml::xml_escape(value);
    out += '"';
}

}  // namespace

std::string build_opml(const std::vector<OpmlOutline>& outlines) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n  <head><title>Tavrelo</title></head>\n"
        "  <body>\n";
    for (const auto& outline : outlines) {
        out += "    <outline";
        append_attribute(out, "type", "rss");
        append_attribute(out, "text", outline.title);
        append_attribute(out, "title", outline.title);
        append_attribute(out, "xmlUrl", outline.feed_url);
        if (outline.link) append_attribute(out, "htmlUrl", *outline.link);
        out += " />\n";
    }
    out += "  </body>\n</opml>\n";
    return out;
}

std::vector<std::string> parse_opml(std::string_view text) {
    constexpr std::string_view kOutline = "<outline";
    std::vector<std::string> addresses;
    std::size_t at = 0;
    while ((at = text.find(kOutline, at)) != std::string_view::npos) {
        const std::size_t close = text.find('>', at);
        // A tag cut off before its '>' runs to the end of the text; the next search then starts at
        // text.size(), finds nothing and ends the loop.
        const std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
        const std::string_view tag = text.substr(at, end - at);
        auto value = helper::xml::xml_attribute(tag, "xmlUrl");
        if (!value) value = helper::xml::xml_attribute(tag, "xmlurl");
        if (value) {
            // Trimming comes before the comparison, so two addresses that differ only in
            // surrounding white space count as one.
            std::string address(helper::string::trim_white_space(*value));
            if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(std::move(address));
        }
        at = end;
    }
    return addresses;
}

}  // namespace tavrelo::core::podcast
