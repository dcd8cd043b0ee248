// Queue, history and liked-track records on the real schema.

#include "entity/queue.hpp"

#include <gtest/gtest.h>

#include "commands/command.hpp"
#include "entity/entity_support.hpp"
#include "entity/record/json_parse.hpp"
#include "support/queue_reference.hpp"

namespace {

namespace db = tavrelo::helper::database;
namespace rec = tavrelo::entity::record;
using namespace tavrelo::entity;
using tavrelo::test::error_of;
using tavrelo::test::MigratedDb;

// Reads queue, history and liked-track rows from a migrated database, and queue tracks from JSON
// payloads and command arguments. The fixture fills five queue entries and two cache entries, and
// queue() joins them with the reference query, so titles, artists, durations and covers show where
// they came from. The payload cases go the other way, from text through parse_json_args to a
// record or to an exact error. The history case shows what joined cache fields become when the
// join finds no cache entry.
class QueueRows : public ::testing::Test {
protected:
    void SetUp() override {
        // q1 has a cache entry to borrow from, q2 and q3 have none, q4 has values of its own, and
        // q5 has a cache entry that is itself empty. The queue_tracks insert names no columns, so
        // its eight values must match the table's columns in number and order.
        db.exec(R"(
            INSERT INTO library_cache (id, path, title, artist, duration, thumbnail_path) VALUES
              (1, '/m/cached.flac', 'Titre du cache', 'Artiste du cache', 200.5, '/t/1.jpg'),
              (2, '/m/untitled.flac', NULL, NULL, NULL, NULL);
            INSERT INTO queue_tracks VALUES
              ('q1', 1, 0, '/m/cached.flac', 'Inconnu', NULL, NULL, NULL),
              ('q2', 1, 1, '/m/nocache.flac', 'Inconnu', NULL, NULL, NULL),
              ('q3', 1, 2, '/m/nocache2.flac', '', 'Moi', 12.0, '/c.jpg'),
              ('q4', 1, 3, '/m/cached.flac', 'Mon titre', 'Moi', 1.0, '/c.jpg'),
              ('q5', 1, 4, '/m/untitled.flac', '', NULL, NULL, NULL);
        )");
    }
    std::vector<QueueTrack> queue() {
        return rec::from_rows<QueueTrack>(db.pool().fetch_all(tavrelo::test::kQueueJoinReference, db::params(1)));
    }
    MigratedDb db;
};

// The title "Inconnu" gives way to the cached title in q1 but stays in q2, where there is none.
// The empty titles of q3 and q5 stay empty, since neither has a cached title. In q4 the track's
// own values win over the cached ones.
TEST_F(QueueRows, TitlesAndGapsFallBackToTheFileCache) {
    auto q = queue();
    ASSERT_EQ(q.size(), 5u);
    struct Expect {
        const char* title;
        std::optional<std::string> artist;
        std::optional<double> duration;
        std::optional<std::string> cover;
    } expected[] = {
        {"Titre du cache", "Artiste du cache", 200.5, "/t/1.jpg"},
        {"Inconnu", std::nullopt, std::nullopt, std::nullopt},
        {"", "Moi", 12.0, "/c.jpg"},
        {"Mon titre", "Moi", 1.0, "/c.jpg"},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    // The expectations are matched by index, so the query must return the entries in the order of
    // their positions, 0 to 4.
    for (std::size_t i = 0; i < q.size(); ++i) {
        EXPECT_EQ(q[i].title, expected[i].title) << i;
        EXPECT_EQ(q[i].artist, expected[i].artist) << i;
        EXPECT_EQ(q[i].duration, expected[i].duration) << i;
        EXPECT_EQ(q[i].cover, expected[i].cover) << i;
        EXPECT_EQ(q[i].position, static_cast<int>(i));
    }
    // Only the row form fills gaps: the stored row keeps what was sent.
    EXPECT_TRUE(db.one("SELECT artist FROM queue_tracks WHERE queue_id = 'q1'").is_null("artist"));

    // The state row of profile 1 exists without being inserted here. Its track list is attached by
    // hand afterwards, with a single entry, to see tracks nested under the state's keys.
    QueueState state = rec::from_row<QueueState>(db.one("SELECT * FROM queue_state WHERE profil_id = 1"));
    state.tracks = {q[0]};
    EXPECT_EQ(rec::to_json_text(state),
              R"({"profilId":1,"currentIndex":-1,"isShuffled":false,"repeatMode":"off","tracks":[)"
              R"({"queueId":"q1","profilId":1,"position":0,"path":"/m/cached.flac","title":"Titre du cache",)"
              R"("artist":"Artiste du cache","duration":200.5,"cover":"/t/1.jpg"}]})");
}

TEST(QueuePayload, CamelCaseKeysFiveRequired) {
    auto t = rec::from_json<QueueTrack>(rec::parse_json_args(
        R"({"queueId":"6f1c","profilId":1,"position":2,"path":"/m/a.flac","title":"A"})"));
    // Each optional counts as true when it holds a value, so this one check fails if any of the
    // three was filled.
    EXPECT_FALSE(t.artist || t.duration || t.cover);
    EXPECT_EQ(rec::to_json_text(t),
              R"({"queueId":"6f1c","profilId":1,"position":2,"path":"/m/a.flac","title":"A","artist":null,)"
              R"("duration":null,"cover":null})");
    // Where several keys are missing, the first in field order is named: the second payload lacks
    // queueId and path, and queueId is reported. Snake-case keys count as unknown and so do not
    // fill the required ones. 3000000000 is above the i32 limit of 2147483647, and an array must
    // hold all eight elements, nulls included.
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"queueId":"q","profilId":1,"position":2,"path":"/p"})", "missing field `title`"},
        {R"({"profilId":1,"position":2,"title":"t"})", "missing field `queueId`"},
        {R"({"queue_id":"q","profil_id":1,"position":2,"path":"/p","title":"t"})", "missing field `queueId`"},
        {R"({"queueId":"q","profilId":1,"position":3000000000,"path":"/p","title":"t"})",
         "invalid value: integer `3000000000`, expected i32"},
        {R"({"queueId":"q","profilId":1,"position":2,"path":"/p","title":"t","queueId":"r"})",
         "duplicate field `queueId`"},
        {R"(["q",1,2,"/p","t",null,null])", "invalid length 7, expected struct QueueTrack with 8 elements"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { rec::from_json<QueueTrack>(rec::parse_json_args(c.payload)); }), c.error)
            << c.payload;
    // A list may mix the two forms: the first entry is an array in field order, the second an
    // object. The whole number 1 is accepted for the duration and becomes 1.0.
    auto list = rec::from_json<std::vector<QueueTrack>>(
        rec::parse_json_args(R"([["a",1,0,"/a","A",null,1,null],{"queueId":"b","profilId":1,"position":1,"path":"/b","title":"B"}])"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].duration, 1.0);
}

