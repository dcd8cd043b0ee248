/*
 * Runs the cover commands by looking them up in the command table and calling their bodies
 * directly, then compares the answers and the files they leave in the covers folder. Each test
 * gets a temporary data folder through XDG_DATA_HOME. The plain tests call with no application
 * state; the album tests add a copied database, a runtime and a loopback server that plays Deezer.
 * Errors are turned into text starting with "ERR ", so answers and refusals are compared the same
 * way. Pictures are made and probed with external programs, independently of the code under test.
 */
#include "commands/library/cover_command.hpp"

#include <gtest/gtest.h>

#include "commands/handler.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>

#include "helper/database/sqlite.hpp"
#include "helper/files/read_scope.hpp"
#include "helper/library/deezer.hpp"
#include "helper/task/runtime.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/pictures.hpp"
#include "support/scoped_env.hpp"
#include "support/service_config.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace cmd = tavrelo::commands;
using tavrelo::test::eventually;
using tavrelo::test::file_bytes;
using tavrelo::test::make_picture;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

// The order of the members matters: env takes its value from dir, so dir is built first, and the
// variable is restored before the folder goes away.
struct Home {
    TempDir dir;
    tavrelo::test::ScopedEnv env{{{"XDG_DATA_HOME", dir.path().string()}}};
    fs::path covers() const { return dir / "io.tavrelo.desktop-player" / "covers"; }
};

// The answer of a synchronous command, or its error text after "ERR ".
template <class Body>
std::string call(Body body, const char* name, const std::string& args_json) {
    // The context has no application state, so this serves only commands, or paths through them,
    // that work without a database.
    const boost::json::value args = boost::json::parse(args_json);
    cmd::CommandArgs command_args(name, args, false);
    cmd::CommandContext ctx{command_args, nullptr, nullptr};
    try {
        return boost::json::serialize(body(ctx));
    } catch (const std::exception& e) {
        return std::string("ERR ") + e.what();
    }
}

using LoopbackServer = tavrelo::test::LoopbackHttpServer;

// Gives the path as a JSON string with its quotes and escapes, ready to be pasted into arguments
// or compared with a serialized answer.
std::string quoted(const fs::path& p) { return boost::json::serialize(boost::json::value(p.string())); }

// The answer is still a JSON string, so the payload starts after the opening quote and the prefix
// and ends before the closing quote. With the 22 characters of "data:image/png;base64," it starts
// at index 23 and is 24 shorter than the answer. The decoding is left to the base64 program.
std::vector<std::uint8_t> base64_payload(const std::string& answer, const std::string& prefix) {
    EXPECT_TRUE(answer.starts_with("\"" + prefix)) << answer.substr(0, 60);
    const std::string payload = answer.substr(prefix.size() + 1, answer.size() - prefix.size() - 2);
    auto r = run_process({"base64", "-d"}, {}, payload);
    return {r.out.begin(), r.out.end()};
}

