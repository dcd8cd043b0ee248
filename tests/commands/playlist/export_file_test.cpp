// The export file through the real command table, read back by Python's
// json (repeated keys refused) and by jq.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/library/browse_support.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;

// Exports a small seeded library with its playlists and likes through the command table, then
// reads the file back as raw text and through two outside JSON parsers. SetUp stores rows in an
// order that differs from the one expected in the file, so the checks can tell sorting from
// insertion order. The test also compares the command's summary with the seeded data, and ends
// with a destination whose folder does not exist.
class ExportFileTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        artist("ar", "Ärtist");
        album("al", "Album\tTab", "ar");
        for (int i = 1; i <= 4; ++i) {
            TrackRow t;
            t.id = "t" + std::to_string(i);
            t.title = "Titre " + std::to_string(i);
            t.artist_id = "ar";
            t.album_id = "al";
            // 245 is a whole number, to see it written with its .0; track 2 gets a fractional
            // duration below.
            t.duration = i == 1 ? std::optional<double>(245.0) : std::nullopt;
            track(t);
        }
        sql("UPDATE library_cache SET duration = 12.5 WHERE path LIKE '/music/t2.flac%'");
        // Insertion order and position disagree: Deux is stored first at position 1, Une second at
        // position 0, and the file must list Une first. Deux holds rules text without being smart,
        // and Python must read its rules as None.
        sql("INSERT INTO playlists (id, profil_id, name, position, is_smart, rules) VALUES "
            "(1, 1, 'Deux', 1, 0, 'ignored'), (2, 1, 'Une', 0, 0, NULL), "
            "(3, 1, 'Smart \"q\"', 2, 1, '{\"match\":\"all\",\"rules\":[],\"limit\":null}')");
        sql("INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES "
            "(1, 't2', 1), (1, 't1', 0), (1, 't3', 2), (2, 't4', 0)");
        // The later like is inserted first. The remote one has no library row, which is why jq
        // reads its title as null.
        sql("INSERT INTO track_liked (profil_id, path, library_cache_id, created_at) VALUES "
            "(1, '/music/t1.flac', (SELECT id FROM library_cache WHERE path LIKE '/music/t1.flac%'), '2024-01-02 00:00:00'), "
            "(1, 'remote://5/x', NULL, '2024-01-01 00:00:00')");
    }
};

TEST_F(ExportFileTest, WritesTheDocumentThatIndependentReadersAccept) {
    // The target already holds 100000 bytes, far more than this small export. Leftover filler
    // would break the last-character check below.
    const std::filesystem::path dest = root.path() / "export.json";
    { std::ofstream(dest) << std::string(100000, 'x'); }
    const json::object summary =
        ok("export_settings_and_playlists", json::serialize(json::object{{"path", dest.string()}})).as_object();
    const std::string text = test::file_text(dest);
    EXPECT_EQ(summary.at("path").as_string(), dest.string());
    EXPECT_EQ(summary.at("playlists"), 3);
    EXPECT_EQ(summary.at("tracks"), 4);
    EXPECT_EQ(summary.at("liked"), 2);
    EXPECT_EQ(summary.at("bytes").to_number<std::uint64_t>(), text.size());

    // Layout: no mark, LF only, no final line break, UTF-8 unescaped.
    EXPECT_EQ(text.substr(0, 2), "{\n");
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("\"format\": \"tavrelo-export\",\n"), std::string::npos);
    EXPECT_NE(text.find("Ärtist"), std::string::npos);
    EXPECT_NE(text.find("Album\\tTab"), std::string::npos);
    EXPECT_NE(text.find("\"duration\": 245.0"), std::string::npos);

    // The hook runs for objects at any depth, so a repeated key fails the assertion where a plain
    // json.load would keep the last value. Rules are stored as a JSON string and so are parsed a
    // second time.
    const std::string check =
        "/usr/bin/python3 -c " +
        shell_quote("import json,sys\n"
                    "def pairs(p):\n"
                    "    keys=[k for k,_ in p]\n"
                    "    assert len(keys)==len(set(keys)), keys\n"
                    "    return dict(p)\n"
                    "d=json.load(open(sys.argv[1]),object_pairs_hook=pairs)\n"
                    "p=d['profils'][0]['playlists']\n"
                    "print(d['version'], [x['name'] for x in p], [t['path'] for t in p[1]['tracks']],\n"
                    "      p[1]['tracks'][1]['duration'], p[1]['rules'], json.loads(p[2]['rules'])['match'],\n"
                    "      [l['path'] for l in d['profils'][0]['liked']], d['exported_at'].endswith('+00:00'))\n") +
        " " + shell_quote(dest.string());
    EXPECT_EQ(shell_output(check),
              "1 ['Une', 'Deux', 'Smart \"q\"'] ['/music/t1.flac', '/music/t2.flac', '/music/t3.flac'] 12.5 None all "
              "['remote://5/x', '/music/t1.flac'] True\n");
    EXPECT_EQ(shell_output("jq -r '.profils[0].playlists[0].pinned, .profils[0].liked[0].title' " +
                           shell_quote(dest.string())),
              "true\nnull\n");

    const std::string nowhere = (root.path() / "missing" / "e.json").string();
    EXPECT_EQ(error("export_settings_and_playlists", json::serialize(json::object{{"path", nowhere}}))
                  .rfind("Écriture de " + nowhere + " : ", 0),
              0u);
}

}  // namespace
}  // namespace tavrelo::test
