// The ContentDirectory browse tree over a real catalogue file and real
// folders: object ids, the children of every kind of container with their
// paging, the metadata of containers and items, and the failures that
// reach the client. Every answer is read back with a real XML parser.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/dlna_server/browse_tree.hpp"
#include "core/dlna_server/dlna_server_error.hpp"
#include "dlna_catalogue.hpp"
#include "helper/string/base64.hpp"
#include "helper/xml/document.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
using namespace core::dlna_server;
using Kind = ObjectId::Kind;
using helper::string::base64url_encode;

// Builds a small music catalogue on disk and in SQL, sends browse requests to the content
// directory and compares what a client would read. The fixture's SetUp must finish first, since it
// creates the files, the rows and then the provider that the requests go through. Its helpers
// children and metadata turn an object id into a request, and read_didl turns the XML answer back
// into plain objects. Ids taken from one answer are often sent as the next request, so the tests
// walk the tree as a client does. The ObjectIdTest cases need no catalogue and call the id and
// title functions directly.
constexpr const char* kBase = "http://10.0.0.5:8200";

// One object of a DIDL-Lite answer as a client reads it.
struct DidlObject {
    // This is the node's tag name as it stands in the XML, so another kind of element would show
    // up here too.
    std::string element;  // "container" or "item"
    std::string id;
    std::string parent_id;
    // Kept as text so that an absent count, which items have, stays distinct from a count of "0".
    std::string child_count;  // "" when absent
    std::string title;
    std::string upnp_class;
    std::string res;  // the media URL of an item
};

// The checks are EXPECT and not ASSERT because gtest's ASSERT macros need a void function. After a
// parse failure the code goes on: a missing root gives a null pugixml node, which has no children,
// so the caller gets an empty list along with the recorded failure. Callers should therefore check
// the size before they index.
std::vector<DidlObject> read_didl(const std::string& text) {
    pugi::xml_document doc;
    const auto fault = helper::xml::parse_document(text, doc);
    EXPECT_FALSE(fault) << *fault << "\n" << text;
    std::vector<DidlObject> out;
    const pugi::xml_node root = doc.child("DIDL-Lite");
    EXPECT_TRUE(root) << text;
    for (const pugi::xml_node node : root.children()) {
        DidlObject object;
        object.element = node.name();
        object.id = node.attribute("id").value();
        // pugixml returns an empty string for a missing attribute or child, so no lookup here
        // needs a null check.
        object.parent_id = node.attribute("parentID").value();
        object.child_count = node.attribute("childCount").value();
        // pugixml does not resolve namespaces, so the prefix is part of the name: an answer that
        // bound another prefix to the same namespace would read as an empty title. Entities are
        // already decoded in the text.
        object.title = node.child("dc:title").text().get();
        object.upnp_class = node.child("upnp:class").text().get();
        object.res = node.child("res").text().get();
        out.push_back(std::move(object));
    }
    return out;
}

// Keeps the order of the answer, so comparing with a literal list checks the sorting as well as
// the content.
std::vector<std::string> titles_of(const std::vector<DidlObject>& objects) {
    std::vector<std::string> out;
    for (const auto& object : objects) out.push_back(object.title);
    return out;
}

