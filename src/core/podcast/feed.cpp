/*
 * Turns the text of an RSS feed into a ParsedFeed with its episodes, working on slices of the text
 * instead of a tree. parse_rss_feed takes the first channel, cuts the items and the plain image
 * block out of it, then reads the channel's own fields from what is left. Each item goes through
 * parse_rss_item, which shares one set of guids across the feed and gives none for an item to be
 * skipped. FeedChildren scans a text once for several names, and first_child_text picks one
 * element among those found. The slices are views, so the text they were cut from must outlive
 * them.
 */
#include "core/podcast/feed.hpp"

#include "core/podcast/chapters.hpp"
#include "helper/string/percent.hpp"
#include "helper/string/replace.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/white_space.hpp"
#include "helper/time/internet_time.hpp"
#include "helper/xml/xml.hpp"
#include "helper/string/ascii.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <unordered_set>

namespace tavrelo::core::podcast {
namespace {

using helper::string::trim_white_space;
using helper::xml::xml_attribute;
using helper::xml::xml_element_slices;
using helper::xml::xml_tag_prefix;
using helper::xml::xml_unescape;
using helper::xml::XmlElementSlice;

constexpr std::size_t kSummaryCharacters = 280;

constexpr bool is_feed_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a start tag is written with `prefix`, or with none when `prefix`
// is none.
bool written_with_prefix(std::string_view tag, std::optional<std::string_view> prefix) {
    // With a prefix of none only an unprefixed tag matches, so a search for a plain "title" passes
    // over "itunes:title". The prefix is compared exactly, upper and lower case included.
    const auto written = xml_tag_prefix(tag);
    if (!prefix) return !written;
    return written && *written == *prefix;
}

// The elements of several names of one text, found in one scan of it: a
// feed's item or channel is looked at for a dozen names, and a hostile one
// of 40 MiB of tags would otherwise be scanned a dozen times.
class FeedChildren {
public:
    // The slices point into `text`, so the caller keeps it alive as long as this object. A
    // temporary string passed here would leave them dangling.
    FeedChildren(std::string_view text, std::initializer_list<std::string_view> names)
        : names_(names), slices_(helper::xml::xml_element_slices_of(text, names_)) {}

