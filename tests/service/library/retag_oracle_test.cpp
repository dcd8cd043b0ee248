// The catalogue after tags are corrected, by another program and a rescan or
// by the program's own tag writes, against the oracle of a fresh import of
// the same files into a new database: the albums (title, type, artist,
// tracks), the artists with their counts and the search answers must be the
// same, while the tracks keep their ids, plays, ratings, likes and playlist
// entries. Everything goes through the real program (tavrelo_invoke) on real
// FLAC files edited with metaflac, mutagen and the program's own writers.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/must_run.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace tavrelo::test;

namespace retag_oracle {

using Strings = std::vector<std::string>;
using Tags = std::map<std::string, std::string>;  // Vorbis field names

// One step of a case. The files are named by their index in the case's
// initial list; a moved file keeps its index.
struct Step {
    // Metaflac and Mutagen change the files from outside, so the catalogue learns of them at a
    // later Rescan step. Batch and Track go through the program's own commands and need no rescan
    // in between.
    enum Kind { Metaflac, Mutagen, Batch, Track, Rescan, Move, Remove } kind;
    std::vector<int> files;
    Tags tags;
    std::string to;  // Move: the folder, under the music folder
};

// The steps run in order against one catalogue. The expected result is never written down in a
// case, because it comes from importing whatever files the steps leave behind.
struct Case {
    std::string name;
    std::vector<Tags> initial;  // one entry per file, in folder "Abbey"
    std::vector<Step> steps;
    // When false, the checks on ids, plays, ratings, likes and playlist entries are skipped, while
    // the views and the pins are still checked.
    bool keeps_tracks = true;   // every file stays the same track
};

// These builders fill Step by position, so a change in the order of its members must be followed
// here.
Step metaflac(std::vector<int> files, Tags tags) { return {Step::Metaflac, std::move(files), std::move(tags), {}}; }
Step mutagen(std::vector<int> files, Tags tags) { return {Step::Mutagen, std::move(files), std::move(tags), {}}; }
Step batch(std::vector<int> files, Tags tags) { return {Step::Batch, std::move(files), std::move(tags), {}}; }
Step each(std::vector<int> files, Tags tags) { return {Step::Track, std::move(files), std::move(tags), {}}; }
Step rescan() { return {Step::Rescan, {}, {}, {}}; }
Step move(int file, std::string to) { return {Step::Move, {file}, {}, std::move(to)}; }
Step remove_file(int file) { return {Step::Remove, {file}, {}, {}}; }

// The artist and composer are misspelled on purpose of the cases, and there is no ALBUMARTIST
// field, so a case that sets one adds it new.
Tags beatels(const std::string& title) {
    return {{"TITLE", title}, {"ARTIST", "Beatels"}, {"ALBUM", "Abbey"}, {"COMPOSER", "Lenon"}};
}
// Index 0 becomes a.flac with the title "Come", 1 becomes b.flac and 2 becomes c.flac. The steps
// of the cases refer to these indexes.
const std::vector<Tags> kAbbey = {beatels("Come"), beatels("Something"), beatels("Octopus")};

// The program's edit keys for the Vorbis fields the cases change.
std::string edit_key(const std::string& field) {
    static const std::map<std::string, std::string> keys{
        {"ARTIST", "artist"}, {"ALBUMARTIST", "album_artist"}, {"TITLE", "title"}, {"ALBUM", "album"},
        {"COMPOSER", "composer"}};
    // A field without an entry makes at() throw, so a case with an unmapped field fails instead of
    // sending an edit without it.
    return keys.at(field);
}

// One database under its own data home. Two instances with different homes share nothing but the
// music files, which is what lets one serve as the oracle for the other.
class Catalogue {
public:
    // The command has to run before the INSERT, since the sqlite3 shell alone would open a
    // database without a library table. Library 7 is the one every later call in this file names.
    explicit Catalogue(const fs::path& home) : home_(home), env_{{"XDG_DATA_HOME", home.string()}, {"DISPLAY", ""}} {
        EXPECT_EQ(invoke("take_launch_commands", "{}").exit_code, 0);
        EXPECT_EQ(sql("INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'M')"), "");
    }
    ProcessResult invoke(const std::string& command, const std::string& args) const {
        return run_process({built_program("tavrelo_invoke").string(), command, args}, env_);
    }
    // Failures are recorded without stopping the test. Output that does not parse yields a JSON
    // null, and a caller that then asks for as_array() gets an exception, which also fails the
    // test.
    json::value ok(const std::string& command, const json::object& args) const {
        const auto r = invoke(command, json::serialize(args));
        EXPECT_EQ(r.exit_code, 0) << command << ": " << r.out << r.err;
        json::error_code ec;
        auto value = json::parse(r.out, ec);
        EXPECT_FALSE(ec) << command << ": " << r.out;
        return value;
    }
    // Output and errors are joined, so an empty string means that the statement succeeded and
    // returned no row. A single count comes back with its line end, as in "0\n".
    std::string sql(const std::string& statement) const {
        const auto r = run_process({"sqlite3", "-batch", "-separator", "|", db().string(), statement});
        return r.out + r.err;
    }
    fs::path db() const { return home_ / "io.tavrelo.desktop-player" / "tavrelo.db"; }

