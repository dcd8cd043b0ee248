// Batch, rename, lyrics, metadata-source and scrobbling records.

#include "entity/batch.hpp"
#include "entity/online.hpp"

#include <gtest/gtest.h>

#include "entity/entity_support.hpp"
#include "entity/record/json_parse.hpp"

namespace {

namespace rec = tavrelo::entity::record;
using namespace tavrelo::entity;
using tavrelo::test::error_of;

// Converts batch and online records between JSON text, database rows and C++ structs, and checks
// the exact output or error text. JSON comes in through from_json_text and enum_from_json, rows
// through from_row and from_rows on a MigratedDb filled beforehand, and output leaves through
// to_json_text, where key order matters. Refusals are exceptions, whose message error_of hands
// back for comparison.
TEST(BatchRecords, MoveOptionsNeedAllThreeKeys) {
    auto o = rec::from_json_text<std::optional<MoveOptions>>(R"({"roots":["/m"],"cleanup_empty":true,"satellites":false})");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->roots.at(0), "/m");
    // JSON null gives an empty optional, whereas an object that lacks a key is an error, as the
    // table below shows.
    EXPECT_FALSE(rec::from_json_text<std::optional<MoveOptions>>("null"));
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"cleanup_empty":true})", "missing field `satellites`"},
        {R"({"satellites":true,"roots":[]})", "missing field `cleanup_empty`"},
        {R"({"satellites":true,"cleanup_empty":false})", "missing field `roots`"},
        {R"({"satellites":"yes","cleanup_empty":false,"roots":[]})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"satellites":true,"cleanup_empty":false,"roots":[1]})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { rec::from_json_text<MoveOptions>(c.payload); }), c.error);
}

TEST(BatchRecords, ResultsPreviewsAndTheJournal) {
    // Pairs in moved are written as two-element arrays, while entries in failed become objects
    // with path and message.
    BatchResult done{"0123456789abcdef0123456789abcdef", 2, {}, {{"/a/1.flac", "/b/1.flac"}, {"/a/2.flac", "/b/2.flac"}}};
    EXPECT_EQ(rec::to_json_text(done),
              R"({"batch_id":"0123456789abcdef0123456789abcdef","succeeded":2,"failed":[],)"
              R"("moved":[["/a/1.flac","/b/1.flac"],["/a/2.flac","/b/2.flac"]]})");
    done.failed.push_back({"/a/3.flac", "Fichier introuvable"});
    EXPECT_NE(rec::to_json_text(done).find(R"("failed":[{"path":"/a/3.flac","message":"Fichier introuvable"}])"),
              std::string::npos);
    RenamePreview p{"/a/x.flac", "x.flac", "/b/x.flac", "x.flac", false, true, {"collision"}, {"album"}};
    // Compares the names and order of the keys, not their values.
    EXPECT_EQ(tavrelo::test::python_keys(rec::to_json_text(p)), "from,from_name,to,to_name,unchanged,blocked,issues,missing\n");

    tavrelo::test::MigratedDb db;
    // undone_at and finished are left to the column defaults, which show up below as null and
    // true.
    db.exec("INSERT INTO batch_journal (id, kind, pattern, created_at, total, succeeded, failed) "
            "VALUES ('b1', 'tags', NULL, '2026-03-01 10:20:30', 3, 3, 0)");
    // The aliases give the cast columns the names under which the record reads them.
    auto journal = rec::from_rows<BatchJournal>(db.all(
        "SELECT id, kind, pattern, CAST(created_at AS TEXT) AS created_at, total, succeeded, failed, "
        "CAST(undone_at AS TEXT) AS undone_at, finished FROM batch_journal ORDER BY created_at DESC LIMIT 20"));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(rec::to_json_text(journal[0]),
              R"({"id":"b1","kind":"tags","pattern":null,"created_at":"2026-03-01 10:20:30","total":3,"succeeded":3,)"
              R"("failed":0,"undone_at":null,"finished":true})");
}

