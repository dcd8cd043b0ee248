/*
 * Checks how podcast addresses are normalized or refused, how fetched bytes become UTF-8 text, and
 * which directory results survive deduplication. Inputs and expected values are literals, and the
 * functions are called directly, so no case needs a server or the outcome of another. An unusable
 * address is reported by a thrown PodcastError and not by a return value, which is why both
 * address tests catch it case by case.
 */
#include "core/podcast/fetch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrelo::core::podcast {
namespace {

// Plain http and https addresses keep their scheme and letter case. The podcast schemes end as
// https even around an inner http, however often it repeats; in this table only "feed:" without
// slashes keeps the http behind it.
TEST(NormalizeFeedUrl, GivesOneStoredFormForEverySpelling) {
    const std::pair<const char*, const char*> cases[] = {
        {"  HTTPS://Example.com/Feed.xml  ", "HTTPS://Example.com/Feed.xml"},
        {"http://example.com/rss", "http://example.com/rss"},
        {"feed:https://example.com/rss", "https://example.com/rss"},
        {"feed:http://example.com/rss", "http://example.com/rss"},
        {"feed://example.com/rss", "https://example.com/rss"},
        {"ITPC://example.com/rss?x=1", "https://example.com/rss?x=1"},
        {"pcast://example.com/rss", "https://example.com/rss"},
        {"podcast://example.com/rss", "https://example.com/rss"},
        {"feed://http://example.com/rss", "https://example.com/rss"},
        {"podcast://https://example.com/rss", "https://example.com/rss"},
        {"itpc://http://http://example.com/a", "https://example.com/a"},
        {"example.com/feed.xml", "https://example.com/feed.xml"},
        {"https://example.com/a b", "https://example.com/a b"},  // a browser encodes the space
        {"https://example.com:8443/rss", "https://example.com:8443/rss"},
        {"https://example.com/\xC3\xA9mission", "https://example.com/\xC3\xA9mission"},
    };
    for (const auto& [address, expected] : cases) {
        // Caught inside the loop so that one refused spelling is reported by name and the later
        // rows still run.
        try {
            EXPECT_EQ(normalize_feed_url(address), expected) << address;
        } catch (const PodcastError& e) {
            ADD_FAILURE() << address << ": " << e.what();
        }
    }
}

// A space is refused in the host, though the table above accepts one in the path, and 99999 lies
// beyond the highest port, 65535.
TEST(NormalizeFeedUrl, RefusesWhatIsNoWebAddress) {
    for (const char* address : {"", "   ", "localhost", "my feed.xml", "ftp://example.com/rss", "file:///etc/passwd",
                                "javascript://x.y", "https://", "https://exa mple.com/",
                                "https://example.com:99999/", "feed:", "feed:ftp://x.y"}) {
        try {
            const std::string result = normalize_feed_url(address);
            ADD_FAILURE() << address << " gave " << result;
        } catch (const PodcastError& e) {
            // Each refusal carries the same message, so it does not tell which rule was broken.
            EXPECT_EQ(e.what(), kInvalidFeedAddress) << address;
        }
    }
}

TEST(FetchTextLossy, UtfEightAsItIsOtherBytesAsLatinOne) {
    // The UTF-16 row passes explicit lengths because a plain literal would end at its zero byte.
    // FF and FE take two bytes each in UTF-8, "<" and zero one each, so 4 bytes become 6.
    const std::pair<std::string, std::string> cases[] = {
        {"\xE9", "\xC3\xA9"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xEF\xBB\xBF<rss/>", "<rss/>"},
        // Not UTF-8: the mark's bytes are three Latin-1 characters.
        {"\xEF\xBB\xBF\xE9", "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xA9"},
        // UTF-16 is not guessed: its bytes are read under the same rules.
        {std::string("\xFF\xFE<\0", 4), std::string("\xC3\xBF\xC3\xBE<\0", 6)},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(fetch_text_lossy(bytes), text);
}

TEST(DedupeDirectoryResults, KeepsTheFirstOfEachExactAddress) {
    auto result = [](std::string title, std::string feed) {
        entity::DirectoryPodcast p;
        p.title = std::move(title);
        p.feed_url = std::move(feed);
        return p;
    };
    // Input order is kept and the comparison is case-sensitive: "a2" falls to "a1", while "a"
    // stays beside "A".
    const auto kept = dedupe_directory_results(
        {result("a1", "A"), result("b", "B"), result("a2", "A"), result("c", "C"), result("a-upper", "a")});
    std::vector<std::string> titles;
    for (const auto& p : kept) titles.push_back(p.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"a1", "b", "c", "a-upper"}));
}

}  // namespace
}  // namespace tavrelo::core::podcast