    // What the listener sees: albums, artists and the search answers for
    // every name the case has used, each as sorted lines.
    Strings view(const Strings& queries) const {
        // Ids are left out because two databases need not agree on them. Nothing is deduplicated
        // either: an artist listed twice under one name gives two lines and differs from a
        // catalogue that has it once.
        Strings lines;
        const auto albums = ok("get_albums", {{"libraryId", 7}});
        for (const auto& a : albums.as_array()) {
            const auto& o = a.as_object();
            lines.push_back("album " + std::string(o.at("title").as_string()) + "|" +
                            std::string(o.at("album_type").as_string()) + "|" +
                            std::string(o.at("artist").as_string()) + "|" +
                            std::to_string(o.at("total_tracks").to_number<std::int64_t>()));
        }
        const auto artists = ok("get_artists", {{"libraryId", 7}});
        for (const auto& a : artists.as_array()) {
            const auto& o = a.as_object();
            lines.push_back("artist " + std::string(o.at("name").as_string()) + "|" +
                            std::to_string(o.at("total_albums").to_number<std::int64_t>()) + "|" +
                            std::to_string(o.at("total_tracks").to_number<std::int64_t>()));
        }
        const auto composers = ok("get_composers", {{"libraryId", 7}});
        for (const auto& c : composers.as_array()) {
            const auto& o = c.as_object();
            lines.push_back("composer " + std::string(o.at("name").as_string()) + "|" +
                            std::to_string(o.at("total_tracks").to_number<std::int64_t>()));
        }
        // Each line carries its query, so a hit that answers the wrong name shows as a difference.
        // For example, a track still found under "Beatels" after its correction adds a "search
        // Beatels" line that a fresh import lacks.
        for (const auto& q : queries) {
            const auto hits = ok("search", {{"query", q}, {"profilId", 1}, {"limit", 50}});
            for (const auto& hit : hits.as_array()) {
                const auto& o = hit.as_object();
                lines.push_back("search " + q + " " + std::string(o.at("result_type").as_string()) + "|" +
                                std::string(o.at("title").as_string()));
            }
        }
        // Sorting makes the comparison independent of the order in which the commands list their
        // rows, so the ranking of search hits is not tested.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

private:
    fs::path home_;
    std::map<std::string, std::string> env_;
};

// GoogleTest builds a new fixture for each case, so the files, the names and the clock start
// afresh every time.
class RetagOracle : public ::testing::TestWithParam<Case> {
protected:
    void make_files(const std::vector<Tags>& initial) {
        // The seed lies beside the music folder and not in it, so the import does not count it as
        // a track. All files of a case are copies of this one recording and differ in their tags
        // alone.
        const auto seed = dir / "seed.flac";
        must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", seed.string()});
        for (std::size_t i = 0; i < initial.size(); ++i) {
            // The index gives the letter: 0 is a.flac, 2 is c.flac. This holds for up to 26 files.
            const fs::path file = music / "Abbey" / (std::string(1, char('a' + i)) + ".flac");
            fs::create_directories(file.parent_path());
            fs::copy_file(seed, file);
            // Removing all tags first drops whatever ffmpeg wrote into the seed, so a file holds
            // exactly the fields its case lists.
            std::vector<std::string> argv{"metaflac", "--remove-all-tags"};
            for (const auto& [k, v] : initial[i]) argv.push_back("--set-tag=" + k + "=" + v);
            argv.push_back(file.string());
            must_run(argv);
            files.push_back(file);
        }
    }
    // A tagger's write a while after the last one: the rescan sees a change
    // of time even when the size stayed.
    void later(const fs::path& file) {
        // The stamp grows over all files and steps: three files edited in one step get the start
        // time plus 10, 20 and 30 seconds. No two outside edits share a time, however fast the
        // test runs.
        stamp += std::chrono::seconds(10);
        fs::last_write_time(file, stamp);
    }
    void run(const Step& step, const Catalogue& catalogue) {
        switch (step.kind) {
        case Step::Metaflac:
            for (int i : step.files) {
                std::vector<std::string> argv{"metaflac"};
                for (const auto& [k, v] : step.tags) {
                    // metaflac's --set-tag adds a field beside those of the same name. Without the
                    // removal a corrected file would hold both ARTIST=Beatels and ARTIST=Beatles.
                    argv.push_back("--remove-tag=" + k);
                    argv.push_back("--set-tag=" + k + "=" + v);
                }
                argv.push_back(files[i].string());
                must_run(argv);
                later(files[i]);
            }
            break;
        case Step::Mutagen:
            for (int i : step.files) {
                // Assigning a key in mutagen replaces all its values, so no removal is needed. The
                // values are pasted between single quotes in the script and must not contain one;
                // the path travels as an argument.
                std::string script = "import sys; from mutagen.flac import FLAC; f = FLAC(sys.argv[1]); ";
                for (const auto& [k, v] : step.tags) script += "f['" + k + "'] = ['" + v + "']; ";
                script += "f.save()";
                must_run({"/usr/bin/python3", "-c", script, files[i].string()});
                later(files[i]);
            }
            break;
        case Step::Batch: {
            // One command carries all paths and a single edit, so the files change together.
            json::array paths;
            for (int i : step.files) paths.emplace_back(files[i].string());
            json::object edit;
            for (const auto& [k, v] : step.tags) edit[edit_key(k)] = v;
            catalogue.ok("write_tags_batch", {{"paths", paths}, {"edit", edit}});
            break;
        }
        case Step::Track:
            // One command per file, so the catalogue passes through states where the album is
            // partly corrected: after the first of three writes, one track says "Beatles" and two
            // still say "Beatels".
            for (int i : step.files) {
                json::object edit;
                for (const auto& [k, v] : step.tags) edit[edit_key(k)] = v;
                catalogue.ok("write_track_tags", {{"path", files[i].string()}, {"edit", edit}});
            }
            break;
        case Step::Rescan:
            catalogue.ok("rescan_library", {{"libraryId", 7}});
            break;
        case Step::Move: {
            // The file keeps its name and its modification time and changes its folder. The new
            // path is stored back under the same index, so later steps and history() find it.
            const fs::path to = music / step.to / files[step.files[0]].filename();
            fs::create_directories(to.parent_path());
            fs::rename(files[step.files[0]], to);
            files[step.files[0]] = to;
            break;
        }
        case Step::Remove:
            // The entry stays in the list, so the indexes of the other files do not shift;
            // history() passes over it.
            fs::remove(files[step.files[0]]);
            break;
        }
        // New values join the names to search, next to the old ones gathered at the start. Both
        // spellings are therefore queried at the end.
        for (const auto& [k, v] : step.tags) names.push_back(v);
    }
    // track id, plays, rating of each file still there, by path.
    Strings history(const Catalogue& catalogue) {
        Strings lines;
        // A line looks like the id followed by "|3|4.5". A file whose track row is gone gives an
        // empty line, and a file with two tracks gives two rows, so both show up in the
        // comparison.
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!fs::exists(files[i])) continue;
            lines.push_back(catalogue.sql("SELECT t.id || '|' || t.play_count || '|' || t.rating FROM library_tracks t "
                                          "JOIN library_files f ON f.id = t.file_id WHERE f.path = '" +
                                          files[i].string() + "'"));
        }
        return lines;
    }

