/*
 * Checks how the answers of a podcast directory become search results, first one result on its
 * own, then a list indexed by id, along with the country code rule. A result needs a title and a
 * feed address to count; a bad count or blank artwork is left absent without losing the result.
 * The list skips entries it cannot use instead of failing.
 */
#include "core/podcast/directory.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace tavrelo::core::podcast {
namespace {

TEST(NormalizeCountryCode, TwoAsciiLettersElseUs) {
    // The bytes C3 A9 are é, one letter in two bytes, so a length check alone would let it pass.
    // Blanks are not trimmed: " f" falls back to US.
    const std::pair<const char*, const char*> cases[] = {
        {"fr", "FR"}, {"Fr", "FR"}, {"us", "US"}, {"", "US"}, {"12", "US"}, {"fra", "US"}, {" f", "US"},
        {"\xC3\xA9", "US"}, {"f", "US"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_country_code(in), out) << in;
}

TEST(ParsePodcastSearchResults, ReadsTheFieldsAndDropsIncompleteResults) {
    const auto parse = [](std::string_view json) { return parse_podcast_search_results(boost::json::parse(json)); };
    // The large artwork is only a blank, so the smaller one is taken.
    const auto full = parse(R"({"collectionName": " Show ", "artistName": "  Me\u00a0", "feedUrl": " https://f/rss ",
        "artworkUrl600": " ", "artworkUrl100": "https://i/100.jpg", "primaryGenreName": "Tech",
        "trackCount": 12, "releaseDate": "2024-05-01T07:00:00Z"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title, "Show");
    EXPECT_EQ(full->author, "Me");
    EXPECT_EQ(full->feed_url, "https://f/rss");
    EXPECT_EQ(full->image_url, "https://i/100.jpg");
    EXPECT_EQ(full->genre, "Tech");
    EXPECT_EQ(full->episode_count, 12);
    EXPECT_EQ(full->released_at, "2024-05-01T07:00:00Z");
    EXPECT_EQ(full->source, "apple");

    for (const char* refused : {R"({"collectionName": "   ", "feedUrl": "https://f"})", R"({"collectionName": "a"})",
                                R"({"collectionName": 5, "feedUrl": "https://f"})", R"(["collectionName"])", "null"})
        EXPECT_FALSE(parse(refused)) << refused;

    // The count must be an integer that fits 64 signed bits. 12.0 is a real and
    // 18446744073709551615 is 2^64 - 1, so both leave it absent, while -3 is kept.
    const std::pair<const char*, std::optional<std::int64_t>> counts[] = {
        {"12.0", std::nullopt}, {"-3", -3}, {"12", 12}, {"\"12\"", std::nullopt}, {"18446744073709551615", std::nullopt},
    };
    for (const auto& [count, expected] : counts) {
        const auto p = parse(std::string(R"({"collectionName": "a", "feedUrl": "f", "trackCount": )") + count + "}");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->episode_count, expected) << count;
    }
    const auto bare = parse(R"({"collectionName": "a", "feedUrl": "f", "artworkUrl600": "", "artworkUrl100": " "})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->image_url, std::nullopt);
    EXPECT_EQ(bare->author, std::nullopt);
}

TEST(DecodePodcastDirectoryResults, IndexesByIntegerIdLaterWins) {
    // 9223372036854775808 is 2^63, one more than the largest signed 64-bit integer, and is no id,
    // like the text and the fraction.
    const auto results = boost::json::parse(R"([
        {"collectionId": 7, "collectionName": "first", "feedUrl": "f1"},
        {"collectionId": 7, "collectionName": "second", "feedUrl": "f2"},
        {"collectionId": "123", "collectionName": "text id", "feedUrl": "f"},
        {"collectionId": 1.5, "collectionName": "fraction", "feedUrl": "f"},
        {"collectionId": 9223372036854775808, "collectionName": "too big", "feedUrl": "f"},
        {"collectionId": 0, "collectionName": "zero", "feedUrl": "f0"},
        {"collectionId": -4, "collectionName": "negative", "feedUrl": "fn"},
        {"collectionId": 8, "collectionName": "no feed"},
        "not an object"])").as_array();
    const auto index = decode_podcast_directory_results({results.data(), results.size()});
    // Nine entries give three keys: both results with id 7 share one, 0 and -4 are valid ids, and
    // the other five are skipped.
    EXPECT_EQ(index.size(), 3u);
    EXPECT_EQ(index.at("7").title, "second");
    EXPECT_EQ(index.at("0").title, "zero");
    EXPECT_EQ(index.at("-4").title, "negative");
    EXPECT_TRUE(decode_podcast_directory_results({}).empty());
}

}  // namespace
}  // namespace tavrelo::core::podcast