    // The elements of `name`, which must be one of the names scanned for.
    const std::vector<XmlElementSlice>& of(std::string_view name) const {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return slices_[i];
        // Reached only when a caller asks for a name it did not list in the constructor, which is
        // a programming mistake and not a property of the feed. A new field in parse_rss_item or
        // parse_rss_feed therefore needs its name added to the list there too.
        throw std::logic_error("élément non cherché");
    }

private:
    // Must stay declared before slices_, because members are initialised in declaration order and
    // slices_ is built from names_. Both have the same order: slices_[i] holds the elements called
    // names_[i].
    std::vector<std::string_view> names_;
    std::vector<std::vector<XmlElementSlice>> slices_;
};

// The text of the first of `slices` written with `prefix` (or none) whose
// inner text is not blank: unescaped and trimmed; none when there is no
// such element or its text is blank once unescaped.
std::optional<std::string> first_child_text(const std::vector<XmlElementSlice>& slices,
                                            std::optional<std::string_view> prefix = std::nullopt) {
    for (const XmlElementSlice& slice : slices) {
        if (!written_with_prefix(slice.start_tag, prefix)) continue;
        // A blank element does not end the search, so an empty first title lets a later one be
        // used. An element that turns blank only after unescaping does end it, with none.
        if (trim_white_space(slice.inner).empty()) continue;
        // The unescaped text is a temporary that lives until the end of this statement, so the
        // trimmed view of it is copied into `value` at once.
        std::string value(trim_white_space(xml_unescape(slice.inner)));
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// Scans `text` on each call, which suits a single lookup in a small text such as an image block.
// For several names of one text the FeedChildren overload reuses one scan.
std::optional<std::string> xml_child_text(std::string_view text, std::string_view local_name,
                                          std::optional<std::string_view> prefix = std::nullopt) {
    return first_child_text(xml_element_slices(text, local_name), prefix);
}

std::optional<std::string> xml_child_text(const FeedChildren& children, std::string_view local_name,
                                          std::optional<std::string_view> prefix = std::nullopt) {
    return first_child_text(children.of(local_name), prefix);
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view trimmed = trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The "href" of the first itunes:image among `images` that has one, trimmed.
std::optional<std::string> itunes_image_href(const std::vector<XmlElementSlice>& images) {
    for (const XmlElementSlice& slice : images) {
        const std::string_view tag = slice.start_tag;
        if (!written_with_prefix(tag, "itunes")) continue;
        auto href = xml_attribute(tag, "href");
        // An image without "href" is passed over, but one whose "href" is blank ends the search
        // with none.
        if (!href) continue;
        return trimmed_or_none(href);
    }
    return std::nullopt;
}

// `text` without the given elements (slices of it, in document order).
std::string cut_elements(std::string_view text, const std::vector<std::string_view>& cuts) {
    // Copies the stretches between the cuts. With the text "abXXcdYYe" and the cuts "XX" and "YY"
    // it appends "ab", "cd" and finally "e". The pointer arithmetic holds only if every cut is a
    // view into `text` itself, in order and without overlap; an equal string stored elsewhere
    // would not do.
    std::string out;
    out.reserve(text.size());
    const char* at = text.data();
    for (std::string_view cut : cuts) {
        out.append(at, cut.data());
        at = cut.data() + cut.size();
    }
    out.append(at, text.data() + text.size());
    return out;
}

bool has_web_scheme(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

// The last path segment of an address (its query and fragment dropped),
// percent-decoded when that gives UTF-8.
std::string title_from_address(std::string_view url) {
    // When there is no "?" or "#" the search gives npos and substr keeps the whole address.
    // "/x/My%20Show.mp3?t=1" is first cut to "/x/My%20Show.mp3" and then yields "My Show.mp3".
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string decoded = helper::string::percent_decode(segment);
    if (!helper::string::is_valid_utf8(decoded)) return std::string(segment);
    return decoded;
}

// `tag` is a view into the item's text, kept so that parse_rss_item can read the type and length
// from the same element; `url` is an owned, trimmed copy.
struct AudioElement {
    std::string_view tag;
    std::string url;
};

// The item's enclosure with an address, else its first media:content with
// an address and an audio type (or none).
std::optional<AudioElement> find_audio_element(const FeedChildren& item) {
    // The type is not looked at here. A video enclosure is still returned, and parse_rss_item then
    // drops the item without trying its media:content.
    for (const XmlElementSlice& slice : item.of("enclosure")) {
        const std::string_view tag = slice.start_tag;
        if (auto url = trimmed_or_none(xml_attribute(tag, "url"))) return AudioElement{tag, std::move(*url)};
    }
    for (const XmlElementSlice& slice : item.of("content")) {
        const std::string_view tag = slice.start_tag;
        if (!written_with_prefix(tag, "media")) continue;
        // A media:content without a type is accepted, while one that states another kind, such as
        // "image/jpeg", is passed over.
        if (auto type = xml_attribute(tag, "type"); type && !type->starts_with("audio/")) continue;
        if (auto url = trimmed_or_none(xml_attribute(tag, "url"))) return AudioElement{tag, std::move(*url)};
    }
    return std::nullopt;
}

bool is_video_address(std::string_view url) {
    // Query and fragment go first so that the extension is at the end, and lowering the case lets
    // "/a.MOV?x=1" match ".mov".
    const std::string path = helper::string::ascii_lower(url.substr(0, url.find_first_of("?#")));
    for (std::string_view ext : {".m4v", ".mov", ".mkv", ".webm"})
        if (path.ends_with(ext)) return true;
    return false;
}

std::optional<std::string> summary_of(const std::optional<std::string>& source) {
    if (!source) return std::nullopt;
    std::string text = html_to_text(*source);
    if (text.empty()) return std::nullopt;
    // The cut is a byte offset that falls between characters, so resize never splits a UTF-8
    // sequence. A text of exactly 280 characters stays whole; one of 281 keeps 280 and gains the
    // ellipsis.
    const std::size_t cut = helper::string::prefix_size_of_characters(text, kSummaryCharacters);
    if (cut < text.size()) {
        text.resize(cut);
        text += "…";
    }
    return text;
}

// Gives none for an item without an audio address, for a video and for a guid already seen in this
// feed. Everything else that is missing or unreadable just leaves its field empty.
std::optional<ParsedEpisode> parse_rss_item(std::string_view text, std::unordered_set<std::string>& seen_guids) {
    const FeedChildren item(text, {"enclosure", "content", "title", "encoded", "description", "summary", "subtitle",
                                   "guid", "pubDate", "duration", "image", "season", "episode", "chapters",
                                   "chapter"});
    auto audio = find_audio_element(item);
    if (!audio) return std::nullopt;
    ParsedEpisode episode;
    episode.audio_type = xml_attribute(audio->tag, "type");
    // An empty type counts as absent, so the fields of the episode never hold an empty string for
    // it.
    if (episode.audio_type && episode.audio_type->empty()) episode.audio_type.reset();
    if (episode.audio_type && episode.audio_type->starts_with("video/")) return std::nullopt;
    if (is_video_address(audio->url)) return std::nullopt;
    // Only the address is moved out of `audio`; its tag is still needed below for the length.
    episode.audio_url = std::move(audio->url);

    // The plain title comes before itunes:title, and a title under another prefix is ignored.
    // Without either, the file name in the audio address stands in.
    auto title = xml_child_text(item, "title");
    if (!title) title = xml_child_text(item, "title", "itunes");
    episode.title = title ? html_to_text(*title) : title_from_address(episode.audio_url);

    // The fullest source comes first: content:encoded, then description, then itunes:summary. The
    // description keeps its markup, while the summary made from it is plain text. The subtitle
    // feeds the summary only when no description was found, and is not stored as one.
    episode.description = xml_child_text(item, "encoded", "content");
    if (!episode.description) episode.description = xml_child_text(item, "description");
    if (!episode.description) episode.description = xml_child_text(item, "summary", "itunes");
    episode.summary = summary_of(episode.description ? episode.description : xml_child_text(item, "subtitle", "itunes"));

    auto guid = xml_child_text(item, "guid");
    episode.guid = guid ? std::move(*guid) : episode.audio_url;
    if (auto date = xml_child_text(item, "pubDate")) episode.published_at = parse_feed_date(*date);
    if (auto duration = xml_child_text(item, "duration", "itunes")) episode.duration = parse_feed_duration(*duration);
    if (auto length = xml_attribute(audio->tag, "length")) {
        // parse_feed_integer does not trim, so an attribute is trimmed here; the element texts
        // below come already trimmed. A length of 0 or less is left out instead of being stored as
        // a size.
        auto size = parse_feed_integer(trim_white_space(*length));
        if (size && *size > 0) episode.audio_size = size;
    }
    episode.image_url = itunes_image_href(item.of("image"));
    if (auto season = xml_child_text(item, "season", "itunes")) episode.season = parse_feed_integer(*season);
    if (auto number = xml_child_text(item, "episode", "itunes")) episode.episode = parse_feed_integer(*number);
    for (const XmlElementSlice& slice : item.of("chapters")) {
        const std::string_view tag = slice.start_tag;
        if (!written_with_prefix(tag, "podcast")) continue;
        auto url = xml_attribute(tag, "url");
        if (!url) continue;
        std::string_view trimmed = trim_white_space(*url);
        // The first podcast:chapters that has a "url" settles the matter: if its scheme is not
        // http or https the field stays empty and later elements are not tried.
        if (has_web_scheme(trimmed)) episode.chapters_url = std::string(trimmed);
        break;
    }

    episode.chapters = normalize_chapters(parse_psc_chapters(item.of("chapter")));

    // Comes last so that an item dropped above, for want of audio or for being a video, does not
    // claim its guid. Among the items that remain, the first with a given guid wins.
    if (!seen_guids.insert(episode.guid).second) return std::nullopt;
    return episode;
}

struct NamedEntity {
    std::string_view entity;
    std::string_view text;
};

// The named HTML entities that survive XML unescaping in descriptions.
constexpr std::array<NamedEntity, 33> kHtmlEntities{{
    {"&nbsp;", " "},      {"&eacute;", "é"},  {"&egrave;", "è"}, {"&ecirc;", "ê"},  {"&euml;", "ë"},
    {"&agrave;", "à"},    {"&acirc;", "â"},   {"&ccedil;", "ç"}, {"&icirc;", "î"},  {"&iuml;", "ï"},
    {"&ocirc;", "ô"},     {"&ouml;", "ö"},    {"&ucirc;", "û"},  {"&ugrave;", "ù"}, {"&uuml;", "ü"},
    {"&Eacute;", "É"},    {"&Agrave;", "À"},  {"&Ccedil;", "Ç"}, {"&oelig;", "œ"},  {"&szlig;", "ß"},
    {"&ntilde;", "ñ"},    {"&rsquo;", "’"},   {"&lsquo;", "‘"},  {"&ldquo;", "“"},  {"&rdquo;", "”"},
    {"&laquo;", "«"},     {"&raquo;", "»"},   {"&hellip;", "…"}, {"&ndash;", "–"},  {"&mdash;", "—"},
    {"&euro;", "€"},      {"&copy;", "©"},    {"&deg;", "°"},
}};

// Takes the text between the brackets, so "p", "/p", "br/" and "P class=x" all count. Opening and
// closing tags are treated alike, as the surplus spaces collapse later.
bool is_block_tag(std::string_view tag) {
    std::size_t i = 0;
    while (i < tag.size() && tag[i] == '/') ++i;
    std::size_t j = i;
    while (j < tag.size() && !is_feed_space(tag[j]) && tag[j] != '/') ++j;
    // The longest name in the list, "blockquote", has 10 letters, so a longer one cannot match and
    // is not copied just to lower its case.
    if (j - i > 10) return false;
    const std::string name = helper::string::ascii_lower(tag.substr(i, j - i));
    static constexpr std::array<std::string_view, 15> kBlocks{"p",  "br", "li", "ul", "ol", "tr", "td",  "h1",
                                                             "h2", "h3", "h4", "h5", "h6", "div", "blockquote"};
    for (std::string_view block : kBlocks)
        if (name == block) return true;
    return false;
}

// The name of an element whose content is never text (script, style) when
// `tag` (between its brackets) opens one.
std::string_view feed_hidden_element(std::string_view tag) {
    // A closing or self-closing tag has no content to skip. Treating "script/" as an opening would
    // swallow the text up to the next closing script tag.
    if (tag.empty() || tag.front() == '/' || tag.back() == '/') return {};
    std::size_t end = 0;
    while (end < tag.size() && !is_feed_space(tag[end])) ++end;
    if (end > 6) return {};
    const std::string name = helper::string::ascii_lower(tag.substr(0, end));
    // Returns the literal and not `name`, whose characters vanish when the function returns.
    for (std::string_view hidden : {std::string_view("script"), std::string_view("style")})
        if (name == hidden) return hidden;
    return {};
}

// Just past the tag that closes element `name` ("</name…>"), searched from
// `from`; the end of the text when it never closes.
std::size_t feed_past_closing_tag(std::string_view html, std::size_t from, std::string_view name) {
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        // `name` must be in lower case, since only the text is lowered. Just its length is
        // compared, so "</SCRIPT >" matches; a "</" of some other element moves the search on.
        if (helper::string::ascii_lower(html.substr(at + 2, name.size())) != name) continue;
        const std::size_t close = html.find('>', at);
        return close == std::string_view::npos ? html.size() : close + 1;
    }
    return html.size();
}

}  // namespace

// Drops the tags first, then decodes entities, then collapses white space. "<p>A &amp;
// B</p><p>C</p>" first becomes " A &amp; B  C " and ends as "A & B C".
std::string html_to_text(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t open = html.find('<', i);
        if (open == std::string_view::npos) {
            out.append(html.substr(i));
            break;
        }
        out.append(html.substr(i, open - i));
        const std::size_t close = html.find('>', open + 1);
        // A tag still open at the end goes with what it gathered.
        if (close == std::string_view::npos) break;
        const std::string_view tag = html.substr(open + 1, close - open - 1);
        // A script's or a style sheet's content is code, not words of the description.
        if (const std::string_view hidden = feed_hidden_element(tag); !hidden.empty()) {
            i = feed_past_closing_tag(html, close + 1, hidden);
            continue;
        }
        if (is_block_tag(tag)) out += ' ';
        i = close + 1;
    }
    // Decoding must follow the removal of tags: "&lt;b&gt;" then remains in the text as a literal
    // "<b>", where the reverse order would delete it as a tag.
    std::string text = xml_unescape(out);
    // The named entities come after the XML ones, so a doubly escaped "&amp;eacute;" becomes
    // "&eacute;" and then "é". Without any "&" left the 33 passes over the text are spared.
    if (text.find('&') != std::string::npos) {
        for (const NamedEntity& e : kHtmlEntities) text = helper::string::replace_all(std::move(text), e.entity, e.text);
    }
    return helper::string::collapse_white_space(text);
}

std::optional<std::chrono::sys_seconds> parse_feed_date(std::string_view text) {
    text = trim_white_space(text);
    if (auto time = helper::time::parse_rfc2822(text)) return time;
    if (auto time = helper::time::parse_rfc3339(text)) return time;
    const std::size_t comma = text.find(',');
    // Dropping everything up to the first comma removes a day name that the RFC 2822 reader may
    // not know, such as "mer.".
    if (comma != std::string_view::npos) return helper::time::parse_rfc2822(trim_white_space(text.substr(comma + 1)));
    return std::nullopt;
}

std::optional<std::int64_t> parse_feed_duration(std::string_view text) {
    text = trim_white_space(text);
    double total = 0;
    while (true) {
        const std::size_t colon = text.find(':');
        const std::string_view part = trim_white_space(text.substr(0, colon));
        double value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() || value < 0) return std::nullopt;
        // Each further part shifts the earlier ones up by 60: "1:02:03" goes 1, 62, 3723. Parts
        // are not limited to 59, so "90:00" gives 5400, and a single number is plain seconds. One
        // empty or unreadable part, as in "1::2", rejects the whole text.
        total = total * 60 + value;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    // from_chars also reads "nan" and "inf". Writing the range as a negated condition rejects a
    // NaN total too, because every comparison with it is false. The upper bound also keeps the
    // rounding within 64 bits.
    if (!(total > 0 && total < 172800)) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(total));
}

std::optional<std::int64_t> parse_feed_integer(std::string_view text) {
    bool negative = false;
    // from_chars does not accept a "+", so the sign is taken off here. Only one is removed: "+-5"
    // leaves "-5", which the digit check refuses.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Read with its sign so that the most negative value fits.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number outside 64 bits makes from_chars report an error and gives none, not a clamped
    // value.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

ParsedFeed parse_rss_feed(std::string_view text) {
    const auto channels = xml_element_slices(text, "channel");
    if (channels.empty()) throw PodcastError(std::string(kNotAnRssFeed));
    // Only the first channel is read. The views below point into `text`, which the caller keeps
    // alive through the call.
    const std::string_view channel = channels.front().inner;
    const auto items = xml_element_slices(channel, "item");

    std::vector<std::string_view> item_elements;
    item_elements.reserve(items.size());
    for (const XmlElementSlice& item : items) item_elements.push_back(item.element);
    // With the items left in, a search for the channel's title or description could return that of
    // an episode.
    const std::string without_items = cut_elements(channel, item_elements);
    const auto images = xml_element_slices(without_items, "image");

    // The RSS image block has "title" and "link" children of its own.
    std::vector<std::string_view> image_blocks;
    // Only unprefixed images with content are cut out. The full list stays in `images`, whose
    // slices point into without_items and are used again further down for the artwork.
    for (const XmlElementSlice& image : images)
        if (!xml_tag_prefix(image.start_tag) && !image.inner.empty()) image_blocks.push_back(image.element);
    const std::string prepared_text = cut_elements(without_items, image_blocks);
    const FeedChildren prepared(prepared_text, {"title", "author", "description", "summary", "link", "language"});

    ParsedFeed feed;
    auto title = xml_child_text(prepared, "title");
    // Checked before any item is read, so a feed without a title fails early. A channel without
    // usable items is no error and gives an empty episode list.
    if (!title) throw PodcastError(std::string(kFeedWithoutTitle));
    feed.title = html_to_text(*title);

    // One set for the whole feed, filled by parse_rss_item as it accepts episodes, which keep the
    // order of the document.
    std::unordered_set<std::string> seen_guids;
    feed.episodes.reserve(items.size());
    for (const XmlElementSlice& item : items)
        if (auto episode = parse_rss_item(item.inner, seen_guids)) feed.episodes.push_back(std::move(*episode));

    auto author = xml_child_text(prepared, "author", "itunes");
    if (!author) author = xml_child_text(prepared, "author");
    if (author) feed.author = html_to_text(*author);
    feed.description = xml_child_text(prepared, "description");
    if (!feed.description) feed.description = xml_child_text(prepared, "summary", "itunes");

    feed.image_url = itunes_image_href(images);
    if (!feed.image_url) {
        for (const XmlElementSlice& image : images) {
            if (xml_tag_prefix(image.start_tag)) continue;
            // Reads from the image slice and not from `prepared`, from which the block was
            // removed. Only the first unprefixed image is tried, even when it has no "url".
            feed.image_url = xml_child_text(image.inner, "url");
            break;
        }
    }
    if (auto link = xml_child_text(prepared, "link"); link && has_web_scheme(helper::string::ascii_lower(*link)))
        feed.link = link;
    feed.language = xml_child_text(prepared, "language");
    return feed;
}

}  // namespace tavrelo::core::podcast
