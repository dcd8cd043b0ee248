/*
 * Drives the library indexer through lib::index_path on small real audio files and checks both the
 * returned track and the rows left in SQLite. The tests build their inputs with ffmpeg, metaflac
 * or mutagen, or write raw bytes, inside the fixture's music folder, then call index_path with the
 * shared context. Rows are read back as text through db.cli, where columns are joined by "|" and
 * each row ends in a newline. The cases cover a first index, an unchanged file, a forced reread,
 * cover choice, artist and rating tags, and failures at different stages. The external tools must
 * be installed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "helper/string/name_key.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/catalogue_support.hpp"
#include "service/library/library_service.hpp"
#include "support/must_run.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace lib = tavrelo::service::library;
using tavrelo::test::CatalogueDatabase;
using tavrelo::test::must_run;
using tavrelo::test::run_process;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A 0.3 s FLAC made by ffmpeg, tagged by ffmpeg's Vorbis comments.
void make_flac(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& tags) {
    // The output path has to come last, because ffmpeg applies the options before it to that
    // output. Each tag becomes its own "-metadata key=value" pair of arguments, and -y lets a
    // repeated path be overwritten.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=0.3:sample_rate=44100"};
    for (const auto& [k, v] : tags) {
        argv.push_back("-metadata");
        argv.push_back(k + "=" + v);
    }
    argv.push_back(path.string());
    must_run(argv);
}

// Writes a single 8x8 frame of one colour. Giving pictures different colours makes their bytes
// differ, so a byte comparison tells which one was stored.
void make_png(const fs::path& path, const char* colour) {
    must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=8x8",
              "-frames:v", "1", path.string()});
}

// GoogleTest constructs a new fixture for each test, and the exact row counts expected below
// depend on the catalogue starting empty.
class IndexFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The split rules are set through a free function, outside the database and the context,
        // so they are cleared here rather than left to whatever ran earlier in the process.
        lib::replace_split_rules({});
        music = db.dir() / "music";
        fs::create_directories(music);
        // The context ties the covers folder to the same directory and pool as db, so stored
        // pictures land under db.dir() and rows written by index_path are visible to db.cli.
        context = lib::app_covers_dir(db.dir().path(), db.pool());
    }

    lib::IndexContext context;
    CatalogueDatabase db;
    fs::path music;
};

TEST_F(IndexFile, ProbesStoresTheEmbeddedCoverAndWritesTheCatalogue) {
    fs::create_directories(music / "Album");
    const auto file = music / "Album" / "01 Song.FLAC";
    make_flac(file, {{"title", "Song"}, {"artist", "Nina Simone"}, {"album", "Pastel"}, {"date", "1965"},
                     {"tracknumber", "3"}});
    make_png(db.dir() / "front.png", "red");
    make_png(db.dir() / "back.png", "blue");
    // The album folder also gets a green cover, so the red picture expected below shows that an
    // embedded picture wins over one beside the file.
    make_png(music / "Album" / "cover.png", "green");
    // In metaflac's picture specification the first field is the picture type, 3 for front cover
    // and 4 for back cover. The empty fields leave the MIME type, description and dimensions for
    // metaflac to fill in.
    must_run({"metaflac", "--import-picture-from=3||||" + (db.dir() / "front.png").string(),
              "--import-picture-from=4||||" + (db.dir() / "back.png").string(), file.string()});

    auto track = lib::index_path(file.string(), std::nullopt, context, 1);
    // The first call returns the track with its status still "pending", although the library_files
    // row already reads "indexed" by the time the call is over, as the query further down shows. A
    // later call returns "indexed".
    EXPECT_EQ(track.status, "pending");
    EXPECT_EQ(track.title, "Song");
    EXPECT_EQ(track.artist, "Nina Simone");
    EXPECT_EQ(track.track_number, 3);
    EXPECT_EQ(track.extension, "flac");
    EXPECT_EQ(track.filename, "01 Song.FLAC");
    EXPECT_EQ(track.audio_format, "FLAC");
    EXPECT_EQ(track.sample_rate, 44100);
    ASSERT_TRUE(track.duration);
    EXPECT_NEAR(*track.duration, 0.3, 0.05);

    // Only the first picture is stored, named by its content.
    ASSERT_TRUE(track.thumbnail_path);
    EXPECT_EQ(tavrelo::test::file_text(*track.thumbnail_path), tavrelo::test::file_text(db.dir() / "front.png"));
    EXPECT_THAT(*track.thumbnail_path, StartsWith((db.dir() / "covers" / "albums" / "full").string()));
    EXPECT_EQ(std::distance(fs::directory_iterator(db.dir() / "covers" / "albums" / "full"), {}), 1);
    EXPECT_EQ(db.cli("SELECT cover_url FROM library_albums"), *track.thumbnail_path + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(db.cli("SELECT library_dir_id IS NULL, status, modified_at FROM library_files"),
              "1|indexed|" + std::to_string(st.st_mtime) + "\n");
    // json_array_length gives NULL for a missing path, so the 0 shows that attached_images is
    // present but has no elements, even though two pictures were embedded. The year comes from the
    // "date" tag.
    EXPECT_EQ(db.cli("SELECT json_extract(tags, '$.year'), json_array_length(tags, '$.attached_images') "
                     "FROM library_tracks"),
              "1965|0\n");

    // Unchanged: answered from the catalogue, the database left as it was.
    const auto before = db.cli(".dump");
    auto again = lib::index_path(file.string(), std::nullopt, context, 1);
    EXPECT_EQ(again.id, track.id);
    EXPECT_EQ(again.status, "indexed");
    // Comparing full dumps catches any changed row, including a timestamp or a counter that the
    // narrower queries would miss.
    EXPECT_EQ(db.cli(".dump"), before);

    // Rewritten within the second it was indexed in (the modification time,
    // in whole seconds, is the indexed one): only a caller that wrote the
    // file itself, as the tag editor does, knows to have it read again.
    must_run({"metaflac", "--remove-tag=TITLE", "--set-tag=TITLE=Renamed", file.string()});
    // Retagging may move the modification time, so it is set back to the value read before the
    // edit. Without this the next call could see a changed file and the "Song" check would fail.
    must_run({"touch", "-d", "@" + std::to_string(st.st_mtime), file.string()});
    lib::index_path(file.string(), std::nullopt, context, 1);
    EXPECT_EQ(db.cli("SELECT title FROM library_cache"), "Song\n");
    lib::index_path(file.string(), std::nullopt, context, 1, /*rewritten=*/true);
    EXPECT_EQ(db.cli("SELECT title FROM library_cache"), "Renamed\n");
    EXPECT_EQ(db.cli("SELECT title FROM library_tracks"), "Renamed\n");
}

