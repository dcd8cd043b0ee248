// The XML scanner against pugixml's parse of the same text, in the same run:
//   1. xml_find_elements for "item" over a generated 5 MiB DIDL-Lite page
//      (20,000 items) and a 2 MiB podcast feed (target: at most 0.5x the
//      parse);
//   2. xml_unescape of every item's title and xml_attribute of its "id"
//      (entity decoding included) against the parse (target: at most 1x);
//   3. xml_remove_elements of the items against one memcpy of the text
//      (target: at most 2x).
// Each figure is the best of several runs.
//
//   xml_scan_bench

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "helper/xml/xml.hpp"

namespace {

namespace xml = tavrelo::helper::xml;
using Clock = std::chrono::steady_clock;

// Keeps the shortest run, because interruptions by other work can only lengthen a run. The steady
// clock is not moved by changes to the system time. With zero runs the result is the starting 1e9.
double best_seconds(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Each title holds a named and a numeric entity, so unescaping has both kinds to decode. Each item
// also has one short desc element, the target of the removal measurement. Artists repeat after 97
// items and albums after 613.
std::string didl_page(std::size_t items) {
    std::string out = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
    for (std::size_t i = 0; i < items; ++i) {
        out += fmt::format(
            "<item id=\"64${0}\" parentID=\"64\" restricted=\"1\"><dc:title>Track {0} &amp; &#233;cho</dc:title>"
            "<upnp:artist role=\"Performer\">Artist {1}</upnp:artist><upnp:album>Album {2}</upnp:album>"
            "<res protocolInfo=\"http-get:*:audio/flac:*\">http://192.168.1.20:8200/M/{0}.flac</res>"
            "<upnp:class>object.item.audioItem.musicTrack</upnp:class><desc>p</desc></item>",
            i, i % 97, i % 613);
    }
    return out + "</DIDL-Lite>";
}

// The size is tested before each append, so the text passes the requested size by up to one item
// plus the closing tags. The CDATA sections hold markup that is not part of the element tree. The
// day is i % 9 + 1, from 1 to 9, so the literal 0 before it always gives two digits: item 8 gets
// 09 and item 9 gets 01.
std::string feed(std::size_t bytes) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
                      "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>Show</title>";
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += fmt::format(
            "<item><title>Episode {0}: news &amp; views</title><guid isPermaLink=\"false\">ep-{0}</guid>"
            "<pubDate>Mon, 0{1} Jan 2024 10:00:00 GMT</pubDate><description><![CDATA[<p>Notes for <b>{0}</b> "
            "with links &amp; more.</p>]]></description><enclosure url=\"https://cdn.example/ep{0}.mp3\" "
            "length=\"12345678\" type=\"audio/mpeg\"/><itunes:duration>01:02:03</itunes:duration></item>",
            i, i % 9 + 1);
    }
    return out + "</channel></rss>";
}

// Takes both times in seconds and prints milliseconds. Lower is better and equality passes: 4 ms
// against 10 ms gives 0.400, which meets a target of 0.50.
bool report(const char* what, double figure, double reference, double target) {
    const double ratio = figure / reference;
    std::printf("%-44s %9.3f ms  reference %9.3f ms  ratio %.3f  (target <= %.2f) %s\n", what, figure * 1e3,
                reference * 1e3, ratio, target, ratio <= target ? "ok" : "MISSED");
    return ratio <= target;
}

}  // namespace

int main() {
    const std::string page = didl_page(20'000);
    const std::string rss = feed(2u << 20);
    std::printf("DIDL-Lite page %.1f MiB, feed %.1f MiB\n", page.size() / 1048576.0, rss.size() / 1048576.0);
    // Combined with &=, which does not short-circuit, so every report still runs and prints after
    // an earlier miss.
    bool all = true;
    constexpr int kRuns = 7;

    // Each run builds and destroys its own document, so the reference includes allocating and
    // freeing the tree. load_buffer parses a private copy, leaving the text intact for the next
    // run and for the scanner.
    auto parse_seconds = [&](const std::string& text) {
        return best_seconds(kRuns, [&] {
            pugi::xml_document doc;
            doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
        });
    };
    const double page_parse = parse_seconds(page);
    const double feed_parse = parse_seconds(rss);

    // Set inside the timed work and checked after it, so the check costs no measured time.
    std::size_t found = 0;
    const double page_scan = best_seconds(kRuns, [&] { found = xml::xml_find_elements(page, "item").size(); });
    if (found != 20'000) std::printf("wrong count: %zu\n", found);
    all &= report("find_elements item, DIDL-Lite vs parse", page_scan, page_parse, 0.5);
    const double feed_scan = best_seconds(kRuns, [&] { found = xml::xml_find_elements(rss, "item").size(); });
    all &= report("find_elements item, feed vs parse", feed_scan, feed_parse, 0.5);

    // Slicing happens before the timer starts, so the next figure covers only the reads within the
    // items.
    const auto items = xml::xml_element_slices(page, "item");
    // Collects a value from the measurements below and is printed at the end, so the compiler
    // cannot discard their work as unused.
    std::size_t sink = 0;
    const double reads = best_seconds(kRuns, [&] {
        for (const auto& item : items) {
            // A missing id adds 0 instead of failing.
            sink += xml::xml_attribute(item.start_tag, "id").value_or("").size();
            // The offsets found here count from the start of item.inner, so the title must be cut
            // from that same text and not from page. An item without a match is skipped.
            const auto titles = xml::xml_find_elements(item.inner, "title");
            if (!titles.empty())
                sink += xml::xml_unescape(item.inner.substr(titles[0].content_start,
                                                            titles[0].content_end - titles[0].content_start))
                            .size();
        }
    });
    all &= report("unescape title + attribute id, vs parse", reads, page_parse, 1.0);

    // Allocated and filled before timing, so the reference is the bare copy without allocation or
    // first-touch page faults.
    std::string copy(page.size(), '\0');
    const double memcpy_seconds = best_seconds(kRuns, [&] {
        std::memcpy(copy.data(), page.data(), page.size());
        // Reading one copied byte makes the result of memcpy used.
        sink += static_cast<unsigned char>(copy[copy.size() / 2]);
    });
    // The page holds 20,000 desc elements of 14 bytes each, 280,000 bytes in all, spread evenly
    // over the text. The time includes creating and destroying the result.
    const double removal = best_seconds(kRuns, [&] { sink += xml::xml_remove_elements(page, "desc").size(); });
    all &= report("remove_elements desc vs one memcpy", removal, memcpy_seconds, 2.0);
    std::printf("(checksum %zu)\n", sink);
    // One missed target is enough for exit code 1, so a script can act on it.
    return all ? 0 : 1;
}
