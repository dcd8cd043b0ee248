/*
 * Checks how tags read from an audio file become FileTagDetails. The main test is a table: a row
 * holds a tag list in TagLib's shape, an MP4 switch and its own check, and the map helper sends
 * the tags through probe_tags_from and then map_probe_tags. Two smaller tests skip the TagLib
 * step, one feeding a ready-made probe tag with a numeric rating, the other calling
 * four_digit_year directly. Rows share no state, so one can be added or moved without touching the
 * rest.
 */
#include "core/audio_metadata/probe_tags.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "helper/taglib/file_tags.hpp"

namespace tavrelo::core::audio_metadata {
namespace {

using helper::taglib::FileTags;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The empty first argument means that what the checks see comes from the tags alone.
FileTagDetails map(const FileTags& tags, bool mp4 = false) { return map_probe_tags({}, probe_tags_from(tags), mp4); }

// Properties are an ordered list in which a key may repeat. Rows with ALBUM or TRACKNUMBER twice
// rely on that order to show which entry wins.
TEST(MapProbeTags, EachRuleOverTagsAsTagLibGivesThem) {
    struct Case {
        const char* name;
        FileTags tags;
        bool mp4;
        std::function<void(const FileTagDetails&)> check;
    };
    const Case cases[] = {
        {"repeated artists are joined, a key's first album and title are taken, a later album tag wins",
         {.properties = {{"ARTIST", {"A", "B"}}, {"ALBUM", {"X", "Y"}}, {"ALBUMARTIST", {"C"}}, {"TITLE", {"T", "U"}}}},
         false,
         [](const FileTagDetails& d) {
             EXPECT_EQ(d.artist, "A; B");
             EXPECT_EQ(d.album, "X");
             // ALBUMARTIST has a field of its own: C does not join the "A; B" of the artist.
             EXPECT_EQ(d.album_artist, "C");
             EXPECT_EQ(d.title, "T");
         }},
        {"a later tag of a single field replaces an earlier one",
         {.properties = {{"ALBUM", {"X"}}, {"ALBUM", {"Y"}}}},
         false,
         [](const FileTagDetails& d) { EXPECT_EQ(d.album, "Y"); }},
        {"a release date gives its year",
         {.properties = {{"RELEASEDATE", {"2019-05-17"}}}},
         false,
         [](const FileTagDetails& d) { EXPECT_EQ(d.year, "2019"); }},
        {"an unusable date leaves the year to a later one",
         {.properties = {{"RELEASEDATE", {"May 2019"}}, {"DATE", {"2018"}}}},
         false,
         [](const FileTagDetails& d) { EXPECT_EQ(d.year, "2018"); }},
        {"the first usable date wins",
         {.properties = {{"DATE", {"1998"}}, {"RELEASEDATE", {"2001-01-01"}}}},
         false,
         [](const FileTagDetails& d) { EXPECT_EQ(d.year, "1998"); }},
        {"n/m numbers give number and total; too large is absent",
         {.properties = {{"TRACKNUMBER", {"03/12"}}, {"DISCNUMBER", {"70000"}}, {"DISCTOTAL", {"2"}}}},
         false,
         [](const FileTagDetails& d) {
             // "03/12" splits at the slash and loses its leading zero. 70000 is more than 16 bits
             // can hold, so the disc number stays absent, yet DISCTOTAL still fills the total by
             // itself.
             EXPECT_EQ(d.track_number, 3);
             EXPECT_EQ(d.total_tracks, 12);
             EXPECT_FALSE(d.disc_number);
             EXPECT_EQ(d.total_discs, 2);
         }},
        {"a track number that is no number is absent",
         {.properties = {{"TRACKNUMBER", {"3"}}, {"TRACKNUMBER", {"three"}}}},
         false,
         [](const FileTagDetails& d) { EXPECT_FALSE(d.track_number); }},
        {"POPM ratings become stars, the last one wins",
         {.popularimeter_ratings = {255, 128}},
         false,
         [](const FileTagDetails& d) { EXPECT_EQ(d.rating, 2.5); }},
        {"ARTISTS values split at line feeds and NUL, trimmed, blanks dropped",
         {.properties = {{"ARTISTS", {"A\nB", std::string(" C \0D", 5), "  "}}}},
         false,
         [](const FileTagDetails& d) {
             // Three values give four credits. The second is built with an explicit length of 5
             // because a plain literal would end at its NUL; it splits into " C " and "D".
             EXPECT_EQ(d.custom_tags, (Pairs{{"ARTISTS", "A"}, {"ARTISTS", "B"}, {"ARTISTS", "C"}, {"ARTISTS", "D"}}));
             // ARTISTS credits do not stand in for a missing ARTIST tag.
             EXPECT_FALSE(d.artist);
         }},
        {"an MP4 free-form ARTISTS atom is a credit too",
         {.properties = {{"----:com.apple.iTunes:ARTISTS", {"A"}}}},
         true,
         [](const FileTagDetails& d) { EXPECT_EQ(d.custom_tags, (Pairs{{"ARTISTS", "A"}})); }},
        {"in MP4 a writer fills an empty composer",
         {.properties = {{"WRITER", {"W"}}}},
         true,
         [](const FileTagDetails& d) {
             // Without a COMPOSER tag the writer is used up by the composer field, so it must not
             // show up among the custom tags as well.
             EXPECT_EQ(d.composer, "W");
             EXPECT_TRUE(d.custom_tags.empty());
         }},
        {"elsewhere a writer is a custom tag",
         {.properties = {{"COMPOSER", {"C"}}, {"WRITER", {"W"}}}},
         false,
         [](const FileTagDetails& d) {
             // The writer neither replaces nor joins an existing composer; it is kept under its
             // own key.
             EXPECT_EQ(d.composer, "C");
             EXPECT_EQ(d.custom_tags, (Pairs{{"WRITER", "W"}}));
         }},
        {"encoder and BPM; other keys become custom tags in order",
         {.properties = {{"BPM", {"120"}}, {"ENCODER", {"Lavf"}}, {"MOOD", {"Calm"}}, {"LABEL", {"L1", "L2"}}}},
         false,
         [](const FileTagDetails& d) {
             EXPECT_EQ(d.bpm, "120");
             EXPECT_EQ(d.encoded_by, "Lavf");
             // A key with several values gives one pair per value, so LABEL appears twice. BPM and
             // ENCODER have fields and are left out here.
             EXPECT_EQ(d.custom_tags, (Pairs{{"MOOD", "Calm"}, {"LABEL", "L1"}, {"LABEL", "L2"}}));
         }},
        {"no tags leave every field absent",
         {},
         false,
         [](const FileTagDetails& d) {
             // One set optional is enough to fail this line, even if it holds an empty string.
             EXPECT_FALSE(d.title || d.artist || d.album || d.year || d.track_number || d.rating || d.composer);
             EXPECT_TRUE(d.custom_tags.empty());
         }},
    };
    for (const auto& c : cases) {
        // Expectations fail inside the row's lambda; the trace adds the row's name to the message.
        SCOPED_TRACE(c.name);
        c.check(map(c.tags, c.mp4));
    }
}

// The rating comes from the number in the tag, as the text "x" holds none: 500'000 millionths of
// five stars is 2.5, and 2'000'000 would be 10 but stops at 5.
TEST(MapProbeTags, RatingIsHalfStarsOfMillionthsCappedAtFive) {
    const std::pair<std::uint64_t, double> cases[] = {{0, 0.0}, {500'000, 2.5}, {1'000'000, 5.0}, {2'000'000, 5.0}};
    for (auto [millionths, stars] : cases) {
        auto d = map_probe_tags({}, {{"POPM", StandardTag::Rating, {"x"}, millionths}}, false);
        EXPECT_EQ(d.rating, stars) << millionths;
    }
}

// What follows the fourth digit is ignored, and "0999" passes because the year's range is not
// judged. The multi-byte input holds full-width digits, which are digits in Unicode but not in
// ASCII.
TEST(FourDigitYear, TakesFourLeadingAsciiDigits) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"2019-05-17", "2019"}, {"0999", "0999"}, {"999", std::nullopt},
        {"19a9", std::nullopt}, {std::nullopt, std::nullopt}, {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x99", std::nullopt},
    };
    for (const auto& [text, year] : cases) EXPECT_EQ(four_digit_year(text), year) << text.value_or("(none)");
}

}  // namespace
}  // namespace tavrelo::core::audio_metadata