TEST(OnlineRecords, LyricsRowsAndSources) {
    tavrelo::test::MigratedDb db;
    // Parents go in before the rows that refer to them: library, files, tracks, lyrics. The lyrics
    // insert names no columns, so it depends on the column order of the table. The second row
    // spells its source "Lrclib" on purpose, to make decoding fail.
    db.exec(R"(INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'M');
               INSERT INTO library_files (id, library_id, path, filename, extension, size) VALUES ('f', 1, '/a', 'a', '', 1), ('g', 1, '/b', 'b', '', 1);
               INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) VALUES ('t', 1, 'f', 'T', 't'), ('u', 1, 'g', 'U', 'u');
               INSERT INTO lyrics VALUES ('t', NULL, NULL, 'none', 1772360430, NULL), ('u', 'la', '[00:01.00]la', 'Lrclib', 1, 7);)");
    const char* select = "SELECT track_id, plain, synced, source, fetched_at, lrclib_id FROM lyrics WHERE track_id = ?";
    auto none = rec::from_row<Lyrics>(db.pool().fetch_one(select, tavrelo::helper::database::params("t")));
    // A track without lyrics still has a row: its source is the text "none", not null, and
    // fetched_at records the lookup.
    EXPECT_EQ(rec::to_json_text(none),
              R"({"track_id":"t","plain":null,"synced":null,"source":"none","fetched_at":1772360430,"lrclib_id":null})");
    // Enum texts are matched with their case, and the error names the column that held the bad
    // value.
    EXPECT_EQ(error_of([&] { rec::from_row<Lyrics>(db.pool().fetch_one(select, tavrelo::helper::database::params("u"))); }),
              "error occurred while decoding column \"source\": invalid value \"Lrclib\" for enum LyricsSource");

    EXPECT_EQ(rec::enum_from_json<MetadataSource>(rec::parse_json_args(R"("musicbrainz")")), MetadataSource::Musicbrainz);
    EXPECT_EQ(error_of([] { rec::enum_from_json<MetadataSource>(rec::parse_json_args(R"("Deezer")")); }),
              "unknown variant `Deezer`, expected `deezer` or `musicbrainz`");
    // A value that is not a string is refused as a wrong type, before any variant name is
    // compared.
    EXPECT_EQ(error_of([] { rec::enum_from_json<MetadataSource>(rec::parse_json_args("1")); }),
              "invalid type: integer `1`, expected enum MetadataSource");
    // Rounds to the nearest second with halves going up: 1499 gives 1 and 1500 gives 2.
    EXPECT_EQ(seconds_from_millis(1499), 1u);
    EXPECT_EQ(seconds_from_millis(1500), 2u);
    EXPECT_EQ(seconds_from_millis(0), 0u);
}

template <class T>
concept Writable = requires(const T& t) { rec::to_json_text(t); };
// Checked at compile time, so making the account writable as JSON breaks the build rather than a
// test run.
static_assert(!Writable<ScrobbleAccount>, "a scrobbling account holds credentials and is never written");
// The counterpart that shows the concept can be true; if it were false for each type, the
// assertion above would prove nothing.
static_assert(Writable<ScrobbleStatus>);

TEST(OnlineRecords, ScrobbleAccountsAndTheirStatus) {
    tavrelo::test::MigratedDb db;
    db.exec("INSERT INTO scrobble_accounts (profil_id, service, token, user_name, now_playing, api_key, api_secret) "
            "VALUES (1, 'lastfm', 'sk', 'moi', 0, 'k', 's')");
    auto account = rec::from_row<ScrobbleAccount>(db.pool().fetch_one(
        "SELECT service, token, user_name, now_playing, api_key, api_secret FROM scrobble_accounts WHERE profil_id = ? "
        "AND service = ?",
        tavrelo::helper::database::params(1, "lastfm")));
    EXPECT_EQ(account.token, "sk");
    EXPECT_FALSE(account.now_playing);
    // The status reports whether an API key is present, never the key itself, and takes over
    // neither token nor secret.
    ScrobbleStatus status{account.user_name, account.now_playing, 3, account.api_key.has_value()};
    EXPECT_EQ(rec::to_json_text(status), R"({"user_name":"moi","now_playing":false,"pending":3,"own_key":true})");
    // An empty composer is written as null and its key stays in place.
    EXPECT_EQ(rec::to_json_text(ReleaseTrack{1, 2, 1, "T", "A", 215, std::nullopt, "mb-1"}),
              R"({"key":1,"position":2,"disc":1,"title":"T","artist":"A","duration":215,"composer":null,"id":"mb-1"})");
    // Default-built records are enough here, since keys are written even when their values are
    // empty.
    EXPECT_EQ(tavrelo::test::python_keys(rec::to_json_text(ReleaseCandidate{})), "id,title,artist,cover,track_count,detail\n");
    EXPECT_EQ(tavrelo::test::python_keys(rec::to_json_text(RecordingCandidate{})), "id,title,artist,album,cover,duration\n");
}

}  // namespace