TEST(CoverCommands, ReadCoverAsBase64ChoosesTheMimeFromTheContent) {
    Home home;
    const fs::path dir = home.covers() / "picked";
    fs::create_directories(dir);
    struct Case {
        const char* name;
        const char* mime;
    } cases[] = {{"a.png", "image/png"}, {"a.jpg", "image/jpeg"}, {"a.webp", "image/webp"}, {"a.gif", "image/gif"},
                 {"a.bmp", "image/bmp"}};
    // The decoded payload must equal the file byte for byte: the picture is sent as it is on disk,
    // not encoded again.
    for (const auto& c : cases) {
        ASSERT_TRUE(make_picture(dir / c.name, 20, 10, "red")) << c.name;
        const auto answer = call(tavrelo::commands::find_command("read_cover_as_base64")->body.sync(), "read_cover_as_base64",
                                 "{\"path\":" + quoted(dir / c.name) + "}");
        EXPECT_EQ(base64_payload(answer, std::string("data:") + c.mime + ";base64,"), file_bytes(dir / c.name)) << c.name;
    }
    EXPECT_EQ(call(tavrelo::commands::find_command("read_cover_as_base64")->body.sync(), "read_cover_as_base64", "{\"path\":" + quoted(dir / "no.jpg") + "}"),
              "ERR Lecture refusée : " + (dir / "no.jpg").string() + " (fichier introuvable)");
    // A file far larger than any cover, though it starts like a PNG, is
    // refused before it is read, not sent whole to the page.
    {
        // The unnamed stream is closed at the end of this statement, so the signature is on disk
        // before the file is stretched to 40 MiB. That is above the 32 MiB named in the refusal.
        std::ofstream(dir / "huge.png", std::ios::binary) << std::string("\x89PNG\r\n\x1A\n", 8);
        fs::resize_file(dir / "huge.png", 40ull * 1024 * 1024);
        const auto refused = call(tavrelo::commands::find_command("read_cover_as_base64")->body.sync(), "read_cover_as_base64",
                                  "{\"path\":" + quoted(dir / "huge.png") + "}");
        EXPECT_TRUE(refused.starts_with("ERR ") && refused.find("32 Mio") != std::string::npos) << refused;
    }

    // A missing thumbnail of the cache answers its full-size picture and is made.
    const auto full = home.covers() / "albums" / "full" / "x.jpg";
    fs::create_directories(full.parent_path());
    ASSERT_TRUE(make_picture(full, 600, 300));
    const auto thumb = home.covers() / "albums" / "1x" / "x.jpg";
    // The thumbnail is not there yet, so the first answer has the bytes of the full picture. The
    // 1x file appears some time later, which is why the next check waits for it.
    const auto answer = call(tavrelo::commands::find_command("read_cover_as_base64")->body.sync(), "read_cover_as_base64", "{\"path\":" + quoted(thumb) + "}");
    EXPECT_EQ(base64_payload(answer, "data:image/jpeg;base64,"), file_bytes(full));
    // The text compared is width, height, colour space and quality: 600 × 300 is reduced to 250 ×
    // 125, keeping its proportions.
    EXPECT_TRUE(eventually([&] { return tavrelo::test::identify(thumb) == "250 125 srgb 75"; }));
}

TEST(CoverCommands, ResolveCoverThumbnail) {
    Home home;
    const auto full = home.covers() / "albums" / "full" / "y.jpg";
    fs::create_directories(full.parent_path());
    ASSERT_TRUE(make_picture(full, 100, 100, "blue"));
    const auto thumb = home.covers() / "albums" / "2x" / "y.jpg";
    auto resolve = [](const fs::path& p) {
        return call(tavrelo::commands::find_command("resolve_cover_thumbnail")->body.sync(), "resolve_cover_thumbnail", "{\"path\":" + quoted(p) + "}");
    };
    // The first call answers the full picture and the same call, once the thumbnail exists,
    // answers the thumbnail itself. In the 2x folder a 100 × 100 picture is even enlarged, to 500
    // × 500.
    EXPECT_EQ(resolve(thumb), quoted(full));
    EXPECT_TRUE(eventually([&] { return tavrelo::test::identify(thumb) == "500 500 srgb 75"; }));
    EXPECT_EQ(resolve(thumb), quoted(thumb));
    // The rows' vignette: fitted into 80 × 80, made once and then served itself.
    const auto wide = home.covers() / "albums" / "full" / "wide.jpg";
    ASSERT_TRUE(make_picture(wide, 600, 300, "red"));
    const auto mini = home.covers() / "albums" / "mini" / "wide.jpg";
    EXPECT_EQ(resolve(mini), quoted(wide));
    EXPECT_TRUE(eventually([&] { return fs::exists(mini); }));
    // The file existing is not taken as enough: the path is asked for again until the answer
    // changes from the full picture to the vignette.
    EXPECT_TRUE(eventually([&] { return resolve(mini) == quoted(mini); }));
    const auto probed = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=codec_name,width,height", "-of", "csv=p=0", mini.string()});
    // 600 × 300 fitted into 80 × 80 is limited by its width, which gives 80 × 40, and the result
    // is a JPEG.
    EXPECT_EQ(probed.out, "mjpeg,80,40\n");
    // A path in the full folder with no file behind it leaves nothing to make a thumbnail from, so
    // it is an error and not an empty answer.
    const auto other = home.covers() / "albums" / "full" / "none.jpg";
    EXPECT_EQ(resolve(other), "ERR Impossible de générer la miniature pour: " + other.string());
}