// Holds one library, number 7, with one imported folder, twelve artists with an album each, and
// three tracks that all belong to the first album. SetUp runs again for each test, so a test can
// delete rows or rename a table for its own purpose.
class BrowseTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resolves symbolic links in the temporary directory's path, so that the path stored in
        // the catalogue and the folder ids built from it have one spelling.
        music = fs::canonical(cat.dir().path()).string() + "/music";
        // The two mp3 files and the cover get no catalogue row below. They exist to show that a
        // folder lists its subfolders and its catalogued tracks, not whatever files lie on disk.
        for (const char* name : {"Sub A/x.mp3", "Sub B/y.mp3", "01.flac", "02.flac", "03.flac", "cover.jpg"})
            cat.put_file("music/" + std::string(name));
        std::string sql =
            "INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'Musique');"
            "INSERT INTO library_dirs (id, library_id, path, name, created_at) VALUES "
            "('d1', 7, '" + music + "', 'music', '2026-01-01 00:00:00');";
        // Twelve artists of one album each; the first album holds the tracks.
        for (int i = 1; i <= 12; ++i) {
            // Two digits make text order equal number order: without the zero, "Artist 10" would
            // sort before "Artist 2" and the paging cases would start at other names.
            const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
            sql += "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar" + n + "', 'Artist " + n +
                   "', 'artist " + n + "', 'Artist " + n + "');"
                   "INSERT INTO library_artists (id, library_id, artist_id) VALUES ('la" + n + "', 7, 'ar" + n + "');"
                   "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) VALUES "
                   "('al" + n + "', 7, 'ar" + n + "', 'Album " + n + "', 'album " + n + "', '/a" + n + "');";
        }
        // Track t1 has a title full of XML special characters and is the one row with a cache
        // entry, from which its duration and bitrate come. By title "Three" would sort before
        // "Two", so the expected order Two, Three shows that the title does not decide it.
        sql += "INSERT INTO library_cache (id, path, duration, bitrate) VALUES (1, 'c1', 3725, 320);"
               "INSERT INTO library_files (id, library_id, path, filename, extension) VALUES "
               "('f1', 7, '" + music + "/01.flac', '01.flac', 'flac'), ('f2', 7, '" + music + "/02.flac', '02.flac', 'flac'),"
               "('f3', 7, '" + music + "/03.flac', '03.flac', 'flac');"
               "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
               "title_normalized, track_number, disc_number) VALUES "
               "('t1', 7, 'f1', 1, 'ar01', 'al01', 'a<b & \"c\"', 'one', 1, 1),"
               "('t2', 7, 'f2', NULL, 'ar01', 'al01', 'Two', 'two', 2, 1),"
               "('t3', 7, 'f3', NULL, 'ar01', 'al01', 'Three', 'three', 3, 1);";
        cat.exec(sql);
        provider = tavrelo::service::dlna::make_library_provider(cat.pool());
    }

    // A count of 0 asks for everything from start on, so the defaults fetch the whole list.
    // Exceptions from the browse pass through to the test.
    BrowseResult children(const std::string& id, std::uint32_t start = 0, std::uint32_t count = 0) {
        return browse_content_directory(*provider, kBase, {id, BrowseFlag::BrowseDirectChildren, start, count});
    }
    BrowseResult metadata(const std::string& id) {
        return browse_content_directory(*provider, kBase, {id, BrowseFlag::BrowseMetadata, 0, 0});
    }
    // A path contains slashes, which also separate the parts of an id. The base64url alphabet has
    // none, so the encoded path stays one part and "/tracks/..." can follow it.
    std::string folder_id(const std::string& path) const { return "0/lib/7/folders/" + base64url_encode(path); }

    // Declared before provider, so it is destroyed after it: the provider is made from this
    // catalogue's pool.
    DlnaCatalogue cat;
    // The canonical path of the imported folder, without a trailing slash; tests append "/Sub A"
    // or "/.." to it.
    std::string music;
    std::shared_ptr<LibraryProvider> provider;
};

