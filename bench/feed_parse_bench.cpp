// The cost of reading a large podcast feed: `parse_rss_feed` on a generated
// 5,000-item feed (about 20 MB: long HTML descriptions, chapters, every
// form of duration) against python3-feedparser on the same file in the same
// run. Goals: at least 10 times faster, and a peak memory growth during the
// parse of at most 4 times the feed's size. It also times hostile feeds of
// 40 MiB (unclosed tags, an endless comment, deep nesting; goal: under 2 s).
//
// `feed_parse_bench --dump FILE` prints what the reader makes of FILE as
// JSON, for cross-checks by hand.

#include <boost/json.hpp>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "core/podcast/feed.hpp"
#include "core/podcast/fetch.hpp"
#include "proc_status.hpp"

namespace {

using namespace tavrelo::core::podcast;
using Clock = std::chrono::steady_clock;

// The fixed seed gives the same feed on each run of one build, so figures from different runs can
// be compared.
std::string generated_feed() {
    std::mt19937 rng(2024);
    std::string feed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
        "xmlns:podcast=\"https://podcastindex.org/namespace/1.0\" xmlns:psc=\"http://podlove.org/simple-chapters\">\n"
        "<channel>\n<title>Le grand banc d&apos;essai</title>\n<link>https://example.test/</link>\n"
        "<language>fr</language>\n<itunes:author>Radio</itunes:author>\n"
        "<itunes:image href=\"https://img.example.test/show.jpg\"/>\n"
        "<description><![CDATA[<p>Une &eacute;mission <b>longue</b>.</p>]]></description>\n";
    // Plain seconds, minutes and seconds, hours too, a fraction, zero-padded fields, and a text
    // that is no duration at all. The modulus 6 below must stay equal to the number of entries, or
    // some would be left out or the index would run past the end.
    const char* durations[] = {"3600", "62:03", "1:02:03", "45.6", "00:59:59", "abc"};
    // The HTML body shared by all items. It goes into a CDATA section, so its tags and entities
    // reach the reader as plain text and not as XML markup.
    std::string paragraph;
    for (int i = 0; i < 20; ++i)
        paragraph += "<p>Dans cet &eacute;pisode, nous parlons de <a href=\"https://example.test/x\">liens</a>, "
                     "de <b>musique</b> et de l&rsquo;histoire du son&nbsp;: tout y passe.</p>\n";
    for (int i = 0; i < 5000; ++i) {
        const std::string n = std::to_string(i);
        // The description is escaped twice: once the XML layer is decoded,
        // "r&amp;eacute;sum&amp;eacute;" still holds the HTML entities "r&eacute;sum&eacute;".
        // Each item thus carries both ways of embedding HTML, CDATA and escaped text, along with
        // two kinds of chapters, a link to a file and an inline list.
        feed += "<item>\n<title>&#201;pisode " + n + " : le son</title>\n<guid isPermaLink=\"false\">guid-" + n +
                "</guid>\n<pubDate>Mon, 01 Jan 2024 10:00:00 +0100</pubDate>\n<itunes:duration>" +
                durations[rng() % 6] + "</itunes:duration>\n<itunes:episode>" + n +
                "</itunes:episode>\n<enclosure url=\"https://cdn.example.test/e" + n +
                ".mp3?src=rss\" type=\"audio/mpeg\" length=\"" + std::to_string(rng()) +
                "\"/>\n<content:encoded><![CDATA[" + paragraph + "]]></content:encoded>\n<description>" +
                "&lt;p&gt;Le r&amp;eacute;sum&amp;eacute; " + n + "&lt;/p&gt;</description>\n" +
                "<podcast:chapters url=\"https://cdn.example.test/c" + n + ".json\" type=\"application/json+chapters\"/>\n"
                "<psc:chapters version=\"1.2\"><psc:chapter start=\"00:00:00\" title=\"Intro\"/>"
                "<psc:chapter start=\"00:10:00\" title=\"Suite\"/></psc:chapters>\n</item>\n";
    }
    feed += "</channel>\n</rss>\n";
    return feed;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The smallest of the runs, as the one least disturbed by other load. The clock is read after the
// try block, so destroying the parsed feed is part of the time. A feed refused with PodcastError
// is timed like any other, which lets the hostile inputs go through the same function.
double best_parse_seconds(const std::string& text, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        try {
            const auto feed = parse_rss_feed(text);
            // The volatile store uses the result, so the parse can't be optimised away.
            volatile std::size_t episodes = feed.episodes.size();
            (void)episodes;
        } catch (const PodcastError&) {
        }
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The peak growth of the resident set while one parse runs, in bytes; the
// parse runs in a child so that earlier allocations do not hide it.
long peak_growth_bytes(const std::string& text) {
    // The child sends its figure back through this pipe. A failure to create the pipe or to fork,
    // or a child that ends before writing, gives -1.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        // Freed heap of the generator would otherwise be reused unseen.
        malloc_trim(0);
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak
        // The reset above has just brought the peak down to the current resident size, so the
        // later VmHWM minus this VmRSS is the growth of the parse alone. The feed text itself is
        // already resident and doesn't count.
        const long before = tavrelo::bench::status_kib("VmRSS:");
        auto feed = parse_rss_feed(text);
        const long growth = (tavrelo::bench::status_kib("VmHWM:") - before) * 1024;
        if (write(pipe_fds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
        // _exit leaves out the exit handlers and stream flushing that belong to the parent.
        _exit(feed.episodes.empty() ? 1 : 0);
    }
    // The parent must drop its own write end before reading. Otherwise a child that died without
    // writing would leave the pipe open and the read would block for good; now it returns 0 bytes
    // and the result is -1.
    close(pipe_fds[1]);
    long growth = -1;
    if (read(pipe_fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    return growth;
}

// Python takes the time itself, around the parse call alone: starting the interpreter, importing
// the module and reading the file stay out of the figure. The result is in seconds, or -1 if the
// command can't be started or prints nothing.
double feedparser_seconds(const std::filesystem::path& file) {
    const std::string command =
        "/usr/bin/python3 -c 'import sys, time, feedparser\n"
        "data = open(sys.argv[1], \"rb\").read()\nt = time.perf_counter()\nfeedparser.parse(data)\n"
        "print(time.perf_counter() - t)' " +
        file.string();
    FILE* out = popen(command.c_str(), "r");
    if (!out) return -1;
    char buffer[64] = {};
    const bool read_ok = std::fgets(buffer, sizeof buffer, out) != nullptr;
    pclose(out);
    return read_ok ? std::atof(buffer) : -1;
}

// Takes anything that tests as a bool and can be dereferenced. An empty value becomes JSON null,
// so its key stays in the dump and a missing field is visible.
boost::json::value optional_json(const auto& value) {
    if (!value) return nullptr;
    return boost::json::value_from(*value);
}

// Returns the exit status for main: 0 with the JSON on standard output, or 1 with the parser's
// message on standard error, so that the output holds nothing but JSON.
int dump(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    try {
        // The raw bytes go through the fetch module's text conversion before they reach the
        // parser.
        const ParsedFeed feed = parse_rss_feed(fetch_text_lossy(bytes.str()));
        boost::json::array episodes;
        for (const auto& e : feed.episodes) {
            boost::json::array chapters;
            for (const auto& c : e.chapters) chapters.push_back({{"start", c.start}, {"title", c.title}});
            // Boost.JSON turns a braced list into an object when each element is a pair that
            // starts with a string. An element of another shape would make the whole list an
            // array.
            episodes.push_back({{"guid", e.guid},
                                {"title", e.title},
                                {"description", optional_json(e.description)},
                                {"summary", optional_json(e.summary)},
                                {"published_at", optional_json(format_sql_timestamp(e.published_at))},
                                {"duration", optional_json(e.duration)},
                                {"audio_url", e.audio_url},
                                {"audio_type", optional_json(e.audio_type)},
                                {"audio_size", optional_json(e.audio_size)},
                                {"image_url", optional_json(e.image_url)},
                                {"season", optional_json(e.season)},
                                {"episode", optional_json(e.episode)},
                                {"chapters_url", optional_json(e.chapters_url)},
                                {"chapters", chapters}});
        }
        std::cout << boost::json::serialize(boost::json::object{{"title", feed.title},
                                                                {"author", optional_json(feed.author)},
                                                                {"description", optional_json(feed.description)},
                                                                {"image_url", optional_json(feed.image_url)},
                                                                {"link", optional_json(feed.link)},
                                                                {"language", optional_json(feed.language)},
                                                                {"episodes", episodes}})
                  << "\n";
        return 0;
    } catch (const PodcastError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Any other arguments are ignored and the benchmark runs.
    if (argc == 3 && std::string(argv[1]) == "--dump") return dump(argv[2]);

    const std::string feed = generated_feed();
    const auto file = std::filesystem::temp_directory_path() / ("feed_parse_bench_" + std::to_string(getpid()) + ".xml");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(file, std::ios::binary) << feed;

    const double ours = best_parse_seconds(feed, 5);
    const double theirs = feedparser_seconds(file);
    std::filesystem::remove(file);
    const long growth = peak_growth_bytes(feed);
    // This extra parse supplies the episode count and lies outside the measured times.
    std::printf("feed: %.1f MB, %zu episodes\n", feed.size() / 1e6, parse_rss_feed(feed).episodes.size());
    std::printf("parse_rss_feed %.3f s, feedparser %.3f s: %.1fx faster (goal: at least 10x)\n", ours, theirs,
                theirs / ours);
    std::printf("peak growth %.1f MB, feed %.1f MB: %.2fx the feed (goal: at most 4x)\n", growth / 1e6,
                feed.size() / 1e6, static_cast<double>(growth) / static_cast<double>(feed.size()));

    // 41,943,040 bytes, the size at which the loops below stop adding.
    constexpr std::size_t kHostile = 40u << 20;
    // The item is left open, so what is appended to this head lands inside an item.
    const std::string head = "<rss><channel><title>t</title><item><enclosure url='https://a/b'/>";
    std::string unclosed = head, comment = head + "<!--", nested = "<rss><channel><title>t</title>";
    while (unclosed.size() < kHostile) unclosed += "<title><a x='1'>";
    // The repeated unit has 16 bytes and opens two elements, so about 2.6 million units leave some
    // 5 million tags unclosed before these end tags.
    unclosed += "</item></channel></rss>";
    while (comment.size() < kHostile) comment += "<item><title>-- -> ";
    // The filler holds "-- -> " with a blank between the dashes and the arrow, so "-->" occurs
    // nowhere and the comment runs to the end of the text, past these tags.
    comment += "</item></channel></rss>";
    // Counting depth twice reserves room for the end tags. They have 7 bytes against 6, so the
    // text ends somewhat above the limit: 3,495,251 levels, about 43.3 MiB.
    std::string depth;
    while (nested.size() + 2 * depth.size() < kHostile) depth += "<item>";
    nested += depth;
    // Each opening tag has 6 bytes, so the division gives the number of levels and each one is
    // closed.
    for (std::size_t i = 0; i < depth.size() / 6; ++i) nested += "</item>";
    nested += "</channel></rss>";
    // Pointers keep these large strings from being copied into the list.
    for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"100,000s of unclosed tags", &unclosed},
                                     {"an endless comment", &comment},
                                     {"deep nesting", &nested}}) {
        // One run is enough against a limit of whole seconds.
        const double s = best_parse_seconds(*text, 1);
        std::printf("hostile feed, %s (%.0f MiB): %.3f s (goal: under 2 s)\n", name, text->size() / 1048576.0, s);
    }
    return 0;
}