TEST(CoverCommands, SaveThumbnailStoresTheBytesOnce) {
    Home home;
    // The numbers are the bytes of the text "not a pic", so what is stored here need not be a
    // picture.
    const std::string args = R"({"imageData":[110,111,116,32,97,32,112,105,99]})";
    const auto first = call(tavrelo::commands::find_command("save_thumbnail")->body.sync(), "save_thumbnail", args);
    // The stored name is the MD5 of the content, worked out here by md5sum. printf adds no newline
    // that would change the sum, and tr removes the one after it. Sending the same bytes again
    // therefore leads to the same path.
    auto md5 = run_process({"sh", "-c", "printf 'not a pic' | md5sum | cut -c1-32 | tr -d '\\n'"}).out;
    EXPECT_EQ(first, quoted(home.covers() / "albums" / "full" / (md5 + ".jpg")));
    EXPECT_EQ(call(tavrelo::commands::find_command("save_thumbnail")->body.sync(), "save_thumbnail", args), first);
    // Each entry breaks the rule of a list of whole numbers from 0 to 255 in its own way: too
    // large, negative, not a list, fractional.
    for (const char* bad : {R"({"imageData":[1,256]})", R"({"imageData":[-1]})", R"({"imageData":"abc"})",
                            R"({"imageData":[1.5]})"})
        EXPECT_TRUE(call(tavrelo::commands::find_command("save_thumbnail")->body.sync(), "save_thumbnail", bad).starts_with("ERR invalid args `imageData`"))
            << bad;
}

TEST(CoverCommands, SaveThumbnailFromFile) {
    Home home;
    TempDir dir;
    const auto cover = dir / "cover.png";
    ASSERT_TRUE(make_picture(cover, 64, 64, "yellow"));
    const auto with = dir / "with.mp3";
    // Placed in a folder of its own, away from cover.png, so that neither an embedded picture nor
    // one lying beside the file could be found for it.
    const auto without = dir / "alone" / "without.flac";
    fs::create_directories(without.parent_path());
    // Builds a 0.2-second MP3 whose second input, the PNG, is marked as an attached picture, which
    // is how a tagger stores a cover.
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-i", cover.string(),
                           "-map", "0", "-map", "1", "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version",
                           "3", with.string()})
                  .exit_code,
              0);
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", without.string()}).exit_code, 0);
    auto save = [](const fs::path& p) {
        return call(tavrelo::commands::find_command("save_thumbnail_from_file")->body.sync(), "save_thumbnail_from_file", "{\"path\":" + quoted(p) + "}");
    };
    const auto stored = save(with);
    // Only the first 20 characters of the quoted folder are compared, which also leaves out its
    // closing quote, as the answer goes on with the file name.
    ASSERT_TRUE(stored.starts_with(quoted(home.covers() / "albums" / "full").substr(0, 20))) << stored;
    EXPECT_EQ(file_bytes(boost::json::parse(stored).as_string().c_str()), file_bytes(cover));
    // A file without a cover gives null, while a file that cannot be analysed, like the missing
    // one below, gives an error that names it.
    EXPECT_EQ(save(without), "null");
    EXPECT_TRUE(save(dir / "nothing.flac").starts_with("ERR Analyse de " + (dir / "nothing.flac").string() + " : "));
}

