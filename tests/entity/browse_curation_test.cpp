// Browsing records and the curation rows, and the record description.

#include "entity/browse.hpp"
#include "entity/curation.hpp"
#include "entity/records.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "entity/entity_support.hpp"

namespace {

namespace rec = tavrelo::entity::record;
using namespace tavrelo::entity;

// Checks browsing and curation records against exact JSON text, then the table that describes the
// records. Rows come from SELECT statements made of literals, so a fresh database file without any
// tables is enough for from_row. The mapping goes by column name, which is why each literal
// carries an alias. Output goes through to_json_text, either compared whole or searched for a
// fragment when the record is long.
TEST(BrowseRecords, SearchHitsStatsAndPins) {
    SearchResult artist{"a1", "artist", "Nina", std::nullopt, "/img.jpg", std::nullopt, 2};
    EXPECT_EQ(rec::to_json_text(artist),
              R"({"id":"a1","result_type":"artist","title":"Nina","subtitle":null,"thumbnail_path":"/img.jpg",)"
              R"("path":null,"library_id":2})");
    // Fields left alone keep their defaults, which the checks below see as 0, 0.0 and empty lists.
    LibraryStats stats;
    stats.formats = {{"FLAC", 10}};
    stats.total_duration_sec = 3600.0;
    std::string text = rec::to_json_text(stats);
    EXPECT_EQ(tavrelo::test::python_keys(text),
              "total_tracks,total_albums,total_artists,total_genres,total_duration_sec,total_size_bytes,avg_bitrate,"
              "total_play_count,formats,top_genres,top_artists,top_played,quality_hires,quality_lossless,"
              "quality_lossy\n");
    // Floating-point fields keep a decimal part even for whole values: 3600.0 and 0.0, next to the
    // integer 0 for the size.
    EXPECT_NE(text.find(R"("total_duration_sec":3600.0,"total_size_bytes":0,"avg_bitrate":0.0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("formats":[{"name":"FLAC","count":10}],"top_genres":[],)"), std::string::npos);

    tavrelo::test::TempDir dir;
    auto conn = tavrelo::helper::database::Connection::open((dir / "b.db").string(), true, 8);
    // The query has no columns for covers and top_artists; the row is accepted all the same and
    // both come out as empty lists.
    auto card = rec::from_row<LibraryOverview>(conn->fetch_one(
        "SELECT 'Rock' AS name, 3 AS total_albums, 7 AS total_tracks, NULL AS last_played_at"));
    EXPECT_EQ(rec::to_json_text(card),
              R"({"name":"Rock","total_albums":3,"total_tracks":7,"covers":[],"top_artists":[],"last_played_at":null})");
    auto pin = rec::from_row<LibraryPinItem>(conn->fetch_one(
        "SELECT 'artist' AS kind, 'a' AS id, 'Nina' AS title, NULL AS subtitle, NULL AS cover"));
    EXPECT_EQ(rec::to_json_text(pin), R"({"kind":"artist","id":"a","title":"Nina","subtitle":null,"cover":null})");
}

// The whole text has to be one number that fits 32 unsigned bits. One leading plus sign is
// allowed, but spaces, a second sign or trailing letters give no count instead of a partly read
// one: "12a" is not 12.
TEST(BrowseRecords, ChildCountOfABrowseContainer) {
    struct Case {
        // nullopt stands for an absent attribute and "" for an empty one; both give no count.
        std::optional<std::string_view> attribute;
        std::optional<std::uint32_t> children;
    } cases[] = {
        {"12", 12u},         {"+12", 12u},         {"0", 0u},        {"4294967295", 4294967295u},
        {"4294967296", {}},  {"-1", {}},           {"", {}},         {std::nullopt, {}},
        {"12a", {}},         {" 12", {}},          {"+", {}},        {"++1", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_child_count(c.attribute), c.children) << (c.attribute ? *c.attribute : "(none)");
    // An unknown number of children is written as null, which a reader can tell from 0.
    EXPECT_EQ(rec::to_json_text(FolderNode{"64", "Musique", std::nullopt}), R"({"id":"64","name":"Musique","children":null})");
}

TEST(CurationRows, NarrowRowsFromTheirQueries) {
    tavrelo::test::TempDir dir;
    auto conn = tavrelo::helper::database::Connection::open((dir / "c.db").string(), true, 8);
    auto merge = rec::from_row<AlbumMergeTrack>(conn->fetch_one(
        "SELECT 'al' AS album_id, 1 AS library_id, 't' AS title_normalized, 'a' AS artist_id, NULL AS cover_url, "
        "NULL AS path, NULL AS track_artist, NULL AS tag_album"));
    // NULL columns leave the optionals empty, so a single test over the three is enough.
    EXPECT_FALSE(merge.path || merge.track_artist || merge.tag_album);
    auto brief = rec::from_row<TrackBrief>(conn->fetch_one(
        "SELECT '/m/x' AS path, lower(COALESCE('', '')) AS extension, NULL AS title, NULL AS artist, NULL AS album, "
        "NULL AS album_artist, NULL AS year, 3 AS track_number, NULL AS disc_number, 1.5 AS duration, "
        "NULL AS thumbnail_path"));
    EXPECT_EQ(brief.extension, "");
    EXPECT_EQ(brief.track_number, 3);
    auto rule = rec::from_row<ArtistSplitRule>(conn->fetch_one(
        "SELECT 'A, B' AS name, 'split' AS decision, '[\"A\",\"B\"]' AS parts, 'user' AS source, NULL AS run_id, "
        "'2026-03-01 10:20:30' AS updated_at"));
    // The list stays the JSON text that was stored; reading the row does not parse it.
    EXPECT_EQ(rule.parts, R"(["A","B"])");
    // The decision is held as plain text in the row too, and turning it into the enum is a
    // separate step for the caller.
    EXPECT_EQ(rec::enum_from_text<SplitDecision>(rule.decision), SplitDecision::Split);
    auto link = rec::from_row<TrackLinkRow>(conn->fetch_one(
        "SELECT '/m/x' AS path, 2 AS library_id, 't' AS library_track_id, NULL AS artist_id, 'al' AS library_album_id"));
    EXPECT_EQ(rec::to_json_text(link),
              R"({"path":"/m/x","library_id":2,"library_track_id":"t","artist_id":null,"library_album_id":"al"})");
    // library_artist_id may be NULL while artist_id is set, and the JSON keeps both keys.
    auto ref = rec::from_row<ArtistRef>(conn->fetch_one("SELECT 'a' AS artist_id, NULL AS library_artist_id, 'A' AS name"));
    EXPECT_EQ(rec::to_json_text(ref), R"({"artist_id":"a","library_artist_id":null,"name":"A"})");
    auto fmt = rec::from_row<AlbumFormatRow>(conn->fetch_one(
        "SELECT '/m/x' AS path, NULL AS album_id, NULL AS cover, 'FLAC' AS audio_format, 24 AS bits_per_sample, "
        "96000 AS sample_rate"));
    EXPECT_EQ(fmt.sample_rate, 96000);
}

// describe_records returns tab-separated text with a header and then one line per field, so a
// record with several fields fills several lines. Searches for whole lines include the tabs and
// the final newline, so a change in any column of such a line fails the test.
TEST(RecordDescriptions, EveryRecordWithItsKeysAndColumns) {
    std::string out = describe_records();
    std::istringstream lines(out);
    std::string line;
    // Takes the header off first, so that the loop below sees nothing but field lines.
    std::getline(lines, line);
    EXPECT_EQ(line, "record\tforms\tfield\tjson_key\tcolumn\ttype\tnotes");
    std::set<std::string> records;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Six tabs mean seven columns. A column without content holds "-", so the count stays the
        // same for fields that have no JSON key or database column.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 6) << line;
        // The first column is the record name; the set merges the lines of one record into one
        // entry.
        records.insert(line.substr(0, line.find('\t')));
    }
    // These names have to be present, but further records in the description do not fail the test.
    for (const char* r : {"Library", "TrackListView", "TrackView", "Profil", "QueueTrack", "FileTagDetails",
                          "ScrobbleAccount", "AmpCommand", "ServerLibrary", "ExportBundle", "PreparedImage",
                          "DownloadedImage", "FileTags", "BatchProgressEvent", "BatchDoneEvent", "LocalTrackPayload",
                          "MatchedRelease", "AlbumMatchReport"})
        EXPECT_TRUE(records.count(r)) << r;
    // Field, JSON key and column are three separate names: here the JSON key is profilId while the
    // other two are profil_id.
    EXPECT_NE(out.find("QueueTrack\trow,json_in,json_out\tprofil_id\tprofilId\tprofil_id\tint64\t-\n"), std::string::npos);
    EXPECT_NE(out.find("Profil\trow,json_out\trole\trole\trole\tProfilRole\t-\n"), std::string::npos);
    // The forms column says row alone and the JSON key is "-", in line with the compile-time check
    // that this account cannot be written as JSON.
    EXPECT_NE(out.find("ScrobbleAccount\trow\ttoken\t-\ttoken\ttext\t-\n"), std::string::npos);
    // The note may_be_absent sets this field apart from cover_url of TrackView below, which is
    // optional text as well but carries no note.
    EXPECT_NE(out.find("Library\trow,json_out\tserver_name\tserver_name\tserver_name\topt text\tmay_be_absent\n"),
              std::string::npos);
    EXPECT_NE(out.find("TrackView\trow,json_out\tcover_url\tcover_url\tcover_url\topt text\t-\n"), std::string::npos);
    EXPECT_NE(out.find("AmpVolume\t-\tvalue\t-\t-\treal32\t-\n"), std::string::npos) << out.substr(0, 0);
}

}  // namespace