// The table fixes the edges of the id grammar. A library number may have a plus sign or leading
// zeros and must fit in 64 signed bits: 9223372036854775808 is one too many. An artist key may be
// empty or contain a slash, while an empty album key under an artist is refused. Track ids are
// refused here too, although the browse answers metadata requests for them, so Invalid from this
// function alone does not mean that the browse has no such object.
TEST(ObjectIdTest, ParsesEveryKindAndRefusesTheRest) {
    struct Case {
        std::string text;
        Kind kind;
        std::int64_t library;
        // For a folder this is the decoded path, and for an album under an artist it is the
        // album's key, not the artist's.
        std::string key;
    };
    // The accented letters make the path more than plain ASCII, so the UTF-8 bytes must survive
    // encoding and decoding.
    const std::string folder = base64url_encode("/music/Été");
    const Case cases[] = {
        {"", Kind::Root, 0, ""},
        {"0", Kind::Root, 0, ""},
        {"0/lib/7", Kind::Library, 7, ""},
        {"0/lib/+7", Kind::Library, 7, ""},
        {"0/lib/007", Kind::Library, 7, ""},
        {"0/lib/-9223372036854775808", Kind::Library, INT64_MIN, ""},
        {"0/lib/7/artists", Kind::Artists, 7, ""},
        {"0/lib/7/artists/", Kind::Artist, 7, ""},
        {"0/lib/7/artists/a/b", Kind::Artist, 7, "a/b"},
        {"0/lib/7/artists/ar/albums/al 1", Kind::ArtistAlbum, 7, "al 1"},
        {"0/lib/7/albums", Kind::Albums, 7, ""},
        {"0/lib/7/albums/al 1", Kind::Album, 7, "al 1"},
        {"0/lib/7/folders", Kind::Folders, 7, ""},
        {"0/lib/7/folders/" + folder, Kind::Folder, 7, "/music/Été"},
        // Refused: malformed ids, bad library numbers, bad folder encodings.
        {"1", Kind::Invalid, 0, ""},
        {"0/lib", Kind::Invalid, 0, ""},
        {"0/lib/", Kind::Invalid, 0, ""},
        {"0/lib/x", Kind::Invalid, 0, ""},
        {"0/lib/+", Kind::Invalid, 0, ""},
        {"0/lib/+-7", Kind::Invalid, 0, ""},
        {"0/lib/ 7", Kind::Invalid, 0, ""},
        {"0/lib/9223372036854775808", Kind::Invalid, 0, ""},
        {"0/lib/99999999999999999999999", Kind::Invalid, 0, ""},
        {"0/lib/7/", Kind::Invalid, 0, ""},
        {"0/lib/7/+7", Kind::Invalid, 0, ""},
        {"0/lib/7/Artists", Kind::Invalid, 0, ""},
        {"0/lib/7/albums/a/tracks/t", Kind::Invalid, 0, ""},
        {"0/lib/7/artists/ar/albums/", Kind::Invalid, 0, ""},
        {"0/lib/7/artists/ar/albums/a/tracks/t", Kind::Invalid, 0, ""},
        {"0/lib/7/folders/" + folder + "/tracks/t", Kind::Invalid, 0, ""},
        {"0/lib/7/folders/L2V0Yw==", Kind::Invalid, 0, ""},  // "/etc" padded
        {"0/lib/7/folders/L2V0Y+8/", Kind::Invalid, 0, ""},  // standard alphabet
        {"0/lib/7/folders/Zm9vYh", Kind::Invalid, 0, ""},    // leftover bits set ("Zm9vYg" is "foob")
        {"0/lib/7/folders/Z", Kind::Invalid, 0, ""},
        {"0/lib/7/folders/" + base64url_encode("/a\xff"), Kind::Invalid, 0, ""},
    };
    for (const auto& c : cases) {
        const ObjectId id = parse_object_id(c.text);
        EXPECT_EQ(id.kind, c.kind) << c.text;
        // For a refused id the kind is the whole answer; the library and key columns of those rows
        // are placeholders.
        if (c.kind == Kind::Invalid) continue;
        EXPECT_EQ(id.library_id, c.library) << c.text;
        EXPECT_EQ(id.key, c.key) << c.text;
    }
    // Six characters carry 36 bits, of which four bytes use 32. The final "g" is 100000 in binary,
    // so its four spare bits are zero; "h" is 100001 and is refused in the table above. One path
    // thus has one accepted encoding.
    EXPECT_EQ(parse_object_id("0/lib/7/folders/Zm9vYg").key, "foob");
    // The canonical form drops the sign and the leading zero, so different spellings of a library
    // number lead to the same id.
    EXPECT_EQ(parse_object_id("0/lib/+07/artists/x").canonical(), "0/lib/7/artists/x");
    EXPECT_EQ(parse_object_id("0/lib/7/folders/" + folder).canonical(), "0/lib/7/folders/" + folder);
}