TEST(CoverCommands, ResolveBlurredCoverRunsOnTheBlockingPool) {
    Home home;
    const fs::path dir = home.covers() / "picked";
    fs::create_directories(dir);
    ASSERT_TRUE(make_picture(dir / "p.png", 128, 64, "red"));
    tavrelo::helper::task::Runtime rt{1, 1};
    // The command body finds the runtime through this global pointer, so it is set before the
    // first call.
    tavrelo::helper::task::set_current_runtime(&rt);
    auto blur = [&](const std::string& args_json) -> std::string {
        const boost::json::value args = boost::json::parse(args_json);
        cmd::CommandArgs command_args("resolve_blurred_cover", args, false);
        cmd::CommandContext ctx{command_args, nullptr, nullptr};
        try {
            // block_on waits for the asynchronous body to end; an exception thrown in it is caught
            // here and becomes "ERR " text, as in the synchronous helper.
            return boost::json::serialize(rt.block_on(tavrelo::commands::find_command("resolve_blurred_cover")->body.async()(ctx)));
        } catch (const std::exception& e) {
            return std::string("ERR ") + e.what();
        }
    };
    const auto answer = blur("{\"path\":" + quoted(dir / "p.png") + ",\"saturation\":1.2,\"flou\":4}");
    ASSERT_FALSE(answer.starts_with("ERR")) << answer;
    const fs::path file = boost::json::parse(answer).as_string().c_str();
    EXPECT_EQ(file.parent_path(), home.covers() / "flou");
    // The 128 × 64 source comes out at 64 × 32, in a "flou" folder beside the other covers.
    EXPECT_EQ(tavrelo::test::identify(file), "64 32 srgb 75");
    // The two refusals come from different steps: a negative blur from the blurring itself, a
    // missing file from the check on reading.
    EXPECT_TRUE(blur("{\"path\":" + quoted(dir / "p.png") + ",\"saturation\":1,\"flou\":-2}").starts_with("ERR pochette floue : "));
    EXPECT_TRUE(blur("{\"path\":" + quoted(dir / "q.png") + ",\"saturation\":1,\"flou\":1}").starts_with("ERR Lecture refusée : "));
    // The runtime is a local variable, so the global pointer is cleared before it is destroyed.
    tavrelo::helper::task::set_current_runtime(nullptr);
}

// The album commands against a Deezer of the test's own, on a real database.
class AlbumCovers : public ::testing::Test {
protected:
    // The runtime is installed first, then each test gets its own copy of an already migrated
    // database, so changes never reach another test. The album 'al' is inserted without a cover,
    // and the picture served by the loopback server is made here, before any request can ask for
    // it.
    void SetUp() override {
        rt.emplace(1, 2);
        tavrelo::helper::task::set_current_runtime(&*rt);
        fs::copy_file(tavrelo::test::migrated_database_template(), db_dir / "t.db");
        state.db = tavrelo::test::open_test_pool(db_dir / "t.db");
        ASSERT_TRUE(sql("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'M');"
                        "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar', 'A', 'a', 'A');"
                        "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) VALUES "
                        "('al', 1, 'ar', 'T', 't');")
                        .empty());
        ASSERT_TRUE(make_picture(picture, 300, 300, "green"));
    }
    // Runs before the members are destroyed, so the global pointer is cleared while the runtime
    // still exists.
    void TearDown() override { tavrelo::helper::task::set_current_runtime(nullptr); }

    // Reads the file with the sqlite program and not through the pool, so it sees only what the
    // commands have committed.
    std::string sql(const std::string& statement) { return tavrelo::test::sqlite_cli(db_dir / "t.db", statement); }

    // The asynchronous counterpart of call(), with the fixture's state in the context because
    // these commands need the database.
    std::string run(tavrelo::commands::AsyncBody body, const char* name, const std::string& args_json) {
        const boost::json::value args = boost::json::parse(args_json);
        cmd::CommandArgs command_args(name, args, false);
        cmd::CommandContext ctx{command_args, &state, nullptr};
        try {
            return boost::json::serialize(rt->block_on(body(ctx)));
        } catch (const std::exception& e) {
            return std::string("ERR ") + e.what();
        }
    }

    // The members depend on those above them: picture on db_dir, and services on the address of
    // the server. The runtime is declared last and so is destroyed first, while the state and the
    // server still exist.
    Home home;
    TempDir db_dir;
    fs::path picture = db_dir / "pic.png";
    LoopbackServer server{[this](const tavrelo::test::SeenRequest& r, tavrelo::test::LoopbackConnection& c) {
        // The file is read twice, once for the pointer and once for the size. Both temporaries
        // last until the end of the full statement, so the view stays valid while respond uses it.
        if (r.target == "/pic.png") return c.respond(200, std::string_view(reinterpret_cast<const char*>(file_bytes(picture).data()), file_bytes(picture).size()));
        if (r.target == "/error-page") return c.respond(404, "<html>not found</html>");
        // The hit has a null cover_xl and only a medium cover, so the command must fall back to
        // the smaller size to find a picture.
        if (r.target.starts_with("/search/album?q=Artiste%20Titre&limit=1"))
            return c.respond(200, R"({"data":[{"cover_xl":null,"cover_medium":")" + server.url("/pic.png") + R"("}]})");
        // The quota error comes with status 200, as Deezer sends it, so the failure can only be
        // seen in the body.
        if (r.target.starts_with("/search/album?q=Quota"))
            return c.respond(200, R"({"error":{"message":"Quota limit exceeded","code":4}})");
        c.respond(200, R"({"data":[]})");
    }};
    tavrelo::test::ServiceConfigHome services{{{"deezer_url", server.base()}}};
    tavrelo::state::AppState state;
    std::optional<tavrelo::helper::task::Runtime> rt;
};

