// Pictures picked for tags, through the command driver: local files, and
// downloads from a server of the test's own with its faults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/json.hpp>

#include <fstream>
#include <regex>
#include <thread>

#include "commands/tags/picture_command.hpp"
#include "support/loopback_http_server.hpp"
#include "support/pictures.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace tavrelo::test;

namespace {

// Checks how pictures are read, scaled, downloaded and named. Most cases run the built driver in a
// child process whose data and temporary folders lie under one temporary home; answer() expects
// exit code 0 and parses the JSON, error() expects exit code 1 and returns the message. Local
// files go through prepare_image and come back as a data URL, while downloads go through
// prepare_image_from_url and end as files in a folder per user. The time limit and the file names
// are checked by calling the download functions directly.
class PictureCommands : public ::testing::Test {
protected:
    ProcessResult invoke(const std::string& command, const json::value& args) {
        return run_process({built_program("tavrelo_invoke").string(), command, json::serialize(args)}, env);
    }
    json::object answer(const std::string& command, const json::value& args) {
        auto r = invoke(command, args);
        EXPECT_EQ(r.exit_code, 0) << command << ": " << r.out << r.err;
        // After a failure the empty object makes the caller's next at() throw, so the test stops
        // there and does not try to parse an error text as JSON.
        return r.exit_code == 0 ? json::parse(r.out).as_object() : json::object();
    }
    std::string error(const std::string& command, const json::value& args) {
        auto r = invoke(command, args);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        // The message is printed on standard output, not on the error stream. Its closing newlines
        // are dropped so that it can be compared whole.
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    fs::path covers_dir() const { return tmp / ("tavrelo-covers-" + std::to_string(::geteuid())); }

    TempDir home;
    // Built from `home` and used by `env`, so the three must stay in this order. The folder itself
    // is created only by the download test.
    const fs::path tmp = home / "tmp";
    const std::map<std::string, std::string> env{
        {"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}, {"TMPDIR", tmp.string()}};
};

TEST_F(PictureCommands, LocalFilesAreKeptOrScaledByTheRule) {
    // The page may have pictures of the data folder read (and those of the
    // libraries, or one the user chose in a dialog of the running program).
    const fs::path pictures = home / "io.tavrelo.desktop-player" / "pictures";
    fs::create_directories(pictures);
    const auto small = pictures / "small.jpg";
    ASSERT_TRUE(make_picture(small, 1500, 1000, "", {"-q:v", "10"}));
    // The file must stay within 1,048,576 bytes (1 MiB) for the "kept" expectations to hold.
    // Asserting it first tells an encoder that writes bigger files from a broken rule.
    ASSERT_LE(fs::file_size(small), 1'048'576u);
    auto kept = answer("prepare_image", {{"path", small.string()}});
    EXPECT_EQ(kept.at("recompressed"), json::value(false));
    EXPECT_EQ(kept.at("mime_type"), json::value("image/jpeg"));
    EXPECT_EQ(kept.at("width"), json::value(1500));
    EXPECT_EQ(kept.at("bytes"), json::value(fs::file_size(small)));
    EXPECT_EQ(kept.at("original_bytes"), json::value(fs::file_size(small)));
    const auto bytes = file_bytes(small);
    // A kept picture travels byte for byte inside the data URL; nothing is encoded anew.
    EXPECT_EQ(data_url_bytes(std::string(kept.at("src").as_string())), std::string(bytes.begin(), bytes.end()));

    const auto large = pictures / "large.png";
    ASSERT_TRUE(make_picture(large, 3000, 2000));
    auto scaled = answer("prepare_image", {{"path", large.string()}});
    EXPECT_EQ(scaled.at("recompressed"), json::value(true));
    // 3000 x 2000 is scaled by 0.4 to 1200 x 800, so the proportions stay.
    EXPECT_EQ(scaled.at("width"), json::value(1200));
    EXPECT_EQ(scaled.at("height"), json::value(800));
    const auto out = home / "scaled.jpg";
    std::ofstream(out, std::ios::binary) << data_url_bytes(std::string(scaled.at("src").as_string()));
    EXPECT_EQ(identify(out), "1200 800 srgb 88");

    const auto text = pictures / "notes.jpg";
    std::ofstream(text) << "not a picture";
    // rfind with position 0 can match only at the very start, so this compares the opening of the
    // message and leaves the rest free. The .jpg name does not help: the content decides.
    EXPECT_EQ(error("prepare_image", {{"path", text.string()}}).rfind("Fichier illisible ou mal formé : image invalide : ", 0), 0u);
    EXPECT_EQ(error("prepare_image", {{"path", (pictures / "gone.png").string()}}),
              "Lecture refusée : " + (pictures / "gone.png").string() + " (fichier introuvable)");
    png_bomb(pictures / "bomb.png");
    EXPECT_EQ(error("prepare_image", {{"path", (pictures / "bomb.png").string()}}).rfind("Fichier illisible ou mal formé : ", 0), 0u);
    // Outside those folders nothing is read.
    fs::copy_file(small, home / "outside.jpg");
    EXPECT_EQ(error("prepare_image", {{"path", (home / "outside.jpg").string()}}),
              "Lecture refusée : " + (home / "outside.jpg").string() +
                  " (hors du dossier de l'application et des dossiers des bibliothèques)");
}

TEST_F(PictureCommands, DownloadsAreCheckedAndKeptInAPrivateFolder) {
    fs::create_directories(tmp);
    ASSERT_TRUE(make_picture(home / "p.png", 64, 32));
    const auto png = file_bytes(home / "p.png");
    const std::string png_text(png.begin(), png.end());
    // Exactly as long as the limit. /huge sends one byte more and is refused, while /exact sends a
    // picture of exactly the limit and is accepted, so the limit itself is still allowed.
    const std::string limit(tavrelo::commands::tags::kLargestDownloadedImage, 'x');
    // A real picture filling the limit to the byte: what follows its end
    // marker is padding the decoder does not read.
    ASSERT_TRUE(make_picture(home / "p.jpg", 64, 32));
    const auto jpeg = file_bytes(home / "p.jpg");
    std::string exact(jpeg.begin(), jpeg.end());
    exact.resize(tavrelo::commands::tags::kLargestDownloadedImage, '\0');
    LoopbackHttpServer server([&](const SeenRequest& request, LoopbackConnection& c) {
        // The address and the declared type both say JPEG while the bytes are PNG. The stored name
        // ends in .png, so the content alone sets the extension.
        if (request.target == "/cover.jpg") c.respond(200, png_text, {{"Content-Type", "image/jpeg"}});
        else if (request.target == "/exact") c.respond(200, exact);
        else if (request.target == "/empty") c.respond(200, "");
        else if (request.target == "/huge") c.respond(200, limit + "y");
        else if (request.target == "/local") c.respond(302, "", {{"Location", "file:///etc/passwd"}});
        else if (request.target == "/moved") c.respond(301, "", {{"Location", "/cover.jpg"}});
        else c.respond(404, "no");
    });

    auto got = answer("prepare_image_from_url", {{"url", server.url("/cover.jpg")}});
    const std::string path(got.at("path").as_string());
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex("tavrelo-cover-[0-9a-f]{16}\\.png")));
    EXPECT_EQ(fs::path(path).parent_path(), covers_dir());
    struct stat st {};
    // lstat looks at the entry itself, so a link in place of the folder would not pass with its
    // target's mode. 0700 leaves access to the owner alone.
    ASSERT_EQ(::lstat(covers_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(file_bytes(path), png);
    EXPECT_EQ(got.at("width"), json::value(64));
    EXPECT_EQ(got.at("recompressed"), json::value(false));
    EXPECT_EQ(got.at("original_bytes"), json::value(png.size()));
    // Same address, same file; another address, another file.
    EXPECT_EQ(answer("prepare_image_from_url", {{"url", server.url("/cover.jpg")}}).at("path"), json::value(path));
    const auto moved = answer("prepare_image_from_url", {{"url", server.url("/moved")}});
    // The name comes from the address that was asked, not from where it led: /moved ends at the
    // same picture but gets a file of its own.
    EXPECT_NE(moved.at("path"), json::value(path));
    EXPECT_EQ(file_bytes(std::string(moved.at("path").as_string())), png);

    const auto full = answer("prepare_image_from_url", {{"url", server.url("/exact")}});
    EXPECT_EQ(full.at("original_bytes"), json::value(exact.size()));
    EXPECT_EQ(full.at("width"), json::value(64));
    EXPECT_EQ(fs::file_size(std::string(full.at("path").as_string())), exact.size());

    // Counted before the failing downloads and again after them: no refusal may leave a file
    // behind, not even a partial one.
    const auto files_before = std::distance(fs::directory_iterator(covers_dir()), fs::directory_iterator());
    EXPECT_EQ(error("prepare_image_from_url", {{"url", server.url("/empty")}}), "Image vide.");
    EXPECT_EQ(error("prepare_image_from_url", {{"url", server.url("/huge")}}), "Image trop lourde (20 Mo).");
    EXPECT_EQ(error("prepare_image_from_url", {{"url", server.url("/nothing")}}),
              "Téléchargement de l'image : 404 Not Found");
    EXPECT_EQ(error("prepare_image_from_url", {{"url", server.url("/local")}}).rfind("Téléchargement de l'image : ", 0), 0u);
    EXPECT_EQ(error("prepare_image_from_url", {{"url", "file:///etc/passwd"}}).rfind("Téléchargement de l'image : ", 0), 0u);
    // A port with no listener: the connection itself fails, and the message opens like the one for
    // a 404.
    EXPECT_EQ(error("prepare_image_from_url", {{"url", "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/"}})
                  .rfind("Téléchargement de l'image : ", 0),
              0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(covers_dir()), fs::directory_iterator()), files_before);
}

TEST(ImageDownload, ABodyTricklingPastTheTimeLimitIsCut) {
    // One byte every 50 ms of a declared kilobyte: 50 s in all, unless the
    // client gives up at its limit.
    LoopbackHttpServer server([](const SeenRequest&, LoopbackConnection& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n")) return;
        // The loop also ends when a write fails, so the server stops soon after the client has
        // hung up.
        for (int i = 0; i < 1000 && c.write("x"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    const auto start = std::chrono::steady_clock::now();
    const auto got = tavrelo::commands::tags::download_image(server.url("/drip"), std::chrono::milliseconds(1000));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(got.failure);
    // The headers had arrived, so the failure is one of reading the body. The silent server below
    // fails before any header, hence the other opening of its message.
    EXPECT_EQ(got.failure->rfind("Lecture de l'image : ", 0), 0u) << *got.failure;
    // The whole body would take 1000 x 50 ms = 50 s, so ending within 40 s proves the cut and
    // leaves a slow machine room. The lower bound of 900 ms shows that the client did wait for its
    // 1000 ms.
    EXPECT_LT(took, std::chrono::seconds(40));
    EXPECT_GE(took, std::chrono::milliseconds(900));

    // A server that answers nothing at all is cut at the same limit.
    LoopbackHttpServer silent([](const SeenRequest&, LoopbackConnection& c) { c.hold(std::chrono::seconds(50)); });
    const auto stalled = tavrelo::commands::tags::download_image(silent.url("/"), std::chrono::milliseconds(1000));
    ASSERT_TRUE(stalled.failure);
    EXPECT_EQ(stalled.failure->rfind("Téléchargement de l'image : ", 0), 0u) << *stalled.failure;
}

TEST(DownloadedImageName, HashesTheAddressAndNamesTheContent) {
    using tavrelo::commands::tags::downloaded_image_name;
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const auto png = downloaded_image_name("http://a/x", bytes("\x89PNG...."));
    EXPECT_TRUE(std::regex_match(png, std::regex("tavrelo-cover-[0-9a-f]{16}\\.png")));
    // "tavrelo-cover-" has 14 characters and the hash 16, so 30 make the stem and 31 include the
    // dot. One address keeps its stem whatever the content; only the extension changes.
    EXPECT_EQ(downloaded_image_name("http://a/x", bytes("\xFF\xD8\xFF")), png.substr(0, 31) + "jpg");
    EXPECT_EQ(downloaded_image_name("http://a/x", bytes("GIF89a")), png.substr(0, 31) + "gif");
    // The length 16 is given because the text holds zero bytes, at which a plain literal would
    // end: 4 for RIFF, 4 zeros, 8 for "WEBPVP8 ". "RIFF" alone is not enough to be WebP and falls
    // back to img.
    EXPECT_EQ(downloaded_image_name("http://a/x", bytes(std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16))), png.substr(0, 31) + "webp");
    EXPECT_EQ(downloaded_image_name("http://a/x", bytes("RIFF")), png.substr(0, 31) + "img");
    EXPECT_EQ(downloaded_image_name("http://a/x", bytes("x")), png.substr(0, 31) + "img");
    EXPECT_NE(downloaded_image_name("http://a/y", bytes("x")).substr(0, 30), png.substr(0, 30));
}

}  // namespace