    // This must stay above the music path, whose initializer uses it; members are initialized in
    // the order they are declared.
    TempDir dir;
    fs::path music = dir / "music";
    std::vector<fs::path> files;
    Strings names{"Abbey", "Beatels"};
    fs::file_time_type stamp = fs::file_time_type::clock::now();
};

// The import comes first, then the history is planted straight into the database, then the steps
// run, and only then is the second catalogue made from the files as they now are.
TEST_P(RetagOracle, TheCatalogueEqualsAFreshImportOfTheSameFiles) {
    const Case& c = GetParam();
    make_files(c.initial);
    for (const auto& tags : c.initial)
        for (const auto& [k, v] : tags) names.push_back(v);
    TempDir home;
    const Catalogue catalogue(home.path());
    catalogue.ok("add_directory", {{"libraryId", 7}, {"directory", music.string()}});

    // The listener's history on every track, an artist and the album pinned.
    ASSERT_EQ(catalogue.sql("UPDATE library_tracks SET play_count = 3, rating = 4.5;"
                            "INSERT INTO track_liked (profil_id, library_cache_id, path) "
                            "  SELECT 1, cache_id, (SELECT path FROM library_files f WHERE f.id = file_id) "
                            "  FROM library_tracks;"
                            "INSERT INTO playlists (id, profil_id, name) VALUES (1, 1, 'P');"
                            "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) "
                            "  SELECT 1, id, rowid FROM library_tracks;"
                            "INSERT INTO library_pins (library_id, artist_id) SELECT 7, artist_id FROM library_albums;"
                            "INSERT INTO library_pins (library_id, library_album_id) SELECT 7, id FROM library_albums;"),
              "");
    // Taken after the plays and ratings are set and before the first step, so it holds the ids
    // that the steps have to preserve.
    const Strings before = history(catalogue);

    for (const auto& step : c.steps) run(step, catalogue);

    // This import has to follow the last step, as it must see the final tags and paths. It never
    // meets a spelling that the steps removed from every file.
    TempDir fresh_home;
    const Catalogue fresh(fresh_home.path());
    fresh.ok("add_directory", {{"libraryId", 7}, {"directory", music.string()}});
    // unique() drops only equal neighbours, hence the sort before it. Both views get the same
    // list, so each name is searched once in each catalogue.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(catalogue.view(names), fresh.view(names));

    if (c.keeps_tracks) {
        EXPECT_EQ(history(catalogue), before);
        // Every file was given one like and one playlist entry, so three files must still give
        // "3\n". A like that has lost its link to a track has a null library_cache_id and is not
        // counted.
        const std::string n = std::to_string(files.size());
        EXPECT_EQ(catalogue.sql("SELECT COUNT(*) FROM track_liked WHERE library_cache_id IS NOT NULL"), n + "\n");
        EXPECT_EQ(catalogue.sql("SELECT COUNT(*) FROM playlist_items"), n + "\n");
    }
    // A pin never names an artist the list no longer has.
    Strings listed;
    const auto artists = catalogue.ok("get_artists", {{"libraryId", 7}});
    for (const auto& a : artists.as_array())
        listed.emplace_back(a.at("id").as_string());
    const auto pins = catalogue.ok("get_library_pins", {{"libraryId", 7}});
    for (const auto& pin : pins.as_array()) {
        const auto& o = pin.as_object();
        // Pins of albums are in the same list, so a pin without an artist id is passed over.
        if (o.contains("artist_id") && o.at("artist_id").is_string())
            EXPECT_NE(std::find(listed.begin(), listed.end(), std::string(o.at("artist_id").as_string())),
                      listed.end())
                << json::serialize(pin);
    }
    // The same rule is asked of the tables themselves, which covers pin rows whether or not the
    // command above returns them.
    EXPECT_EQ(catalogue.sql("SELECT COUNT(*) FROM library_pins WHERE artist_id IS NOT NULL AND artist_id NOT IN "
                            "(SELECT artist_id FROM library_artists WHERE library_id = 7)"),
              "0\n");
}