// Every value of a multi-value tag and the POPM rating, which FFmpeg's own
// metadata would lose, reach the catalogue.
TEST_F(IndexFile, MultiValueArtistsAndRatingsReachTheCatalogue) {
    const auto flac = music / "multi.flac";
    make_flac(flac, {{"title", "Duo"}, {"album", "Pair"}});
    // ARTIST carries the joined text while ARTISTS is repeated, giving two separate Vorbis
    // comments. The expected main artist is "Alpha", not "Alpha & Beta", and both names must be
    // linked to the track.
    must_run({"metaflac", "--set-tag=ARTIST=Alpha & Beta", "--set-tag=ARTISTS=Alpha", "--set-tag=ARTISTS=Beta",
              flac.string()});
    const auto mp3 = music / "rated.mp3";
    must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.3", "-c:a", "libmp3lame",
              mp3.string()});
    // A blank ID3 object is filled and saved as version 2.4, which can hold several text values in
    // one frame, so the TXXX frame keeps Gamma and Delta apart.
    must_run({"/usr/bin/python3", "-c",
              "import sys\n"
              "from mutagen.id3 import ID3, TIT2, TPE1, TXXX, POPM\n"
              "t = ID3()\n"
              "t.add(TIT2(encoding=3, text='Rated'))\n"
              "t.add(TPE1(encoding=3, text='Gamma'))\n"
              "t.add(TXXX(encoding=3, desc='ARTISTS', text=['Gamma', 'Delta']))\n"
              "t.add(POPM(email='x@y', rating=255, count=0))\n"
              "t.save(sys.argv[1], v2_version=4)\n",
              mp3.string()});

    auto duo = lib::index_path(flac.string(), std::nullopt, context, 1);
    auto rated = lib::index_path(mp3.string(), std::nullopt, context, 1);
    EXPECT_EQ(duo.artist, "Alpha");
    EXPECT_EQ(rated.artist, "Gamma");
    // 255 is the top of POPM's one-byte rating range and maps to 5.0. The SQL check below prints
    // "5.0" rather than "5", so the value is stored as a real number.
    EXPECT_EQ(rated.rating, 5.0);
    // Sorting by name makes the result independent of tag order: Gamma and Delta were written in
    // that order but come back as Delta, Gamma.
    auto linked = [&](const std::string& track_id) {
        return db.cli("SELECT a.name FROM library_track_artists l JOIN artists a ON a.id = l.artist_id "
                      "WHERE l.library_track_id = '" + track_id + "' ORDER BY a.name");
    };
    EXPECT_EQ(linked(duo.id), "Alpha\nBeta\n");
    EXPECT_EQ(linked(rated.id), "Delta\nGamma\n");
    EXPECT_EQ(db.cli("SELECT rating FROM library_tracks WHERE id = '" + rated.id + "'"), "5.0\n");
}

