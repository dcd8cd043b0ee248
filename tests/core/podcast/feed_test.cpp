/*
 * Checks the feed readers from the smallest up: durations, integers, dates and HTML text, then
 * whole feeds through parse_rss_feed. Most tests walk a table of inputs and expected results and
 * print the input, so that a failing row can be found. Fixture files pass through fetch_text_lossy
 * first, because the parser takes text and not raw bytes. Two tests run Python readers as child
 * processes and match their output line by line, which relies on both sides keeping the same
 * order.
 */
#include "core/podcast/feed.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/podcast/fetch.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::podcast {
namespace {

using namespace std::chrono;

std::filesystem::path fixture(std::string_view name) {
    return test::source_dir() / "tests/fixtures/podcast/feeds" / name;
}

// Decoding comes first: the Latin-1 and BOM fixtures depend on it to reach the parser as plain
// UTF-8 text.
ParsedFeed parse_fixture(std::string_view name) { return parse_rss_feed(fetch_text_lossy(test::file_text(fixture(name)))); }

// A feed around the given channel children and items.
std::string feed_of(std::string_view channel) {
    // The namespace addresses are dummies, and the podcast prefix used by some tests is not
    // declared at all: elements are recognised by the prefix as written. The channel text goes in
    // unescaped, so callers can pass broken markup.
    return "<?xml version=\"1.0\"?><rss xmlns:itunes=\"x\" xmlns:media=\"y\"><channel>" + std::string(channel) +
           "</channel></rss>";
}

std::string item_of(std::string_view inner) { return "<item>" + std::string(inner) + "</item>"; }

// Returns a reference into the feed, or to a static empty episode when there is none, so a wrong
// count is reported without reading past the end. With a temporary feed the result must be used or
// copied within the same expression.
const ParsedEpisode& only_episode(const ParsedFeed& feed) {
    EXPECT_EQ(feed.episodes.size(), 1u);
    static const ParsedEpisode none;
    return feed.episodes.empty() ? none : feed.episodes.front();
}

// Writes a missing time as "none", so the date tables can list refused inputs beside the accepted
// ones.
std::string sql_time(const std::optional<sys_seconds>& time) { return format_sql_timestamp(time).value_or("none"); }

TEST(FeedDuration, ReadsEveryFormAndRefusesTheRest) {
    // Parts count in sixties from the right: "62:03" is 62 * 60 + 3 = 3723, and extra leading
    // zeros do no harm. Fractions round to the nearest second, with 12.5 going up to 13. Zero is
    // refused, and so is 48:00:00 (172800 s), while one second less is accepted. "nan" and "inf"
    // are listed because common number parsers read them as floating-point values.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"3600", 3600},        {"62:03", 3723},      {"1:02:03", 3723},     {" 1 : 02 : 03 ", 3723},
        {"45.6", 46},          {"12.5", 13},         {"0:00", std::nullopt}, {"48:00:00", std::nullopt},
        {"47:59:59", 172799},  {"-5", std::nullopt}, {"1:-5", std::nullopt}, {"1::03", std::nullopt},
        {"", std::nullopt},    {"abc", std::nullopt}, {"10 min", std::nullopt}, {"0:0:0:10", 10},
        {"nan", std::nullopt}, {"inf", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_feed_duration(text), expected) << text;
}

TEST(FeedInteger, SignAndDigitsWithinSixtyFourBits) {
    // One sign at most, then digits to the end of the text. A value outside the 64-bit range is
    // refused and not clamped. The smallest value needs its own row because its magnitude is one
    // more than INT64_MAX, so reading the digits first and negating afterwards would overflow.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"7", 7},
        {"+7", 7},
        {"-3", -3},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"+", std::nullopt},
        {"1 2", std::nullopt},
        {"1.0", std::nullopt},
        {"12MB", std::nullopt},
        {"", std::nullopt},
        {"+-1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_feed_integer(text), expected) << text;
}

TEST(FeedDate, ReadsMailDatesTimestampsAndForeignDayNames) {
    // Results are in UTC, so the offset is subtracted: 23:30 at -0130 becomes 01:00 on the next
    // day. The day name has no influence, missing seconds count as zero and fractions of a second
    // are dropped. Impossible days such as 31 February are refused instead of rolling into the
    // next month, and a date without a time is refused too.
    const std::pair<const char*, const char*> cases[] = {
        {"Mon, 01 Jan 2024 10:00:00 +0100", "2024-01-01 09:00:00"},
        {"Lun, 01 Jan 2024 10:00:00 +0100", "2024-01-01 09:00:00"},
        {"Sun, 01 Jan 2024 10:00:00 GMT", "2024-01-01 10:00:00"},  // day name wrong for the date
        {"1 Jan 2024 10:00 -0000", "2024-01-01 10:00:00"},
        {"  Tue, 05 Mar 2024 08:00:00 PST ", "2024-03-05 16:00:00"},
        {"Fri, 29 Dec 2023 23:30:00 -0130", "2023-12-30 01:00:00"},
        {"2024-02-29T23:30:00-02:00", "2024-03-01 01:30:00"},
        {"2024-02-29 23:30:00.75Z", "2024-02-29 23:30:00"},
        {"2024-02-29t23:30:00z", "2024-02-29 23:30:00"},
        {"2023-02-29T10:00:00Z", "none"},
        {"31 Feb 2024 10:00:00 +0000", "none"},
        {"Mon, 01 Jan 2024 25:00:00 +0000", "none"},
        {"not a date", "none"},
        {"Mon, 01 Jan 2024", "none"},
        {"", "none"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(sql_time(parse_feed_date(text)), expected) << text;
}

// Python's e-mail date reader agrees with ours on the mail dates both read.
TEST(FeedDate, AgreesWithPythonsMailDateReader) {
    // Holds only forms that Python accepts, among them a two-digit year, zone names and a
    // 45-minute offset. A date it could not read would raise there and end the script with a
    // non-zero exit code.
    const std::vector<std::string> dates = {
        "Mon, 01 Jan 2024 10:00:00 +0100", "Wed, 31 Dec 1997 23:59:59 -0800", "1 Jan 2024 10:00 -0000",
        "Tue, 05 Mar 2024 08:00:00 PST",   "Thu, 07 Nov 2019 06:05:04 EDT",   "Sat, 29 Feb 2020 12:00:00 +1345",
        "Fri, 1 Mar 24 00:00:00 GMT",      "Mon, 10 Jun 1985 13:14:15 UT",
    };
    std::string input;
    for (const auto& d : dates) input += d + "\n";
    // The script converts to UTC and prints in the layout of sql_time, so the two sides compare as
    // plain strings.
    const auto python = test::run_process(
        {"/usr/bin/python3", "-c",
         "import sys, email.utils, datetime\n"
         "for line in sys.stdin.read().splitlines():\n"
         "    t = email.utils.parsedate_to_datetime(line).astimezone(datetime.timezone.utc)\n"
         "    print(t.strftime('%Y-%m-%d %H:%M:%S'))\n"},
        {}, input);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    std::istringstream lines(python.out);
    for (const auto& d : dates) {
        std::string expected;
        // If Python printed too few lines, expected stays empty and cannot equal a time or "none",
        // so the gap shows up as a failure.
        std::getline(lines, expected);
        EXPECT_EQ(sql_time(parse_feed_date(d)), expected) << d;
    }
}

TEST(HtmlToText, DropsTagsDecodesEntitiesAndCollapsesSpace) {
    // Block tags such as p, br and div leave a space, inline ones such as b and span leave
    // nothing. A "<" that is never closed swallows the rest of the text. Tags are removed before
    // entities are decoded, which is why an escaped "&lt;p&gt;" survives as visible text. Unknown
    // entities stay as written, and a no-break space collapses like any other space. The name must
    // match in full: "scripts" is an ordinary tag whose text is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"<p>Un&nbsp;<b>deux</b><br/>trois</p>", "Un deux trois"},
        {"avant < apr\xC3\xA8s", "avant"},
        {"un<span>deux</span>", "undeux"},
        {"un<DIV>deux</div >", "un deux"},
        // Markup escaped once stays as text; entities escaped twice end as letters.
        {"&lt;p&gt;&amp;eacute;t&amp;eacute;&lt;/p&gt;", "<p>\xC3\xA9t\xC3\xA9</p>"},
        {"&eacute;t&eacute; &rsquo;&hellip;&deg; &unknown;", "\xC3\xA9t\xC3\xA9 \xE2\x80\x99\xE2\x80\xA6\xC2\xB0 &unknown;"},
        {"  a \t\n b\xC2\xA0 c  ", "a b c"},
        {"<open never closed", ""},
        // Scripts and style sheets hold code, not text, in any case and with attributes.
        {"a<script>steal()</script>b", "ab"},
        {"<p>Texte</p><SCRIPT type=\"x\">if (a<b) x()</Script >c", "Texte c"},
        {"<style media=\"all\">p { color: red }</style>d<scripts>e</scripts>", "de"},
        {"un<script>jamais ferm\xC3\xA9", "un"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(html_to_text(html), expected) << html;
}

TEST(ParseRssFeed, FailsWithoutChannelOrTitle) {
    // The message tells the two causes apart: no complete channel, or a channel without a title of
    // its own. A blank title, an itunes:title and the title inside the image block do not count.
    const std::pair<std::string, std::string_view> cases[] = {
        {"<html><body>hello</body></html>", kNotAnRssFeed},
        {"", kNotAnRssFeed},
        {"<rss><channel><title>unclosed</title>", kNotAnRssFeed},
        {feed_of("<image><url>u</url><title>Image only</title></image>"), kFeedWithoutTitle},
        {feed_of("<title>  </title><itunes:title>prefixed</itunes:title>"), kFeedWithoutTitle},
        {feed_of("<title></title>") + item_of("<title>only in item</title>"), kFeedWithoutTitle},
    };
    for (const auto& [text, message] : cases) {
        try {
            parse_rss_feed(text);
            // Reached when nothing was thrown; without it such a row would pass unnoticed.
            ADD_FAILURE() << "parsed: " << text;
        } catch (const PodcastError& e) {
            EXPECT_EQ(e.what(), message) << text;
        }
    }
    // Markup alone passes the presence test and reads as an empty title.
    EXPECT_EQ(parse_rss_feed(feed_of("<title><![CDATA[<b></b>]]></title>")).title, "");
}

TEST(ParseRssFeed, ChannelFieldsComeFromTheirFirstSource) {
    const ParsedFeed feed = parse_fixture("escaped_descriptions.xml");
    EXPECT_EQ(feed.title, "Caf\xC3\xA9 & Code");  // the image block's title is not the channel's
    EXPECT_EQ(feed.author, "L'\xC3\xA9quipe");
    // The description keeps its markup; plain text is made only for an episode's summary.
    EXPECT_EQ(feed.description, "<p>Un podcast <b>sur</b> le code.</p>");
    EXPECT_EQ(feed.image_url, "https://img.example.test/block.jpg");
    EXPECT_EQ(feed.link, "HTTP://example.test/show");  // kept as written
    EXPECT_EQ(feed.language, "fr");

    const ParsedFeed media = parse_fixture("media_and_video.xml");
    EXPECT_EQ(media.image_url, "https://img.example.test/show.jpg");
    EXPECT_EQ(media.author, std::nullopt);
    EXPECT_EQ(media.link, std::nullopt);

    // Only the itunes prefix counts: "it:author" is not read, the plain one is.
    const ParsedFeed other = parse_fixture("other_prefix.xml");
    EXPECT_EQ(other.author, "Plain Author");
    EXPECT_EQ(other.image_url, std::nullopt);
    EXPECT_EQ(only_episode(other).duration, std::nullopt);

    // The first image block decides alone: when it has no url, the second is not tried. A link
    // with another scheme than http or https gives no link, and an item's image and link are not
    // taken for the channel's.
    const struct {
        std::string channel;
        std::optional<std::string> image, link;
    } cases[] = {
        {"<title>t</title><image><title>x</title></image><image><url>second</url></image>", std::nullopt, std::nullopt},
        // An empty itunes href ends the itunes search; the RSS image is next.
        {"<title>t</title><itunes:image href=''/><itunes:image href='b'/><image><url>u</url></image>", "u",
         std::nullopt},
        {"<title>t</title><link>ftp://x</link><itunes:image href='a'/>", "a", std::nullopt},
        {"<title>t</title><link>https://x</link>" + item_of("<itunes:image href='item'/><link>https://item</link>"),
         std::nullopt, "https://x"},
    };
    for (const auto& c : cases) {
        const ParsedFeed f = parse_rss_feed(feed_of(c.channel));
        EXPECT_EQ(f.image_url, c.image) << c.channel;
        EXPECT_EQ(f.link, c.link) << c.channel;
    }
}

TEST(ParseRssFeed, EpisodesOfTheDescriptionsFixture) {
    const ParsedFeed feed = parse_fixture("escaped_descriptions.xml");
    // ASSERT, because the indexes used below would otherwise read past the end of a shorter list.
    ASSERT_EQ(feed.episodes.size(), 6u);
    const auto& e1 = feed.episodes[0];
    EXPECT_EQ(e1.guid, "esc-1");
    EXPECT_EQ(e1.description, "<p>Doubly escaped &eacute;t&eacute;</p>");
    // Unlike the description above, which still holds its tags and "&eacute;", the summary is
    // plain text with the letters decoded.
    EXPECT_EQ(e1.summary, "Doubly escaped \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(e1.audio_type, "audio/mpeg");
    EXPECT_EQ(e1.audio_size, 1234567);
    const auto& e2 = feed.episodes[1];
    EXPECT_EQ(e2.title, "Minutes and seconds");
    EXPECT_EQ(e2.description, "<div>Content <em>wins</em></div>");
    EXPECT_EQ(e2.summary, "Content wins");
    EXPECT_EQ(e2.audio_size, std::nullopt);  // length 0
    // The summary does not depend on a description being present: here the one is missing and the
    // other is filled.
    EXPECT_EQ(feed.episodes[2].description, std::nullopt);
    EXPECT_EQ(feed.episodes[2].summary, "Only a subtitle");
    EXPECT_EQ(feed.episodes[2].audio_size, std::nullopt);  // "12 MB"
    // In item order. An unknown duration is nullopt, never 0.
    const std::optional<std::int64_t> durations[] = {3600, 3723, 3723, 13, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(feed.episodes[i].duration, durations[i]) << i;
}

TEST(ParseRssFeed, DatesGuidsAndAudioFallbacks) {
    const ParsedFeed feed = parse_fixture("dates_and_guids.xml");
    ASSERT_EQ(feed.episodes.size(), 5u);
    EXPECT_EQ(sql_time(feed.episodes[0].published_at), "2024-01-01 09:00:00");
    EXPECT_EQ(sql_time(feed.episodes[1].published_at), "2024-03-01 01:30:00");
    EXPECT_EQ(sql_time(feed.episodes[2].published_at), "2024-03-05 16:00:00");
    // The second "dg-1" is dropped; the guid-less item takes its trimmed
    // audio address from the second enclosure, and its twin is dropped.
    EXPECT_EQ(feed.episodes[3].guid, "https://cdn.example.test/d5.mp3");
    EXPECT_EQ(feed.episodes[3].audio_url, "https://cdn.example.test/d5.mp3");
    EXPECT_EQ(feed.episodes[3].title, "No guid");
    EXPECT_EQ(feed.episodes[4].title, "Episode 12.mp3");

    // Titles for items that have none: the part of the audio address after the last slash, without
    // the fragment and percent-decoded. An address ending in a slash gives an empty title. If an
    // escape is malformed, or the decoded bytes are not valid UTF-8 as with %FF, the name stays
    // encoded.
    const std::pair<std::string, std::string> titles[] = {
        {"https://x.test/dir/", ""},
        {"https://x.test/a%ZZb%2", "a%ZZb%2"},
        {"https://x.test/bad%FF.mp3#frag", "bad%FF.mp3"},
        {"https://x.test/%C3%A9t%C3%A9.mp3", "\xC3\xA9t\xC3\xA9.mp3"},
    };
    for (const auto& [url, title] : titles) {
        const ParsedFeed f = parse_rss_feed(feed_of("<title>t</title>" + item_of("<enclosure url='" + url + "'/>")));
        EXPECT_EQ(only_episode(f).title, title) << url;
    }
}

TEST(ParseRssFeed, MediaContentVideoAndChapterAddresses) {
    const ParsedFeed feed = parse_fixture("media_and_video.xml");
    std::vector<std::string> guids;
    for (const auto& e : feed.episodes) guids.push_back(e.guid);
    // Positions count the kept episodes, so index 1 below is mv-4, index 2 mv-5 and index 3 mv-6.
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(guids, (std::vector<std::string>{"mv-1", "mv-4", "mv-5", "mv-6"}));
    EXPECT_EQ(feed.episodes[0].audio_url, "https://cdn.example.test/m1.mp3");
    EXPECT_EQ(feed.episodes[0].image_url, "https://img.example.test/m1.jpg");
    EXPECT_EQ(feed.episodes[1].chapters_url, std::nullopt);  // ftp, and later ones are not tried
    EXPECT_EQ(feed.episodes[2].chapters_url, "https://cdn.example.test/m5.json");
    EXPECT_EQ(feed.episodes[2].season, 2);
    EXPECT_EQ(feed.episodes[2].episode, 7);
    EXPECT_EQ(feed.episodes[3].audio_type, std::nullopt);
    // Podlove chapters, normalised; the ftp link is dropped.
    EXPECT_EQ(feed.episodes[2].chapters,
              (std::vector<entity::Chapter>{{0, "Intro", std::nullopt},
                                            {90, "Main", "https://example.test/main"},
                                            {3723, "End", std::nullopt}}));
    // An episode without chapters has an empty list, not a missing value.
    EXPECT_TRUE(feed.episodes[0].chapters.empty());

    const std::pair<std::string, std::optional<std::string>> chapter_urls[] = {
        {"<podcast:chapters url='HTTPS://x/c.json'/>", std::nullopt},
        {"<chapters url='https://x/plain.json'/>", std::nullopt},
        {"<podcast:chapters url='http://x/c.json'/>", "http://x/c.json"},
    };
    for (const auto& [inner, expected] : chapter_urls) {
        const ParsedFeed f =
            parse_rss_feed(feed_of("<title>t</title>" + item_of("<enclosure url='https://a/b.mp3'/>" + inner)));
        EXPECT_EQ(only_episode(f).chapters_url, expected) << inner;
    }
}

TEST(ParseRssFeed, SummaryIsCutAfter280Characters) {
    const std::string word = "\xC3\xA9";  // two bytes, one character
    std::string exact;
    for (int i = 0; i < 280; ++i) exact += word;
    // Returns the summary by value, because the feed it is read from is a temporary that ends with
    // the statement.
    const auto summary_for = [](const std::string& description) {
        return only_episode(parse_rss_feed(feed_of(
                                "<title>t</title>" +
                                item_of("<description>" + description + "</description><enclosure url='https://a/b'/>"))))
            .summary;
    };
    // The limit counts characters, not bytes: 280 two-byte letters are 560 bytes and stay whole.
    EXPECT_EQ(summary_for(exact), exact);
    // The 281st character is replaced by an ellipsis, so a cut summary is itself 281 characters
    // long.
    EXPECT_EQ(summary_for(exact + "x"), exact + "\xE2\x80\xA6");
    // Once unescaped, this description is an empty paragraph; a summary without text is nullopt,
    // not an empty string.
    EXPECT_EQ(summary_for("&lt;p&gt;&lt;/p&gt;"), std::nullopt);
}

TEST(ParseRssFeed, ItemsOutsideTheChannelAreNotEpisodes) {
    const ParsedFeed feed = parse_fixture("rss1_outside.xml");
    EXPECT_EQ(feed.title, "RSS one");
    // A channel without episodes is still a valid feed and does not throw.
    EXPECT_TRUE(feed.episodes.empty());
}

TEST(ParseRssFeed, EncodedBodiesReadAsText) {
    // The expected strings are UTF-8 whatever the encoding of the file.
    EXPECT_EQ(parse_fixture("latin1.xml").title, "\xC3\x89missions d'\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(only_episode(parse_fixture("latin1.xml")).title, "Caf\xC3\xA9 cr\xC3\xA8me");
    EXPECT_EQ(parse_fixture("bom.xml").title, "Avec BOM \xC3\xA9");
}

TEST(ParseRssFeed, HostileMarkupEndsTheScanWithoutHanging) {
    std::string unclosed;
    // Makes 300,000 bytes of open tags. A scan that searched to the end of the text for each of
    // them would pass over some 15 billion bytes, so quadratic work would show as a test that
    // hardly ends.
    for (int i = 0; i < 100000; ++i) unclosed += "<a>";
    const std::string item = item_of("<title>one</title><enclosure url='https://a/b'/>");
    // Episodes found, or -1 for "not a feed".
    const std::pair<std::string, int> cases[] = {
        {feed_of("<title>t</title>" + item + unclosed), 1},
        // The comment never ends, so neither does the channel.
        {feed_of("<title>t</title>" + item + "<!-- never closed" + unclosed), -1},
        // An item without its end tag ends the item search after the first.
        {feed_of("<title>t</title>" + item + "<item>" + unclosed), 1},
        {feed_of("<title>t</title>" + item_of("<title>" + unclosed + "<enclosure url='https://a/c'/>")), 1},
    };
    for (const auto& [text, expected] : cases) {
        try {
            // A count cannot be -1, so a row that expects a failure also fails here when the text
            // parses after all.
            EXPECT_EQ(static_cast<int>(parse_rss_feed(text).episodes.size()), expected);
        } catch (const PodcastError& e) {
            EXPECT_EQ(expected, -1) << e.what();
        }
    }
}

// feedparser, an independent reader, finds the same titles, guids and audio
// addresses once our episode rules are applied to its entries. (The RSS 1.0
// fixture is left out: feedparser reads its items, we do not on purpose.)
TEST(ParseRssFeed, AgreesWithFeedparserOnTheFixtures) {
    const std::vector<std::string> names = {"escaped_descriptions.xml", "dates_and_guids.xml", "media_and_video.xml",
                                            "latin1.xml", "bom.xml", "other_prefix.xml"};
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     (test::source_dir() / "tests/core/podcast/feedparser_view.py").string()};
    // The paths follow the order of names, and the loop below reads one line of output for each
    // file in that order.
    for (const auto& name : names) argv.push_back(fixture(name).string());
    const auto python = test::run_process(argv);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    std::istringstream lines(python.out);
    for (const auto& name : names) {
        std::string line;
        // Stops here when a line is missing, since parsing an empty string as JSON would throw
        // without naming the fixture.
        ASSERT_TRUE(std::getline(lines, line)) << name;
        const boost::json::object theirs = boost::json::parse(line).as_object();
        const ParsedFeed ours = parse_fixture(name);
        EXPECT_EQ(ours.title, theirs.at("title").as_string().c_str()) << name;
        const auto& entries = theirs.at("episodes").as_array();
        // The counts must agree before the loop, which uses the index of their entries on our
        // list.
        ASSERT_EQ(ours.episodes.size(), entries.size()) << name;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i].as_object();
            EXPECT_EQ(ours.episodes[i].guid, entry.at("guid").as_string().c_str()) << name;
            EXPECT_EQ(ours.episodes[i].audio_url, entry.at("audio_url").as_string().c_str()) << name;
            const std::string title(entry.at("title").as_string().c_str());
            // feedparser keeps markup in titles and has none for a missing one.
            if (!title.empty() && title.find('<') == std::string::npos) {
                EXPECT_EQ(ours.episodes[i].title, title) << name;
            }
        }
    }
}

}  // namespace
}  // namespace tavrelo::core::podcast