// A catalogue an earlier build left wrong after a corrected artist (the
// album a compilation of "Various Artists", which has no track) is mended
// by the next rescan, though no file changed.
TEST(RetagHealing, ARescanMendsACompilationLeftByAnEarlierCorrection) {
    // No second database is needed here: the view taken right after the import is the expected
    // result, and the same catalogue must return to it.
    TempDir dir;
    const fs::path music = dir / "music";
    fs::create_directories(music / "Abbey");
    must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-metadata",
              "artist=Beatles", "-metadata", "album=Abbey", (music / "Abbey" / "a.flac").string()});
    // The copy carries the same artist and album, so a correct import has two tracks by one
    // artist.
    fs::copy_file(music / "Abbey" / "a.flac", music / "Abbey" / "b.flac");
    TempDir home;
    const Catalogue catalogue(home.path());
    catalogue.ok("add_directory", {{"libraryId", 7}, {"directory", music.string()}});
    const Strings names{"Abbey", "Beatles", "Various"};
    const Strings fresh = catalogue.view(names);
    // The album is handed to an artist with no track, and that artist is listed in library 7. The
    // files and track rows are left alone, so the rescan meets no changed time or size.
    ASSERT_EQ(catalogue.sql("INSERT INTO artists (id, name, name_normalized, sort_name) "
                            "VALUES ('va', 'Various Artists', 'various artists', 'Various Artists');"
                            "INSERT INTO library_artists (id, library_id, artist_id) VALUES ('lva', 7, 'va');"
                            "UPDATE library_albums SET artist_id = 'va', album_type = 'compilation';"),
              "");
    // Proves that the damage is visible in the view; otherwise the last comparison would pass even
    // if the rescan mended nothing.
    ASSERT_NE(catalogue.view(names), fresh);
    catalogue.ok("rescan_library", {{"libraryId", 7}});
    EXPECT_EQ(catalogue.view(names), fresh);
}