// Real files whose artist tag names nobody are indexed under the artist of
// an absent tag.
TEST_F(IndexFile, BlankAndSeparatorOnlyArtistTagsGiveUnknownArtist) {
    const auto m4a = music / "empty.m4a";
    must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.3", "-c:a", "aac", m4a.string()});
    // The doubled backslash passes \xa9 through to Python, which turns it into the © that starts
    // MP4 atom names. The artist atom exists but holds an empty string, unlike an absent tag.
    must_run({"/usr/bin/python3", "-c",
              "import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\nf['\\xa9ART'] = ['']\n"
              "f['\\xa9nam'] = ['Empty']\nf.save()\n",
              m4a.string()});
    const auto blank = music / "blank.flac";
    make_flac(blank, {{"title", "Blank"}});
    must_run({"metaflac", "--set-tag=ARTIST= ", blank.string()});
    const auto separators = music / "separators.flac";
    make_flac(separators, {{"title", "Separators"}, {"artist", ";"}});
    for (const auto& file : {m4a, blank, separators}) {
        SCOPED_TRACE(file.filename().string());
        const auto track = lib::index_path(file.string(), std::nullopt, context, 1);
        EXPECT_EQ(track.artist, "Unknown Artist");
    }
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE status = 'indexed'"), "3\n");
}

TEST_F(IndexFile, AFileWithoutPictureTakesItsFolderCover) {
    const auto file = music / "a.flac";
    make_flac(file, {{"artist", "X"}});
    make_png(music / "folder.png", "green");
    auto track = lib::index_path(file.string(), std::nullopt, context, 1);
    ASSERT_TRUE(track.thumbnail_path);
    EXPECT_EQ(tavrelo::test::file_text(*track.thumbnail_path), tavrelo::test::file_text(music / "folder.png"));
}