TEST(ObjectIdTest, TitlesAndFolderNames) {
    // The language must match exactly: "FR" and "fr-FR" fall back to English, as the empty string
    // does.
    const std::pair<const char*, const char*> albums[] = {
        {"fr", "Albums"}, {"de", "Alben"}, {"es", "Álbumes"}, {"it", "Album"},
        {"en", "Albums"}, {"FR", "Albums"}, {"fr-FR", "Albums"}, {"", "Albums"}};
    for (const auto& [language, title] : albums) EXPECT_EQ(view_titles(language).albums, title) << language;
    // Albums is the same word in French and English, so the fallback is checked on artists, where
    // French would give "Artistes".
    EXPECT_EQ(view_titles("FR").artists, "Artists");
    EXPECT_EQ(view_titles("fr").folders, "Dossiers");
    EXPECT_EQ(view_titles("de").artists, "Künstler");

    // Trailing separators are dropped first, in both slash styles, and the last part is the name.
    // A path of separators alone has no part left and gives an empty name.
    const std::pair<const char*, const char*> names[] = {
        {"/music/Jazz", "Jazz"}, {"/music/Jazz//", "Jazz"}, {"C:\\Musique\\Été\\", "Été"},
        {"Jazz", "Jazz"},        {"///", ""},               {"", ""}};
    for (const auto& [path, name] : names) EXPECT_EQ(folder_display_name(path), name) << path;
}

TEST_F(BrowseTreeTest, RootAndLibraryShowTheViews) {
    // One library: its views straight under the root, whatever the paging.
    for (const auto& result : {children("0"), children(""), children("0", 10, 1)}) {
        const auto objects = read_didl(result.result);
        ASSERT_EQ(objects.size(), 3u);
        EXPECT_EQ(result.number_returned, 3u);
        EXPECT_EQ(result.total_matches, 3u);
        EXPECT_EQ(result.update_id, 1u);
        EXPECT_EQ(objects[0].id, "0/lib/7/artists");
        // The parent follows the route taken: a view shown straight under the root names "0",
        // while the same view listed through its library names "0/lib/7".
        EXPECT_EQ(objects[0].parent_id, "0");
        // SetUp inserts no language setting, and the titles come out in French.
        EXPECT_EQ(titles_of(objects), (std::vector<std::string>{"Artistes", "Albums", "Dossiers"}));
        EXPECT_EQ(objects[2].upnp_class, "object.container.storageFolder");
        EXPECT_EQ(objects[1].upnp_class, "object.container");
    }
    // The start of 10 lies past the three views, yet they are all returned: paging does not apply
    // to this list either. The "+7" of the request comes back as "7" in the ids.
    const auto library = children("0/lib/+7", 10, 1);
    const auto views = read_didl(library.result);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(library.total_matches, 3u);
    EXPECT_EQ(views[1].id, "0/lib/7/albums");
    EXPECT_EQ(views[1].parent_id, "0/lib/7");
    // A library that the catalogue does not hold names nothing.
    EXPECT_THROW(children("0/lib/99"), NoSuchObject);

    // With a second library the root lists libraries instead of views. The rows are added after
    // the provider was made and already used, so this also requires the next browse to see both
    // the new library and the new language.
    cat.exec("INSERT INTO settings (key, value) VALUES ('language', 'it');"
             "INSERT INTO library (id, profil_id, name) VALUES (8, 1, 'B & <C>');");
    const auto two = children("0");
    const auto libraries = read_didl(two.result);
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_EQ(two.total_matches, 2u);
    for (const auto& object : libraries) {
        EXPECT_EQ(object.parent_id, "0");
        // Counts the three views, so library 8 has 3 as well although it holds no music.
        EXPECT_EQ(object.child_count, "3");
        EXPECT_EQ(object.upnp_class, "object.container.storageFolder");
    }
    // Searches the raw answer, because the parser would decode the entities and hide whether the
    // name was escaped.
    EXPECT_NE(two.result.find("<dc:title>B &amp; &lt;C&gt;</dc:title>"), std::string::npos);
    EXPECT_EQ(titles_of(read_didl(children("0/lib/7").result))[1], "Album");

    // An empty catalogue is a valid, empty root and not an error, unlike a request for a library
    // number that does not exist.
    cat.exec("DELETE FROM library;");
    const auto none = children("0");
    EXPECT_EQ(none.number_returned, 0u);
    EXPECT_EQ(none.total_matches, 0u);
    EXPECT_TRUE(read_didl(none.result).empty());
}

