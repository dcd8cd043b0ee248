/*
 * Pins the JSON text written for the browse records and the results of three calculations: pairing
 * local album tracks with a release, turning first-character counts into letter offsets, and
 * counting filled tag keys. The record tests compare text, so key order and number form count as
 * much as the values. The calculation tests run tables of cases, except that the tag counter
 * gathers state over several documents before its counts are read. Its last test works out the
 * expected counts a second way, from a parsed value tree.
 */
#include "entity/browse_payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "helper/string/unicode.hpp"

#include "entity/library.hpp"

namespace entity = tavrelo::entity;
namespace record = tavrelo::entity::record;
using entity::AlbumMatch;
using entity::MatchConfidence;

namespace {

TEST(BrowsePayloads, AFolderEntryWritesEveryOptionalKeyAsNull) {
    entity::FolderEntry e;
    e.name = "Disque 1";
    e.path = "/m/Disque 1";
    e.is_dir = true;
    EXPECT_EQ(record::to_json_text(e),
              R"({"name":"Disque 1","path":"/m/Disque 1","is_dir":true,"size":0,"extension":null,"title":null,)"
              R"("artist":null,"duration":null,"thumbnail_path":null,"track_id":null,"preview":null})");

    // The nested record follows the same rule: best_rate has no value and still appears as null.
    // The two closing braces end the preview and then the entry.
    e.preview = entity::FolderPreview{{"/c/1.jpg"}, 12, 1, "FLAC", 24, std::nullopt};
    EXPECT_THAT(record::to_json_text(e),
                ::testing::EndsWith(R"("preview":{"covers":["/c/1.jpg"],"track_count":12,"album_count":1,)"
                                    R"("best_format":"FLAC","best_bits":24,"best_rate":null}})"));
}

TEST(BrowsePayloads, TrackFormatInfoWritesItsFormatTextAndANonFiniteDurationAsNull) {
    entity::TrackFormatInfo info;
    info.path = "/m/a.m4a";
    info.audio_format = entity::AudioFormat::ALAC;
    info.file_size = 1000;
    info.duration = 180.5F;
    info.sample_rate = 44100;
    info.channels = 2;
    const std::string text = record::to_json_text(info);
    EXPECT_THAT(text, ::testing::StartsWith(R"({"path":"/m/a.m4a","audio_format":"ALAC","file_size":1000,)"
                                            R"("duration":180.5,"bits_per_sample":0,"bitrate":0,)"
                                            R"("sample_rate":44100,"channels":2,"track_id":null,"tags":{)"));
    EXPECT_THAT(text, ::testing::HasSubstr(R"("attached_images":[]})"));

    // JSON has no spelling for NaN or infinity, so passing either through would make the whole
    // text unreadable to a standard parser.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        info.duration = bad;
        EXPECT_THAT(record::to_json_text(info), ::testing::HasSubstr(R"("duration":null,)"));
    }
    for (auto [format, name] : {std::pair{entity::AudioFormat::MP3, "MP3"}, {entity::AudioFormat::Unknown, "Unknown"},
                                {entity::AudioFormat::AIFF, "AIFF"}}) {
        info.audio_format = format;
        EXPECT_THAT(record::to_json_text(info), ::testing::HasSubstr(std::string(R"("audio_format":")") + name + "\""));
    }
}

// The records are filled by position, so swapping two members of the same type shows up here as
// values under the wrong keys. A whole double keeps its fraction (7200.0), while counts have none
// (40).
TEST(BrowsePayloads, SmallRecordsKeepTheirKeys) {
    EXPECT_EQ(record::to_json_text(entity::ComposerSummary{"Bach", 3, 40, 7200.0, std::nullopt, "a1"}),
              R"({"name":"Bach","total_albums":3,"total_tracks":40,"total_duration":7200.0,)"
              R"("thumbnail_path":null,"artist_id":"a1"})");
    EXPECT_EQ(record::to_json_text(entity::MixGenre{"Jazz", 120, 14}), R"({"nom":"Jazz","titres":120,"artistes":14})");
    EXPECT_EQ(record::to_json_text(entity::LetterOffset{"B", 42}), R"({"letter":"B","offset":42})");
    EXPECT_EQ(record::to_json_text(entity::SidebarCover{"playlist:7", {"a.jpg", "b.jpg"}}),
              R"({"key":"playlist:7","covers":["a.jpg","b.jpg"]})");
    EXPECT_EQ(record::to_json_text(entity::CoverCandidate{"T", "A", "s", "xl"}),
              R"({"title":"T","artist":"A","cover_small":"s","cover_xl":"xl"})");
    EXPECT_EQ(record::to_json_text(entity::TrackPage{{}, 9000}), R"({"tracks":[],"total":9000})");
}