TEST_F(AlbumCovers, FetchAlbumCoverStoresAndRecordsTheFirstHit) {
    // The query is the artist followed by the title, "Artiste Titre", the one search for which the
    // server has a hit.
    const auto answer = run(tavrelo::commands::find_command("fetch_album_cover")->body.async(), "fetch_album_cover",
                            R"({"albumId":"al","albumTitle":"Titre","artistName":"Artiste"})");
    ASSERT_TRUE(answer.starts_with("\"")) << answer;
    const std::string path = boost::json::parse(answer).as_string().c_str();
    EXPECT_EQ(fs::path(path).parent_path(), home.covers() / "albums" / "full");
    EXPECT_EQ(file_bytes(path), file_bytes(picture));
    // The table holds the same path as the answer, so a later listing finds the stored file.
    EXPECT_EQ(sql("SELECT cover_url FROM library_albums WHERE id = 'al'"), path + "\n");

    // The title alone, nothing found: null, nothing recorded.
    EXPECT_EQ(run(tavrelo::commands::find_command("fetch_album_cover")->body.async(), "fetch_album_cover", R"({"albumId":"al","albumTitle":"Titre"})"), "null");
    // Without an artist the query is the title alone, which falls through to the server's empty
    // list.
    EXPECT_TRUE(server.requests().back().target.starts_with("/search/album?q=Titre&limit=1"));

    // The capture starts after the earlier calls, so the single message expected belongs to the
    // quota answer. The caller gets null as for an album not found, and the log is what tells the
    // two apart.
    tavrelo::test::LogCapture log;
    EXPECT_EQ(run(tavrelo::commands::find_command("fetch_album_cover")->body.async(), "fetch_album_cover", R"({"albumId":"al","albumTitle":"Quota"})"), "null");
    EXPECT_EQ(log.messages("tavrelo_lib::commands::library::library_command"),
              std::vector<std::string>{R"([pochettes] 'Quota' : Deezer : {"code":4,"message":"Quota limit exceeded"})"});
}