TEST_F(BrowseTreeTest, ListsArePagedWithTheirTotal) {
    struct Case {
        std::uint32_t start, count;
        std::size_t returned;
        const char* first;  // nullptr: nothing returned
    };
    // Start 5 with count 0 gives the remaining 12 - 5 = 7. Start 11 with count 5 is cut to the one
    // artist left, and start 12 gives an empty page. In 32 bits 4000000000 + 4000000000 wraps to
    // 3705032704, an end that lies before the start, so the bounds must not be computed that way.
    const Case cases[] = {{0, 0, 12, "Artist 01"}, {5, 0, 7, "Artist 06"}, {5, 3, 3, "Artist 06"},
                          {11, 5, 1, "Artist 12"}, {12, 0, 0, nullptr},    {4000000000u, 4000000000u, 0, nullptr},
                          {0, 4294967295u, 12, "Artist 01"}};
    for (const auto& c : cases) {
        const auto result = children("0/lib/+7/artists", c.start, c.count);
        const auto objects = read_didl(result.result);
        const std::string label = std::to_string(c.start) + "+" + std::to_string(c.count);
        // The total is the size of the whole list even when the page is empty; a client uses it to
        // know when to stop.
        EXPECT_EQ(result.total_matches, 12u) << label;
        EXPECT_EQ(result.number_returned, c.returned) << label;
        // ASSERT stops the test here, before objects[0] is read from a list that may be shorter
        // than expected.
        ASSERT_EQ(objects.size(), c.returned) << label;
        if (c.first) EXPECT_EQ(objects[0].title, c.first) << label;
    }
    const auto artists = read_didl(children("0/lib/7/artists", 0, 1).result);
    EXPECT_EQ(artists[0].id, "0/lib/7/artists/ar01");
    EXPECT_EQ(artists[0].parent_id, "0/lib/7/artists");
    EXPECT_EQ(artists[0].child_count, "1");
    EXPECT_EQ(artists[0].upnp_class, "object.container.person.musicArtist");

    // Albums carry ids of the albums view, also under an artist.
    const auto by_artist = read_didl(children("0/lib/007/artists/ar01").result);
    ASSERT_EQ(by_artist.size(), 1u);
    // Under its artist the album has an id of its own: one parent each.
    EXPECT_EQ(by_artist[0].id, "0/lib/7/artists/ar01/albums/al01");
    EXPECT_EQ(by_artist[0].parent_id, "0/lib/7/artists/ar01");
    const auto under_artist = read_didl(children(by_artist[0].id).result);
    ASSERT_EQ(under_artist.size(), 3u);
    // The last part of the id is taken from the answer itself, so this line pins the path in front
    // of the track key.
    EXPECT_EQ(under_artist[0].id, "0/lib/7/artists/ar01/albums/al01/tracks/" + under_artist[0].id.substr(under_artist[0].id.rfind('/') + 1));
    EXPECT_EQ(under_artist[0].parent_id, "0/lib/7/artists/ar01/albums/al01");
    const auto album_there = read_didl(metadata(by_artist[0].id).result);
    ASSERT_EQ(album_there.size(), 1u);
    EXPECT_EQ(album_there[0].parent_id, "0/lib/7/artists/ar01");
    EXPECT_EQ(album_there[0].title, "Album 01");
    EXPECT_EQ(by_artist[0].child_count, "3");
    // The trailing slash parses as an artist with an empty key, as the id table shows, so the
    // refusal comes from looking that artist up.
    EXPECT_THROW(children("0/lib/7/artists/"), NoSuchObject);
    const auto albums = children("0/lib/7/albums", 10, 0);
    EXPECT_EQ(albums.total_matches, 12u);
    EXPECT_EQ(titles_of(read_didl(albums.result)), (std::vector<std::string>{"Album 11", "Album 12"}));

    const auto tracks = children("0/lib/7/albums/al01", 0, 2);
    const auto items = read_didl(tracks.result);
    EXPECT_EQ(tracks.total_matches, 3u);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].element, "item");
    EXPECT_EQ(items[0].id, "0/lib/7/albums/al01/tracks/t1");
    EXPECT_EQ(items[0].parent_id, "0/lib/7/albums/al01");
    EXPECT_EQ(items[0].title, "a<b & \"c\"");
    // The media URL holds just the track key, so a track has the same URL whichever view it was
    // reached through.
    EXPECT_EQ(items[0].res, std::string(kBase) + "/media/t1");
    // 3725 seconds are 1 x 3600 + 2 x 60 + 5, written 1:02:05.000. DidlObject does not keep the
    // attributes of res, hence the search in the raw text.
    EXPECT_NE(tracks.result.find("duration=\"1:02:05.000\""), std::string::npos);
    // The catalogue stores 320 kilobits per second, while DIDL-Lite counts bytes per second: 320 x
    // 1000 / 8 = 40000.
    EXPECT_NE(tracks.result.find("bitrate=\"40000\""), std::string::npos);
    EXPECT_THROW(children("0/lib/7/albums/nothing"), NoSuchObject);
}