// 0.85F widened to double is about 0.850000024, so converting before writing would print those
// extra digits. The text has to be the short form that reads back as the same float, and a zero
// score still shows its fraction.
TEST(BrowsePayloads, AlbumMatchesWriteTheirScoreInSinglePrecision) {
    EXPECT_EQ(record::to_json_text(AlbumMatch{2, 3, 0.85F, MatchConfidence::Sure}),
              R"({"local_index":2,"remote_key":3,"score":0.85,"confidence":"sure"})");
    EXPECT_EQ(record::to_json_text(AlbumMatch{5, std::nullopt, 0.0F, MatchConfidence::Rejected}),
              R"({"local_index":5,"remote_key":null,"score":0.0,"confidence":"rejected"})");
    EXPECT_EQ(record::to_json_text(AlbumMatch{1, 4, 0.6F, MatchConfidence::Doubtful}),
              R"({"local_index":1,"remote_key":4,"score":0.6,"confidence":"doubtful"})");
}

// The result has one entry per local track, in the order of the locals list. A local without an
// accepted partner stays in it with no remote key, score 0.0 and Rejected.
TEST(AlbumMatchPairing, AcceptsByDescendingScoreWithEachTrackOnce) {
    struct Case {
        std::string name;
        std::vector<std::uint64_t> locals;
        std::vector<entity::MatchCandidate> candidates;
        std::vector<AlbumMatch> expected;
    };
    // Scores from 0.55 are accepted as Doubtful and from 0.85 as Sure; 0.54 is refused. In the
    // third case 0.9 takes local 1 and remote 1, which rules out the 0.7 pair, so local 0 falls to
    // remote 2 at 0.6; going local by local would have given remote 1 to local 0. On the tie at
    // 0.8 the candidate listed first wins, so a sort by score has to keep input order among
    // equals. NaN compares false with every number, so it needs care in both sorting and threshold
    // checks.
    const std::vector<Case> cases = {
        {"all below the threshold",
         {0, 1},
         {{0, 1, 0.54F}, {1, 2, 0.3F}},
         {{0, std::nullopt, 0.0F, MatchConfidence::Rejected}, {1, std::nullopt, 0.0F, MatchConfidence::Rejected}}},
        {"the thresholds themselves",
         {0, 1},
         {{0, 1, 0.55F}, {1, 2, 0.85F}},
         {{0, 1, 0.55F, MatchConfidence::Doubtful}, {1, 2, 0.85F, MatchConfidence::Sure}}},
        {"best pair first, then what is left",
         {0, 1},
         {{0, 1, 0.7F}, {1, 1, 0.9F}, {0, 2, 0.6F}},
         {{0, 2, 0.6F, MatchConfidence::Doubtful}, {1, 1, 0.9F, MatchConfidence::Sure}}},
        {"equal scores: the earlier candidate keeps the release track",
         {0, 1},
         {{1, 7, 0.8F}, {0, 7, 0.8F}, {0, 8, 0.6F}},
         {{0, 8, 0.6F, MatchConfidence::Doubtful}, {1, 7, 0.8F, MatchConfidence::Doubtful}}},
        {"output follows the local tracks, not the candidates",
         {5, 3, 9},
         {{9, 1, 0.99F}, {3, 2, 0.95F}},
         {{5, std::nullopt, 0.0F, MatchConfidence::Rejected}, {3, 2, 0.95F, MatchConfidence::Sure},
          {9, 1, 0.99F, MatchConfidence::Sure}}},
        {"a NaN score is never accepted",
         {0},
         {{0, 1, std::numeric_limits<float>::quiet_NaN()}, {0, 2, 0.7F}},
         {{0, 2, 0.7F, MatchConfidence::Doubtful}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entity::pair_album_matches(c.locals, c.candidates), c.expected) << c.name;
}

TEST(LetterOffsets, EachLetterAtItsFirstAppearanceWithTheTracksBeforeIt) {
    using Counts = std::vector<entity::FirstCharacterCount>;
    using Offsets = std::vector<entity::LetterOffset>;
    struct Case {
        Counts counts;
        Offsets expected;
    };
    // In the first case A starts after 3 tracks, B after 3 + 2 = 5, and b adds its 1 to the 4 of
    // B, so C starts at 10. In the second, É belongs to the "#" already listed and gives no new
    // entry, but its 4 tracks still count: Z starts at 2 + 1 + 4 = 7.
    const std::vector<Case> cases = {
        {{{"1", 3}, {"a", 2}, {"B", 4}, {"b", 1}, {"c", 5}}, {{"#", 0}, {"A", 3}, {"B", 5}, {"C", 10}}},
        // Empty titles and non-ASCII first characters count under "#", once.
        {{{"", 2}, {"A", 1}, {"É", 4}, {"z", 1}}, {{"#", 0}, {"A", 2}, {"Z", 7}}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(entity::build_letter_offsets(c.counts), c.expected);
}

// Null, blank text and an empty list are not filled, but false and 0 are, being real values. An
// ordinary key is listed once seen, even at 0 like year; a custom tag needs a filled value to be
// listed, so EMPTY does not appear. MOOD stands twice in the first document and counts once for
// it.
TEST(TagKeyCounts, CountsFilledValuesPerKey) {
    entity::TagKeyCounter counter;
    counter.add(R"({"title":"A","artist":"  ","year":null,"compilation":false,"bpm":0,"genre":[],)"
                R"("attached_images":[{"mime_type":"image/png"}],)"
                R"("custom_tags":[["MOOD","calme"],["MOOD","doux"],["EMPTY"," "],["ONE"],[1,"x"]]})");
    counter.add(R"({"title":"B","artist":"Ann","genre":["Jazz"],"custom_tags":[["MOOD","gai"]]})");
    counter.add(R"({"title":"  "})");
    // Text that does not parse or is not an object adds nothing, and must neither throw nor
    // disturb the counts gathered so far.
    counter.add("not json");
    counter.add("[1,2]");
    counter.add(R"({"title":"C","custom_tags":"MOOD"})");
    // The order is part of the result: highest count first, then by key among equal counts.
    EXPECT_EQ(counter.counts(), (std::vector<entity::TagKeyCount>{{"title", 3},
                                                                 {"custom:MOOD", 2},
                                                                 {"artist", 1},
                                                                 {"bpm", 1},
                                                                 {"compilation", 1},
                                                                 {"genre", 1},
                                                                 {"year", 0}}));
}


// Edge documents against a plain reading through a value tree: keys given
// twice (the last value counts), a later "custom_tags" replacing an earlier
// one, escaped and Unicode white space, nested values, and texts that are
// not one whole JSON object (truncated, trailing text, scalars), which must
// leave no key behind.
TEST(TagKeyCounts, EdgeDocumentsCountAsAValueTreeReadsThem) {
    namespace json = boost::json;
    // In the long custom_tags list, A counts despite its third item, B to E are not lists opening
    // with two strings, and G counts once though given twice.
    const std::vector<std::string> docs = {
        R"({"title":"A","title":"  ","genre":[],"genre":["Rock"]})",
        R"({"custom_tags":[["MOOD","x"]],"custom_tags":[["TEMPO","lent"]]})",
        R"({"custom_tags":[["MOOD","x"]],"custom_tags":"none"})",
        R"({"artist":"\u0020\t","album":"\u3000","year":"\u00e9t\u00e9","note":"a\"b"})",
        R"({"custom_tags":[["A","v",[1]],[["B"],"v"],{"C":"v"},"D",["E",{"v":1}],["F","\u00a0"],["G","ok"],["G","ok2"]]})",
        R"({"extra":{"a":{"b":[1,{"c":null}]}},"empty":{},"n":-1.5e3,"t":true})",
        R"({"title":"B")",
        R"({"lost":"x"} trailing)",
        R"("text")", "12", "null", "", R"({"attached_images":[1],"title":"C"})",
    };
    // The same rule over a parsed value.
    std::map<std::string, std::int64_t> expected;
    const auto blank = [](std::string_view t) { return tavrelo::helper::string::trim_white_space(t).empty(); };
    for (const auto& doc : docs) {
        json::error_code ec;
        // With an error code the parser reports bad input instead of throwing, and it accepts only
        // one whole JSON value, so truncated text and trailing words are dropped by the check
        // below.
        const json::value v = json::parse(doc, ec);
        if (ec || !v.is_object()) continue;
        for (const auto& member : v.get_object()) {
            const std::string key = member.key();
            const json::value& value = member.value();
            if (key == "attached_images") continue;
            if (key != "custom_tags") {
                bool filled = true;
                if (value.is_null()) filled = false;
                else if (value.is_string()) filled = !blank(value.get_string());
                else if (value.is_array()) filled = !value.get_array().empty();
                else if (value.is_object()) filled = !value.get_object().empty();
                // Adding 0 still creates the entry, so a key that was never filled stays in the
                // map with 0. Blank custom tags are skipped before the map is touched, which
                // leaves no key for them.
                expected[key] += filled ? 1 : 0;
                continue;
            }
            if (!value.is_array()) continue;
            std::set<std::string> seen;
            for (const auto& tag : value.get_array()) {
                const auto* pair = tag.if_array();
                // The size is tested before the items are indexed, because operator[] on the array
                // does no bounds check.
                if (!pair || pair->size() < 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string()) continue;
                if (blank((*pair)[1].get_string())) continue;
                const std::string name = "custom:" + std::string((*pair)[0].get_string());
                if (seen.insert(name).second) expected[name] += 1;
            }
        }
    }
    entity::TagKeyCounter counter;
    for (const auto& doc : docs) counter.add(doc);
    std::map<std::string, std::int64_t> got;
    for (const auto& c : counter.counts()) got[c.key] = c.filled;
    EXPECT_EQ(got, expected);
    // The object holding this key is complete before the trailing text shows the document to be
    // bad, so keys may be credited only once the end of the text is reached.
    EXPECT_FALSE(got.contains("lost"));
    EXPECT_EQ(got.at("title"), 1);  // "  " was the last title of the first document
    EXPECT_EQ(got.at("custom:TEMPO"), 1);
    EXPECT_FALSE(got.contains("custom:MOOD"));
}

}  // namespace
