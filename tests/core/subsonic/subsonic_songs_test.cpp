/*
 * Pins how one JSON song object becomes a RemoteSong and how lists and ids are read, using literal
 * values. The first test packs many odd members into one object to show the fallbacks, limits and
 * refusals together, then takes a plainer song for the opposite branches. The second covers the
 * list reader, which skips refused entries, and json_id_text, which supplies ids as text.
 */
#include "core/subsonic/songs.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace subsonic = tavrelo::core::subsonic;

namespace {

TEST(SubsonicSongs, SongObjectsBecomeTracks) {
    const auto song = subsonic::parse_subsonic_song(boost::json::parse(R"({
        "id":42,"parent":"p1","artist":" One ","artists":[{"name":"One"},{"name":" Two "},{"name":"  "},{"id":1}],
        "displayAlbumArtist":"  ","albumArtists":[{"name":"Band"}],"album":" Alb ","year":-3,"genre":"Jazz",
        "track":70000,"discNumber":1.9,"duration":215.5,"bitRate":"320","bitDepth":24,"samplingRate":96000,
        "channelCount":2,"suffix":" FLAC ","size":1e3,"coverArt":"al-1","userRating":4,"starred":"2024-01-01",
        "path":" A/B.flac "})"));
    ASSERT_TRUE(song);
    EXPECT_EQ(song->id, "42");
    // Without a title the id text is used, and without albumId the parent is; the second song
    // below has both members and uses them.
    EXPECT_EQ(song->title, "42");
    EXPECT_EQ(song->album_id, "p1");
    // Names are joined with "; " exactly as sent, which leaves two spaces before Two. The blank
    // name and the entry without a name are skipped.
    EXPECT_EQ(song->artist, "One;  Two ");
    // A blank display name counts as absent, so the albumArtists list is used instead.
    EXPECT_EQ(song->album_artist, "Band");
    EXPECT_EQ(song->album, "Alb");
    // Numbers are handled by range and type: a negative year is dropped, track 70000 is capped at
    // 65535, disc 1.9 is cut to 1, and the bit rate sent as a string is ignored.
    EXPECT_FALSE(song->year);
    EXPECT_EQ(song->track, 65535);
    EXPECT_EQ(song->disc, 1);
    EXPECT_EQ(song->duration, 215.5);
    EXPECT_FALSE(song->bit_rate);
    EXPECT_EQ(song->bit_depth, 24u);
    EXPECT_EQ(song->suffix, "flac");
    EXPECT_EQ(song->size, 1000);
    EXPECT_EQ(song->cover_art, "al-1");
    EXPECT_EQ(song->user_rating, 4.0);
    EXPECT_TRUE(song->starred);
    EXPECT_EQ(song->server_path, "A/B.flac");

    const auto single = subsonic::parse_subsonic_song(boost::json::parse(
        R"({"id":"s","title":" T ","albumId":"a","parent":"p","artist":"Solo","artists":[{"name":"Solo"}],"starred":null})"));
    EXPECT_EQ(single->artist, "Solo");
    EXPECT_EQ(single->title, "T");
    EXPECT_EQ(single->album_id, "a");
    EXPECT_FALSE(single->starred);
    EXPECT_FALSE(single->album_artist);

    for (const char* rejected : {R"({"id":"v","isVideo":true})", R"({"id":"d","isDir":true})", R"({"id":""})",
                                 R"({"title":"no id"})", R"({"id":null})", R"([1])"})
        EXPECT_FALSE(subsonic::parse_subsonic_song(boost::json::parse(rejected))) << rejected;
}

TEST(SubsonicSongs, ListsAndIds) {
    const auto list = boost::json::parse(R"([{"id":"a"},{"id":"v","isVideo":true},{"id":"b"}])");
    const auto songs = subsonic::parse_subsonic_song_list(&list);
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[1].id, "b");
    const auto single = boost::json::parse(R"({"id":"a"})");
    // A lone object is not taken as a list of one, and a null pointer is an empty list.
    EXPECT_TRUE(subsonic::parse_subsonic_song_list(&single).empty());
    EXPECT_TRUE(subsonic::parse_subsonic_song_list(nullptr).empty());
    EXPECT_EQ(subsonic::json_id_text(boost::json::parse("17")), "17");
    // An id keeps its spaces, unlike a title, because it has to be sent back unchanged; only an
    // empty string or a non-id type such as a boolean gives nothing.
    EXPECT_EQ(subsonic::json_id_text(boost::json::parse(R"(" x ")")), " x ");
    EXPECT_FALSE(subsonic::json_id_text(boost::json::parse(R"("")")));
    EXPECT_FALSE(subsonic::json_id_text(boost::json::parse("true")));
}

}  // namespace