TEST_F(BrowseTreeTest, FoldersListSubfoldersThenTracks) {
    const auto roots = read_didl(children("0/lib/7/folders").result);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].id, folder_id(music));
    EXPECT_EQ(roots[0].title, "music");
    EXPECT_EQ(roots[0].parent_id, "0/lib/7/folders");

    struct Case {
        std::uint32_t start, count;
        std::vector<std::string> titles;
    };
    // Subfolders and tracks form one sequence of 2 + 3 = 5 entries. The page of two from position
    // 1 crosses the border: it takes the last subfolder and then the first track.
    const Case cases[] = {{0, 0, {"Sub A", "Sub B", "a<b & \"c\"", "Two", "Three"}},
                          {1, 2, {"Sub B", "a<b & \"c\""}},
                          {4, 0, {"Three"}},
                          {5, 1, {}}};
    for (const auto& c : cases) {
        const auto result = children(roots[0].id, c.start, c.count);
        const auto objects = read_didl(result.result);
        EXPECT_EQ(result.total_matches, 5u);
        EXPECT_EQ(result.number_returned, c.titles.size());
        EXPECT_EQ(titles_of(objects), c.titles) << c.start << "+" << c.count;
    }
    const auto all = read_didl(children(roots[0].id).result);
    EXPECT_EQ(all[0].id, folder_id(music + "/Sub A"));
    EXPECT_EQ(all[0].parent_id, roots[0].id);
    // The track id extends the id of the container it was listed in, so t1 has another id here
    // than under its album.
    EXPECT_EQ(all[2].id, roots[0].id + "/tracks/t1");
    EXPECT_EQ(all[2].parent_id, roots[0].id);
    EXPECT_EQ(read_didl(children(all[0].id).result).size(), 0u);  // x.mp3 is not catalogued
}

TEST_F(BrowseTreeTest, ListingFailuresReachTheClientAndNothingOutsideIsListed) {
    // Returns the error's message, or "no error" if the listing succeeds, so that a missing
    // failure shows up in the comparison. Exceptions of other types are not caught and fail the
    // test.
    const auto failure = [&](const std::string& id) -> std::string {
        try {
            children(id);
        } catch (const DlnaServerError& error) {
            return error.display();
        }
        return "no error";
    };
    const std::string outside = "Library access error: path /etc not inside any imported library_dir of library 7";
    EXPECT_EQ(failure(folder_id("/etc")), outside);
    // This path begins with the imported folder's text but leads out of it, so comparing prefixes
    // is not enough to refuse it. The message repeats the path as it was asked, with the dots.
    EXPECT_EQ(failure(folder_id(music + "/..")),
              "Library access error: path " + music + "/.. not inside any imported library_dir of library 7");
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // that the message begins with this text.
    EXPECT_EQ(failure(folder_id("../")).rfind("Library access error: path ../ not inside", 0), 0u);
    // This path lies inside the imported folder but does not exist, which gives a different
    // message from a path outside it. What follows the colon is left open.
    EXPECT_EQ(failure(folder_id(music + "/gone")).rfind("Library access error: invalid path " + music + "/gone: ", 0),
              0u);
    // An id that names nothing is no such object (UPnP error 701), not an
    // empty listing.
    for (const std::string id : {"0/lib/7/", "0/lib/x/artists", "0/lib/7/folders/L2V0Yw==", "0/lib/7/folders/L2V0Y+8",
                                 "0/lib/7/albums/none", "0/lib/7/artists/none"})
        EXPECT_THROW(children(id), NoSuchObject) << id;
    // Renaming the table makes the query itself fail, which must reach the client as an error that
    // names the operation, not as an empty list.
    cat.exec("ALTER TABLE artists RENAME TO artists_gone;");
    EXPECT_EQ(failure("0/lib/7/artists").rfind("Library access error: list_artists: ", 0), 0u) << failure("0/lib/7/artists");
}