const Tags kBeatles{{"ARTIST", "Beatles"}};
// Unlike the set above, this also writes the album artist. With the shorter one, a file that
// already has ALBUMARTIST "Beatels" keeps it, and the fresh import decides what that should look
// like.
const Tags kBeatlesBoth{{"ARTIST", "Beatles"}, {"ALBUMARTIST", "Beatles"}};

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits. The cases that delete or move a file pass false at the end: after a deletion, for
// instance, history() returns two lines where it returned three before.
INSTANTIATE_TEST_SUITE_P(
    Corrections, RetagOracle,
    ::testing::Values(
        Case{"MetaflacOnAllThenRescan", kAbbey, {metaflac({0, 1, 2}, kBeatles), rescan()}},
        Case{"MetaflacWithAlbumArtist", kAbbey, {metaflac({0, 1, 2}, kBeatlesBoth), rescan()}},
        Case{"MutagenThenTwoRescans", kAbbey, {mutagen({0, 1, 2}, kBeatles), rescan(), rescan()}},
        Case{"BatchWrite", kAbbey, {batch({0, 1, 2}, kBeatles)}},
        Case{"BatchWriteWithAlbumArtist", kAbbey, {batch({0, 1, 2}, kBeatlesBoth)}},
        Case{"TrackWrites", kAbbey, {each({0, 1, 2}, kBeatles)}},
        Case{"TrackWritesWithAlbumArtist", kAbbey, {each({0, 1, 2}, kBeatlesBoth)}},
        Case{"PartOfTheAlbum", kAbbey, {metaflac({0}, kBeatles), rescan()}},
        Case{"PartThenTheRest", kAbbey, {metaflac({0}, kBeatles), rescan(), batch({1, 2}, kBeatles)}},
        Case{"OwnWriteThenOutsideEdit", kAbbey, {each({1}, kBeatles), metaflac({0, 2}, kBeatles), rescan()}},
        Case{"ComposerCorrected", kAbbey, {metaflac({0, 1}, {{"COMPOSER", "Lennon"}}), rescan(),
                                           batch({2}, {{"COMPOSER", "Lennon"}, {"ARTIST", "Beatles"}})}},
        Case{"TitleWithTheArtist", kAbbey,
             {metaflac({0, 1, 2}, {{"ARTIST", "Beatles"}, {"TITLE", "Here"}}), rescan()}},
        Case{"AlbumArtistOnSomeTracksOfACompilation",
             {beatels("One"), {{"TITLE", "Two"}, {"ARTIST", "Kinks"}, {"ALBUM", "Abbey"}},
              {{"TITLE", "Three"}, {"ARTIST", "Who"}, {"ALBUM", "Abbey"}}},
             {metaflac({0}, {{"ALBUMARTIST", "Various"}}), rescan()}},
        Case{"ArtistCorrectedUnderAnOldAlbumArtist",
             {{{"TITLE", "One"}, {"ARTIST", "Beatels"}, {"ALBUMARTIST", "Beatels"}, {"ALBUM", "Abbey"}},
              {{"TITLE", "Two"}, {"ARTIST", "Beatels"}, {"ALBUMARTIST", "Beatels"}, {"ALBUM", "Abbey"}}},
             {each({0}, kBeatles), metaflac({1}, kBeatles), rescan()}},
        Case{"AlbumArtistCorrectedAlone",
             {{{"TITLE", "One"}, {"ARTIST", "Beatles"}, {"ALBUMARTIST", "Beatels"}, {"ALBUM", "Abbey"}},
              {{"TITLE", "Two"}, {"ARTIST", "Beatles"}, {"ALBUMARTIST", "Beatels"}, {"ALBUM", "Abbey"}}},
             {batch({0, 1}, {{"ALBUMARTIST", "Beatles"}})}},
        Case{"DeletedFileThatMadeACompilation",
             {{{"TITLE", "One"}, {"ARTIST", "Beatles"}, {"ALBUM", "Abbey"}},
              {{"TITLE", "Two"}, {"ARTIST", "Beatles"}, {"ALBUM", "Abbey"}}, beatels("Three")},
             {remove_file(2), rescan()},
             false},
        Case{"MovedAndRetaggedBetweenRescans", kAbbey,
             {move(2, "Elsewhere"), metaflac({2}, kBeatles), rescan(), metaflac({0, 1}, kBeatles), rescan()},
             false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace retag_oracle
