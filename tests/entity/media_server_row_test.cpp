/*
 * Compares the JSON of media server and radio station records with the exact expected text, so
 * that a key added, renamed or moved fails a test. It also makes sure that server credentials
 * cannot be turned into JSON or read from it.
 */
#include "entity/media_server_row.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entity/radio_station.hpp"

namespace entity = tavrelo::entity;
namespace record = tavrelo::entity::record;

namespace {

// No answer can carry the credentials: the record has no JSON form.
static_assert(!record::has_form<entity::ServerCredentials>(record::kJsonOut));
// Both checks run at compile time: giving the record a JSON form in either direction stops the
// build.
static_assert(!record::has_form<entity::ServerCredentials>(record::kJsonIn));

TEST(MediaServerPayload, TheRowIsWrittenWithItsLibrariesAndNoSecret) {
    entity::MediaServerRow s;
    s.id = 2;
    s.kind = "subsonic";
    s.name = "Maison";
    s.url = "http://h";
    s.username = "ann";
    // Empty text is written as "" and not as null, unlike the unset optionals.
    s.extensions = "";
    s.created_at = "2026-01-01 00:00:00";
    // The text stops just before the value of libraries, so the empty and the filled list can
    // share it.
    const std::string head =
        R"({"id":2,"kind":"subsonic","name":"Maison","url":"http://h","username":"ann","enabled":true,)"
        R"("server_type":null,"server_version":null,"open_subsonic":false,"extensions":"",)"
        R"("transcode_format":null,"transcode_bitrate":null,"pin_playlists":false,"device_id":null,)"
        R"("last_sync_at":null,"created_at":"2026-01-01 00:00:00","libraries":)";
    EXPECT_EQ(record::to_json_text(s), head + "[]}");

    s.libraries = {{11, "Jazz", "f1", 7}, {12, "Tout", std::nullopt, 0}};
    EXPECT_EQ(record::to_json_text(s), head +
                                           R"([{"id":11,"name":"Jazz","remote_folder_id":"f1","total_tracks":7},)"
                                           R"({"id":12,"name":"Tout","remote_folder_id":null,"total_tracks":0}]})");
}

TEST(RadioStationPayload, KeysInOrder) {
    entity::RadioStation r;
    r.id = 1;
    r.name = "FIP";
    r.stream_url = "https://s/fip";
    r.tags = "jazz,eclectic";
    r.bitrate = 128;
    r.position = 3;
    r.created_at = "2026-01-01 00:00:00";
    // Unset fields are still written, as null or false, so readers always find the same keys.
    EXPECT_EQ(record::to_json_text(r),
              R"({"id":1,"uuid":null,"name":"FIP","stream_url":"https://s/fip","homepage":null,"favicon_url":null,)"
              R"("logo_path":null,"country_code":null,"tags":"jazz,eclectic","codec":null,"bitrate":128,)"
              R"("reduced_quality":false,"position":3,"last_played_at":null,"created_at":"2026-01-01 00:00:00"})");
}

}  // namespace