TEST_F(AlbumCovers, ApplyAndSetStoreThePictureTheUserChose) {
    const auto applied = run(tavrelo::commands::find_command("apply_deezer_cover")->body.async(), "apply_deezer_cover",
                             R"({"albumId":"al","coverUrl":")" + server.url("/pic.png") + R"("})");
    ASSERT_TRUE(applied.starts_with("\"")) << applied;
    // No album is called "other", yet the picture is stored and answered. The path is the same as
    // before because the content is the same, and the row of 'al' is untouched.
    EXPECT_EQ(run(tavrelo::commands::find_command("apply_deezer_cover")->body.async(), "apply_deezer_cover",
                  R"({"albumId":"other","coverUrl":")" + server.url("/pic.png") + R"("})"),
              applied);
    EXPECT_EQ(sql("SELECT cover_url FROM library_albums WHERE id = 'al'"),
              std::string(boost::json::parse(applied).as_string().c_str()) + "\n");
    // The page sent with the 404 must not be kept as a cover: the status alone makes the download
    // fail.
    EXPECT_EQ(run(tavrelo::commands::find_command("apply_deezer_cover")->body.async(), "apply_deezer_cover",
                  R"({"albumId":"al","coverUrl":")" + server.url("/error-page") + R"("})"),
              "ERR téléchargement de la pochette impossible : HTTP 404 Not Found");
    // A file: address goes through the download path and fails there, so it is not a way to read a
    // local file.
    EXPECT_TRUE(run(tavrelo::commands::find_command("apply_deezer_cover")->body.async(), "apply_deezer_cover", R"({"albumId":"al","coverUrl":"file:///etc/passwd"})")
                    .starts_with("ERR téléchargement de la pochette impossible : "));

    // The same picture from disk is the same stored file, once the user
    // chose it in a dialog (it lies outside the data and library folders).
    tavrelo::helper::files::grant_chosen_file(picture.string());
    EXPECT_EQ(run(tavrelo::commands::find_command("set_album_cover")->body.async(), "set_album_cover",
                  R"({"albumId":"al","imagePath":)" + quoted(picture) + "}"),
              applied);
    // A missing file has its own short message, different from the refusal given to a file that
    // exists but may not be read.
    EXPECT_EQ(run(tavrelo::commands::find_command("set_album_cover")->body.async(), "set_album_cover", R"({"albumId":"al","imagePath":"/no/such.png"})"),
              "ERR fichier image introuvable");
    // What is stored is decoded first: a GIF named like a JPEG is kept as a
    // real JPEG, a picture cut short is refused and the cover stays.
    const fs::path gif = db_dir / "named.jpg";
    // The GIF is made under its own extension and then renamed, so the name says JPEG while the
    // content does not.
    ASSERT_TRUE(make_picture(db_dir / "real.gif", 30, 20, "blue"));
    fs::rename(db_dir / "real.gif", gif);
    tavrelo::helper::files::grant_chosen_file(gif.string());
    const auto stored = run(tavrelo::commands::find_command("set_album_cover")->body.async(), "set_album_cover",
                            R"({"albumId":"al","imagePath":)" + quoted(gif) + "}");
    ASSERT_TRUE(stored.starts_with("\"")) << stored;
    // Only the start of the text is compared: the size must survive the conversion, the quality is
    // left open. The file program then confirms that the content is now a JPEG.
    EXPECT_EQ(tavrelo::test::identify(boost::json::parse(stored).as_string().c_str()).rfind("30 20 ", 0), 0u);
    EXPECT_EQ(run_process({"file", "-b", "--mime-type", std::string(boost::json::parse(stored).as_string().c_str())}).out,
              "image/jpeg\n");
    const auto whole = file_bytes(picture);
    // Half of the bytes keep the PNG header, so the file still looks like a picture and only
    // decoding it shows that it is incomplete.
    std::ofstream(db_dir / "cut.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() / 2));
    // Without this grant the file would be refused for its folder, and the decoding error would
    // never be reached.
    tavrelo::helper::files::grant_chosen_file((db_dir / "cut.png").string());
    EXPECT_TRUE(run(tavrelo::commands::find_command("set_album_cover")->body.async(), "set_album_cover",
                    R"({"albumId":"al","imagePath":)" + quoted(db_dir / "cut.png") + "}")
                    .starts_with("ERR lecture de l'image impossible : image invalide : "));
    // The row still has the converted GIF: the picture cut short changed nothing.
    EXPECT_EQ(sql("SELECT cover_url FROM library_albums WHERE id = 'al'"),
              std::string(boost::json::parse(stored).as_string().c_str()) + "\n");
    EXPECT_EQ(run(tavrelo::commands::find_command("set_album_cover")->body.async(), "set_album_cover", R"({"albumId":"al","imagePath":)" + quoted(db_dir.path()) + "}"),
              "ERR Lecture refusée : " + db_dir.path().string() + " (pas un fichier ordinaire)");
    const auto found = run(tavrelo::commands::find_command("search_deezer_covers")->body.async(), "search_deezer_covers", R"({"query":"été 85"})");
    EXPECT_EQ(found, "[]");
    // Accents are sent as UTF-8 bytes, "é" as %C3%A9, and the space as %20. The user's own search
    // asks for 12 hits, where the automatic one asks for 1.
    EXPECT_EQ(server.requests().back().target, "/search/album?q=%C3%A9t%C3%A9%2085&limit=12");
}

// Reads by path reach only the data folder and the libraries' folders, by
// their real paths, and only pictures.
TEST_F(AlbumCovers, PageReadsByPathStayInTheDataAndLibraryFoldersAndTakeOnlyPictures) {
    TempDir music;
    // Registers the folder as belonging to library 1; that row is what opens it to reads by path.
    ASSERT_TRUE(sql("INSERT INTO library_dirs (library_id, path, name) VALUES (1, '" + music.path().string() + "', 'M');").empty());
    ASSERT_TRUE(make_picture(music / "cover.jpg", 40, 40, "red"));
    fs::create_symlink(picture, music / "link-out.png");  // a link out of the library folder
    const fs::path data = home.covers().parent_path();
    fs::create_directories(data);
    // Both files lie in folders that may be read, so only a look at their content can refuse them;
    // notes.jpg even has a picture's name.
    std::ofstream(data / "tavrelo.db") << "SQLite format 3";
    std::ofstream(music / "notes.jpg") << "not a picture";

    // Unlike call(), this passes the state, because the libraries' folders are listed in the
    // database.
    auto read = [&](const std::string& path) {
        const boost::json::value args = boost::json::parse("{\"path\":" + quoted(fs::path(path)) + "}");
        cmd::CommandArgs command_args("read_cover_as_base64", args, false);
        cmd::CommandContext ctx{command_args, &state, nullptr};
        try {
            return boost::json::serialize(tavrelo::commands::find_command("read_cover_as_base64")->body.sync()(ctx));
        } catch (const std::exception& e) {
            return std::string("ERR ") + e.what();
        }
    };
    EXPECT_TRUE(read((music / "cover.jpg").string()).starts_with("\"data:image/jpeg;base64,"));
    struct Case {
        std::string path;
        std::string reason;
    };
    // The reason in brackets tells which check answered. The link and "picture" lead to a real
    // picture outside the allowed folders, so they fail on place, not content. Relative paths are
    // refused as such, whatever they point to, and surplus ".." steps simply stop at the root.
    const Case refused[] = {
        {(music / "../../../../etc/passwd").string(), "hors du dossier de l'application et des dossiers des bibliothèques"},
        {"/etc/passwd", "hors du dossier de l'application et des dossiers des bibliothèques"},
        {(music / "link-out.png").string(), "hors du dossier de l'application et des dossiers des bibliothèques"},
        {picture.string(), "hors du dossier de l'application et des dossiers des bibliothèques"},
        {"cover.jpg", "chemin absolu attendu"},
        {"../../../../etc/passwd", "chemin absolu attendu"},
        {(data / "tavrelo.db").string(), "pas une image JPEG, PNG, WebP, GIF ou BMP"},
        {(music / "notes.jpg").string(), "pas une image JPEG, PNG, WebP, GIF ou BMP"},
        {music.path().string(), "pas un fichier ordinaire"},
    };
    for (const auto& c : refused) {
        const std::string answer = read(c.path);
        EXPECT_TRUE(answer.starts_with("ERR Lecture refusée : ")) << c.path << " → " << answer.substr(0, 80);
        EXPECT_TRUE(answer.ends_with("(" + c.reason + ")")) << c.path << " → " << answer;
    }

    // The cover command and the blurred background refuse the same paths.
    auto set_cover = [&](const std::string& path) {
        return run(tavrelo::commands::find_command("set_album_cover")->body.async(), "set_album_cover", R"({"albumId":"al","imagePath":)" + quoted(fs::path(path)) + "}");
    };
    // The accepted picture shows that the refusals below depend on the path given and not on the
    // command as set up here.
    EXPECT_TRUE(set_cover((music / "cover.jpg").string()).starts_with("\""));
    EXPECT_TRUE(set_cover((data / "tavrelo.db").string()).ends_with("(pas une image JPEG, PNG, WebP, GIF ou BMP)"));
    EXPECT_TRUE(set_cover((music / "../../../../etc/passwd").string()).starts_with("ERR Lecture refusée : "));
    EXPECT_TRUE(set_cover((music / "link-out.png").string()).starts_with("ERR Lecture refusée : "));
    // The blurred cover gets the link that leads out of the library folder, so it too must judge a
    // path by its real target.
    EXPECT_TRUE(run(tavrelo::commands::find_command("resolve_blurred_cover")->body.async(), "resolve_blurred_cover",
                    R"({"path":)" + quoted(music / "link-out.png") + R"(,"saturation":1,"flou":2})")
                    .starts_with("ERR Lecture refusée : "));
    // Looks in the table itself: a command that recorded the path before refusing it would leave a
    // row with the database file as a cover.
    EXPECT_EQ(sql("SELECT count(*) FROM library_albums WHERE cover_url LIKE '%tavrelo.db'"), "0\n");
}

}  // namespace
