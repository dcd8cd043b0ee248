#include "entity/browse_payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(BrowsePayloads, AlbumMatchesWriteTheirScoreInSinglePrecision) {
    EXPECT_EQ(record::to_json_text(AlbumMatch{2, 3, 0.85F, MatchConfidence::Sure}),
              R"({"local_index":2,"remote_key":3,"score":0.85,"confidence":"sure"})");
    EXPECT_EQ(record::to_json_text(AlbumMatch{5, std::nullopt, 0.0F, MatchConfidence::Rejected}),
              R"({"local_index":5,"remote_key":null,"score":0.0,"confidence":"rejected"})");
    EXPECT_EQ(record::to_json_text(AlbumMatch{1, 4, 0.6F, MatchConfidence::Doubtful}),
              R"({"local_index":1,"remote_key":4,"score":0.6,"confidence":"doubtful"})");
}

TEST(AlbumMatchPairing, AcceptsByDescendingScoreWithEachTrackOnce) {
    struct Case {
        std::string name;
        std::vector<std::uint64_t> locals;
        std::vector<entity::MatchCandidate> candidates;
        std::vector<AlbumMatch> expected;
    };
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
    const std::vector<Case> cases = {
        {{{"1", 3}, {"a", 2}, {"B", 4}, {"b", 1}, {"c", 5}}, {{"#", 0}, {"A", 3}, {"B", 5}, {"C", 10}}},
        // Empty titles and non-ASCII first characters count under "#", once.
        {{{"", 2}, {"A", 1}, {"É", 4}, {"z", 1}}, {{"#", 0}, {"A", 2}, {"Z", 7}}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(entity::build_letter_offsets(c.counts), c.expected);
}

TEST(TagKeyCounts, CountsFilledValuesPerKey) {
    entity::TagKeyCounter counter;
    counter.add(R"({"title":"A","artist":"  ","year":null,"compilation":false,"bpm":0,"genre":[],)"
                R"("attached_images":[{"mime_type":"image/png"}],)"
                R"("custom_tags":[["MOOD","calme"],["MOOD","doux"],["EMPTY"," "],["ONE"],[1,"x"]]})");
    counter.add(R"({"title":"B","artist":"Ann","genre":["Jazz"],"custom_tags":[["MOOD","gai"]]})");
    counter.add(R"({"title":"  "})");
    counter.add("not json");
    counter.add("[1,2]");
    counter.add(R"({"title":"C","custom_tags":"MOOD"})");
    EXPECT_EQ(counter.counts(), (std::vector<entity::TagKeyCount>{{"title", 3},
                                                                 {"custom:MOOD", 2},
                                                                 {"artist", 1},
                                                                 {"bpm", 1},
                                                                 {"compilation", 1},
                                                                 {"genre", 1},
                                                                 {"year", 0}}));
}

}  // namespace