TEST_F(IndexFile, AFailingFileKeepsItsPendingRowAndTheOthersStillIndex) {
    make_flac(music / "1.flac", {{"artist", "X"}, {"title", "One"}});
    // The unreadable file sits between two good ones, so indexing 3.flac shows that a failure does
    // not spoil the context for later calls. The temporary stream closes at the end of the
    // statement, so the bytes are on disk before indexing.
    std::ofstream(music / "2.mp3") << "not audio at all\n";
    make_flac(music / "3.flac", {{"artist", "X"}, {"title", "Three"}});
    std::vector<std::string> indexed;
    std::vector<std::string> errors;
    for (const char* name : {"1.flac", "2.mp3", "3.flac"}) {
        try {
            indexed.push_back(lib::index_path((music / name).string(), std::nullopt, context, 1).title);
        } catch (const lib::IndexError& e) {
            errors.emplace_back(e.what());
        }
    }
    EXPECT_EQ(indexed, (std::vector<std::string>{"One", "Three"}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
    EXPECT_EQ(db.cli("SELECT filename, status FROM library_files ORDER BY filename"),
              "1.flac|indexed\n2.mp3|pending\n3.flac|indexed\n");
    // The failed file has a library_files row but no library_cache entry.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_cache"), "2\n");
}

TEST_F(IndexFile, BrokenFilesFailClearlyAndWriteOnlyTheirPendingRow) {
    make_flac(music / "whole.flac", {{"artist", "X"}});
    const auto whole = tavrelo::test::file_text(music / "whole.flac");
    std::string random(40'000, '\0');
    // The bytes are computed, not drawn from a generator, so each run sees the same file. For i =
    // 1, 2654435761 >> 13 is 324027, whose low byte is 187.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The FLAC signature and STREAMINFO block take 42 bytes, so cutting at 60 leaves a valid start
    // that breaks off in what follows. The other inputs are empty, noise, plain text and a bare
    // DSD marker.
    const std::pair<const char*, std::string> cases[] = {
        {"empty.flac", ""},
        {"truncated.flac", whole.substr(0, 60)},
        {"random.m4a", random},
        {"text.ogg", "just some words\n"},
        {"track.dsf", "DSD \x1c"},
    };
    for (const auto& [name, bytes] : cases) {
        std::ofstream(music / name, std::ios::binary) << bytes;
        try {
            lib::index_path((music / name).string(), std::nullopt, context, 1);
            // ADD_FAILURE records the problem and lets the remaining cases run, where FAIL would
            // leave the test.
            ADD_FAILURE() << name << " was indexed";
        } catch (const lib::IndexError& e) {
            EXPECT_GT(std::string(e.what()).size(), 3u) << name;
            // A DSD header's own text comes inside a French reason.
            if (std::string_view(name).ends_with(".dsf"))
                EXPECT_EQ(std::string(e.what()).rfind("en-tête illisible (", 0), 0u) << e.what();
        }
    }
    // whole.flac only supplies bytes and is never indexed, so the five rows are exactly the five
    // broken files.
    EXPECT_EQ(db.cli("SELECT COUNT(*), SUM(status = 'pending') FROM library_files"), "5|5\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_cache"), "0\n");
}

TEST_F(IndexFile, MetadataAndExtensionEdges) {
    try {
        lib::index_path((music / "missing.flac").string(), std::nullopt, context, 1);
        FAIL();
    } catch (const lib::IndexError& e) {
        EXPECT_THAT(e.what(), StartsWith("Lecture des informations du fichier impossible : "));
    }
    // A missing file fails before any row is written, unlike an unreadable one, which keeps its
    // pending row.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files"), "0\n");

    // Before 1970: no modification stamp, and NULL compares equal to NULL.
    const auto old = music / ".flac";
    make_flac(music / "tmp.flac", {{"artist", "X"}});
    fs::rename(music / "tmp.flac", old);
    must_run({"touch", "-d", "1960-01-01 00:00:00 UTC", old.string()});
    auto first = lib::index_path(old.string(), std::nullopt, context, 1);
    EXPECT_EQ(first.extension, "");
    EXPECT_EQ(db.cli("SELECT modified_at IS NULL, status FROM library_files"), "1|indexed\n");
    const auto before = db.cli(".dump");
    EXPECT_EQ(lib::index_path(old.string(), std::nullopt, context, 1).id, first.id);
    EXPECT_EQ(db.cli(".dump"), before);
}

TEST_F(IndexFile, PoolErrorsAreReportedWithTheirPrefix) {
    auto pool = db.pool();
    lib::IndexContext closed = context;
    tavrelo::helper::database::PoolOptions options;
    options.path = (db.dir() / "other.db").string();
    // The copy gets its own pool on another database before close() is called, so the fixture's
    // pool stays open.
    closed.pool = tavrelo::helper::database::Pool::open(options);
    closed.pool->close();
    try {
        // x.flac is never created, yet the connection error is expected instead of the
        // missing-file one, so the pool is needed before the file is examined.
        lib::index_path((music / "x.flac").string(), std::nullopt, closed, 1);
        FAIL();
    } catch (const lib::IndexError& e) {
        EXPECT_THAT(e.what(), StartsWith("Connexion à la base de données impossible : "));
    }
}

TEST_F(IndexFile, StoredFilesAreFoundByTheirExactPath) {
    make_flac(music / "Song.flac", {{"artist", "X"}});
    lib::index_path((music / "Song.flac").string(), std::nullopt, context, 1);
    auto found = lib::get_library_file(*db.pool(), (music / "Song.flac").string());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, "indexed");
    // The lookup is case-sensitive: "song.flac" must not match the stored "Song.flac".
    EXPECT_FALSE(lib::get_library_file(*db.pool(), (music / "song.flac").string()));
}

}  // namespace