TEST_F(BrowseTreeTest, MetadataOfContainersAndItems) {
    struct Case {
        // An empty child_count stands for a missing attribute, as with the two tracks.
        std::string id;
        std::string element, title, parent, child_count, upnp_class;
    };
    const std::string music_id = folder_id(music);
    // Counts are given for an album (3 tracks), an artist (1 album) and an imported folder (2
    // subfolders + 3 tracks = 5); the root, the library and its views report "0". The root's
    // parent is "-1", the UPnP convention for having none. Elsewhere the parent is the id with its
    // last part removed, and for a track also without "/tracks".
    const Case cases[] = {
        {"", "container", "Tavrelo", "-1", "0", "object.container"},
        {"0", "container", "Tavrelo", "-1", "0", "object.container"},
        {"0/lib/7", "container", "Container", "0/lib", "0", "object.container"},
        {"0/lib/7/albums", "container", "Albums", "0/lib/7", "0", "object.container"},
        {"0/lib/7/artists", "container", "Artistes", "0/lib/7", "0", "object.container"},
        {"0/lib/7/albums/al01", "container", "Album 01", "0/lib/7/albums", "3", "object.container.storageFolder"},
        {"0/lib/7/artists/ar01", "container", "Artist 01", "0/lib/7/artists", "1", "object.container.storageFolder"},
        {music_id, "container", "music", "0/lib/7/folders", "5", "object.container.storageFolder"},
        // A folder the provider refuses keeps the generic container.
        {folder_id("/etc"), "container", "Container", "0/lib/7/folders", "0", "object.container"},
        {"0/lib/7/albums/al01/tracks/t2", "item", "Two", "0/lib/7/albums/al01", "", "object.item.audioItem.musicTrack"},
        {music_id + "/tracks/t3", "item", "Three", music_id, "", "object.item.audioItem.musicTrack"},
    };
    for (const auto& c : cases) {
        const auto result = metadata(c.id);
        EXPECT_EQ(result.number_returned, 1u) << c.id;
        EXPECT_EQ(result.total_matches, 1u) << c.id;
        const auto objects = read_didl(result.result);
        ASSERT_EQ(objects.size(), 1u) << c.id;
        const auto& object = objects[0];
        EXPECT_EQ(object.element, c.element) << c.id;
        // The id comes back as it was asked: the empty id, which also means the root, reads back
        // empty and not as "0".
        EXPECT_EQ(object.id, c.id);
        EXPECT_EQ(object.title, c.title) << c.id;
        EXPECT_EQ(object.parent_id, c.parent) << c.id;
        EXPECT_EQ(object.child_count, c.child_count) << c.id;
        EXPECT_EQ(object.upnp_class, c.upnp_class) << c.id;
    }
    // What names nothing has no metadata either: an unreadable id, an
    // unknown library, artist, album or track.
    for (const std::string id : {std::string("whatever"), std::string("/x"), std::string("0/lib/99"),
                                 std::string("0/lib/7/albums/none"), std::string("0/lib/7/artists/none"),
                                 std::string("0/lib/7/albums/al01/tracks/t9"), folder_id("/etc") + "/tracks/t1"})
        EXPECT_THROW(metadata(id), NoSuchObject) << id;
}

}  // namespace
}  // namespace tavrelo::test
