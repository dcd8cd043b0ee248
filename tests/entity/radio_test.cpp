// Radio and podcast-directory records.

#include "entity/radio.hpp"

#include <gtest/gtest.h>

#include "entity/entity_support.hpp"
#include "entity/record/json_parse.hpp"

namespace {

namespace rec = tavrelo::entity::record;
using namespace tavrelo::entity;
using tavrelo::test::error_of;

// Reads radio stations from JSON in both the object and the array form, reads recent stations and
// heard titles from database rows, and writes a podcast directory entry. The JSON cases fix which
// keys may be left out and the exact text of each refusal. The row cases fill the tables of a
// migrated database and check how stored texts and an absent logo appear in the output.
TEST(RadioJson, StationsReadWithOrWithoutVariants) {
    // uuid, homepage, favicon, country_code, codec, bitrate and variants are left out here. The
    // optional ones read as empty and variants as an empty list, yet all eleven keys are written
    // back.
    auto r = rec::from_json_text<RadioResult>(
        R"({"name":"FIP","stream_url":"http://fip/mp3","tags":["jazz","éclectique"],"reduced_quality":false})");
    EXPECT_TRUE(r.variants.empty());
    EXPECT_FALSE(r.uuid);
    EXPECT_EQ(rec::to_json_text(r),
              R"({"uuid":null,"name":"FIP","stream_url":"http://fip/mp3","homepage":null,"favicon":null,)"
              R"("country_code":null,"tags":["jazz","éclectique"],"codec":null,"bitrate":null,)"
              R"("reduced_quality":false,"variants":[]})");
    // The array has ten of the eleven elements. That is accepted because the missing one,
    // variants, is last and has a default.
    auto arr = rec::from_json_text<RadioResult>(R"(["u","N","http://s",null,null,"FR",[],"MP3",128,true])");
    EXPECT_EQ(arr.bitrate, 128u);
    EXPECT_TRUE(arr.variants.empty());
    auto with = rec::from_json_text<RadioResult>(
        R"({"name":"N","stream_url":"s","tags":[],"reduced_quality":true,)"
        R"("variants":[{"stream_url":"s2","codec":"AAC","bitrate":null,"reduced_quality":true},["s3",null,64,false]]})");
    ASSERT_EQ(with.variants.size(), 2u);
    EXPECT_FALSE(with.variants[0].bitrate);
    EXPECT_EQ(with.variants[1].bitrate, 64u);
    // A refusal inside a variant reads like one of the station itself: the third message names the
    // key but not the list it was found in. An array of two is too short even with variants left
    // out.
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"name":"N","stream_url":"s","reduced_quality":true})", "missing field `tags`"},
        {R"({"name":"N","stream_url":"s","tags":[],"reduced_quality":true,"bitrate":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"name":"N","stream_url":"s","tags":[],"reduced_quality":true,"variants":[{"stream_url":"x"}]})",
         "missing field `reduced_quality`"},
        {R"(["u","N"])", "invalid length 2, expected struct RadioResult with 11 elements"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { rec::from_json_text<RadioResult>(c.payload); }), c.error) << c.payload;
    EXPECT_EQ(error_of([] { rec::from_json_text<StreamVariant>(R"({"reduced_quality":true})"); }),
              "missing field `stream_url`");
    // 4294967296 is 2 to the power 32, one above the largest u32.
    EXPECT_EQ(error_of([] { rec::from_json_text<StreamVariant>(R"({"stream_url":"x","bitrate":4294967296,"reduced_quality":true})"); }),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(rec::to_json_text(std::vector<StreamVariant>{{"s", "MP3", 320, false}}),
              R"([{"stream_url":"s","codec":"MP3","bitrate":320,"reduced_quality":false}])");
}

TEST(RadioRows, RecentStationsAndHeardTitles) {
    tavrelo::test::MigratedDb db;
    db.exec(R"(INSERT INTO radio_recent (id, profil_id, name, stream_url, logo_path, played_at)
                 VALUES (1, 1, 'FIP', 'http://fip', '/logo.png', '2026-03-01 10:20:30');
               INSERT INTO radio_titles (profil_id, station, stream_url, title, played_at) VALUES
                 (1, 'FIP', 'http://fip', 'Un titre', '2026-03-01 10:21:00'),
                 (1, 'Ancienne', 'http://old', 'Vieux', '2026-03-01 09:00:00');)");
    // In this record tags is one text, empty here, where the JSON station has a list, and
    // played_at is passed on as stored.
    auto recent = rec::from_rows<RecentRadio>(db.all(
        "SELECT id, uuid, name, stream_url, homepage, favicon_url, logo_path, country_code, tags, codec, bitrate, "
        "reduced_quality, played_at FROM radio_recent WHERE profil_id = 1 ORDER BY played_at DESC, id DESC"));
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(rec::to_json_text(recent[0]),
              R"({"id":1,"uuid":null,"name":"FIP","stream_url":"http://fip","homepage":null,"favicon_url":null,)"
              R"("logo_path":"/logo.png","country_code":null,"tags":"","codec":null,"bitrate":null,)"
              R"("reduced_quality":false,"played_at":"2026-03-01 10:20:30"})");
    // The order is by falling id, so the title inserted last comes first although it was heard
    // earlier. The logo is found through profile and stream URL, and a station no longer in
    // radio_recent gets null.
    auto titles = rec::from_rows<RadioTitle>(db.all(
        "SELECT t.id, t.station, t.stream_url, t.title, t.played_at, r.logo_path FROM radio_titles t "
        "LEFT JOIN radio_recent r ON r.profil_id = t.profil_id AND r.stream_url = t.stream_url "
        "WHERE t.profil_id = 1 ORDER BY t.id DESC LIMIT 100"));
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(rec::to_json_text(titles[0]),
              R"({"id":2,"station":"Ancienne","stream_url":"http://old","title":"Vieux",)"
              R"("played_at":"2026-03-01 09:00:00","logo_path":null})");
    EXPECT_EQ(titles[1].logo_path, "/logo.png");
}

TEST(DirectoryPodcast, EightKeysSourceApple) {
    // Three members are set; source already holds "apple" in a new record, and the optional ones
    // are written as null.
    DirectoryPodcast p;
    p.title = "Le Podcast";
    p.feed_url = "https://feed";
    p.episode_count = 120;
    EXPECT_EQ(rec::to_json_text(p),
              R"({"title":"Le Podcast","author":null,"feed_url":"https://feed","image_url":null,"genre":null,)"
              R"("episode_count":120,"released_at":null,"source":"apple"})");
}

}  // namespace