TEST(QueuePayload, CommandArgumentsWrapTheRefusal) {
    auto args = rec::parse_json_args(
        R"({"profilId":1,"payload":{"queueId":"q","profilId":1,"position":0,"path":"/p"},"list":[],"none":null})");
    tavrelo::commands::CommandArgs a("add_queue_track", args, false);
    try {
        // A refusal leaves by exception, so the next line is reached only if the payload was
        // accepted. The message adds the argument's name and the command's name in front of the
        // decoder's own text.
        a.record<QueueTrack>("payload");
        FAIL() << "accepted";
    } catch (const tavrelo::commands::CommandError& e) {
        EXPECT_STREQ(e.what(), "invalid args `payload` for command `add_queue_track`: missing field `title`");
    }
    // An empty list is a valid value, and an optional argument is empty both when it is null and
    // when its key is absent.
    EXPECT_TRUE(a.record<std::vector<QueueTrack>>("list").empty());
    EXPECT_FALSE(a.opt_record<QueueTrack>("none"));
    EXPECT_FALSE(a.opt_record<QueueTrack>("absent"));
}

TEST(HistoryRows, CacheFieldsAreNullWhenTheFileLeftTheCache) {
    MigratedDb db;
    // Both recent files carry cache id 5, but the cache entry has only the path of the first.
    // Profile 2's like of /m/gone.flac is there to show that likes are not mixed between profiles.
    db.exec(R"(
        INSERT INTO profil (id, name) VALUES (2, 'Autre');
        INSERT INTO library_cache (id, path, title, bits_per_sample, last_scanned_at)
          VALUES (5, '/m/a.flac', 'A', 24, '2026-03-01 10:20:30');
        INSERT INTO recent_files (profil_id, library_cache_id, path, last_played_at, last_position, play_count)
          VALUES (1, 5, '/m/a.flac', '2026-03-01 10:20:30', 0, 2), (1, 5, '/m/gone.flac', '2026-03-01 09:00:00', 12.5, 1);
        INSERT INTO track_liked (profil_id, library_cache_id, path, created_at) VALUES
          (1, 5, '/m/a.flac', '2026-03-02 08:00:00'), (2, 5, '/m/gone.flac', '2026-03-02 08:00:00');
    )");
    // The cache is joined by path, not by id, so /m/gone.flac finds no entry. The stored
    // r.library_cache_id and the joined c.id are therefore separate columns, the first still 5 and
    // the second NULL.
    auto recent = rec::from_rows<RecentFile>(db.all(R"(
        SELECT r.id, r.library_cache_id, r.path, r.last_played_at, r.last_position, r.play_count,
               c.id AS cache_id, c.path AS cache_path, c.title, c.artist, c.album, c.album_artist, c.year, c.genre,
               c.track_number, c.disc_number, c.duration, c.bitrate, c.bits_per_sample, c.sample_rate, c.channels,
               c.audio_format, c.mime_type, c.file_size, c.extra_tags, c.thumbnail_path, c.last_scanned_at,
               EXISTS (SELECT 1 FROM track_liked l WHERE l.path = r.path AND l.profil_id = r.profil_id) AS liked
        FROM recent_files r LEFT JOIN library_cache c ON c.path = r.path
        WHERE r.profil_id = 1 ORDER BY r.last_played_at DESC LIMIT 50)"));
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_TRUE(recent[0].liked);
    EXPECT_FALSE(recent[1].liked);  // liked by another profile only
    EXPECT_EQ(recent[1].library_cache_id, 5);
    EXPECT_FALSE(recent[1].cache_id || recent[1].cache_path || recent[1].title || recent[1].last_scanned_at);
    std::string text = rec::to_json_text(recent[0]);
    // last_position was inserted as 0 and is written as 0.0, because a real always carries a
    // fraction or an exponent in the JSON text.
    EXPECT_NE(text.find(R"("last_played_at":"2026-03-01T10:20:30Z","last_position":0.0,"play_count":2,)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("last_scanned_at":"2026-03-01T10:20:30Z","liked":true})"), std::string::npos) << text;

    // Unlike the history, liked tracks join the cache by id. With entry 5 gone the like stays
    // listed with its own path and time, and library_cache_id is null because it is taken from the
    // joined entry and not from the like.
    db.exec("DELETE FROM library_cache WHERE id = 5");
    auto liked = rec::from_rows<LikedTrack>(db.all(R"(
        SELECT l.id, l.created_at AS liked_at, l.path, c.id AS library_cache_id, c.title, c.artist, c.album,
               c.duration, c.thumbnail_path, c.bits_per_sample, c.audio_format, c.mime_type
        FROM track_liked l LEFT JOIN library_cache c ON c.id = l.library_cache_id
        WHERE l.profil_id = 1 ORDER BY l.created_at DESC)"));
    ASSERT_EQ(liked.size(), 1u);
    EXPECT_EQ(rec::to_json_text(liked[0]),
              R"({"id":1,"liked_at":"2026-03-02T08:00:00Z","path":"/m/a.flac","library_cache_id":null,"title":null,)"
              R"("artist":null,"album":null,"duration":null,"thumbnail_path":null,"bits_per_sample":null,)"
              R"("audio_format":null,"mime_type":null})");
}

}  // namespace
