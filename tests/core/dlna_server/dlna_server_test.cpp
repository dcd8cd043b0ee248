// The media server on a real socket over a real catalogue: its start and
// stop, the router's paths and methods, the media route's ranges,
// conditionals and DLNA headers (checked with curl, python's http.client
// and ffprobe), the cover route, and hostile ids.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>
#include <future>

#include "core/dlna_server/server.hpp"
#include "dlna_catalogue.hpp"
#include "helper/task/runtime.hpp"
#include "support/http_probe.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace http_server = helper::http_server;
using namespace core::dlna_server;

// It is compared as one whole string, on the full answer and on a 304, so a change to a flag or to
// the order of the fields fails the test.
constexpr const char* kFeatures = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
// The id of the track whose file is the real FLAC. Requests for it check genuine audio, while the
// 1000-byte file under the id "small" serves where exact offsets matter.
constexpr const char* kTrackId = "0123456789abcdef0123456789abcdef";

DlnaDocumentRoutes stand_in_routes() {
    DlnaDocumentRoutes routes;
    routes.device_description = [](const DlnaHttpState& state) {
        return http_server::Response::plain(200, "description of " + state.config->friendly_name);
    };
    routes.service_description = [](const DlnaHttpState&, std::string_view name) {
        return http_server::Response::plain(200, "scpd " + std::string(name));
    };
    routes.control = [](const DlnaHttpState&, std::string_view service, const http_server::Request& request) {
        // A missing SOAPAction becomes empty text between its two spaces, so the echo still shows
        // that the header was absent.
        return http_server::Response::plain(200, "control " + std::string(service) + " " +
                                              std::string(request.header("SOAPAction").value_or("")) + " " +
                                              request.body);
    };
    return routes;
}

// When a test body begins, a server is already running on a free loopback port over a catalogue of
// its own. Tests that need other limits stop this server first and start their own handle on the
// same runtime and catalogue.
class DlnaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A real audio file: two seconds of a tone, made by ffmpeg.
        audio = (cat.dir() / "music" / "tone.flac").string();
        // ffmpeg does not create the directory of its output file, so this must come before it
        // runs.
        fs::create_directories(cat.dir() / "music");
        // A failure here ends SetUp and skips the test body, but TearDown still runs, with the
        // handle still null. The two channels asked for are what the ffprobe check later expects
        // in "flac,2".
        ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                               "-ac", "2", audio})
                      .exit_code,
                  0);
        // A round 1000 bytes keeps the range arithmetic readable. The content is not audio, so the
        // type the server gives it cannot come from the bytes.
        small = cat.put_file("music/small.m4a", std::string(1000, 'x'));
        cover = cat.put_file("covers/a.jpg", "\xff\xd8\xff jpeg");
        // A PNG folder cover kept under a ".jpg" name, as the cover cache keeps every file.
        png_cover = cat.put_file("covers/b.jpg", std::string("\x89PNG\r\n\x1a\n", 8) + "png");
        // The rows cover the cases of the tests: f3 names a path that does not exist, so its track
        // is known but its file cannot be opened, and the track "a:b" has a colon in its id and no
        // album, hence no cover.
        cat.exec("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique');"
                 "INSERT INTO library_dirs (id, library_id, path, name) VALUES ('d1', 1, '" +
                 (cat.dir() / "music").string() + "', 'music');"
                 "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar', 'A', 'a', 'A');"
                 "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, cover_url, album_dir) "
                 "VALUES ('al', 1, 'ar', 'Al', 'al', '" + cover + "', '/al'), "
                 "('al2', 1, 'ar', 'Png', 'png', '" + png_cover + "', '/png');"
                 "INSERT INTO library_files (id, library_id, path, filename, extension) VALUES "
                 "('f1', 1, '" + audio + "', 'tone.flac', 'flac'), ('f2', 1, '" + small + "', 'small.m4a', 'm4a'),"
                 "('f3', 1, '/nowhere/gone.mp3', 'gone.mp3', 'mp3'), ('f4', 1, '/nowhere/ab.mp3', 'ab.mp3', 'mp3');"
                 "INSERT INTO library_tracks (id, library_id, file_id, library_album_id, title, title_normalized) VALUES "
                 "('" + std::string(kTrackId) + "', 1, 'f1', 'al', 'Tone', 'tone'), ('small', 1, 'f2', 'al', 'S', 's'),"
                 "('gone', 1, 'f3', 'al', 'G', 'g'), ('a:b', 1, 'f4', NULL, 'ab', 'ab');");
        // The port is chosen before the handle is built because the configuration carries it, and
        // the tests reuse the number for their requests and for a second handle.
        port = static_cast<std::uint16_t>(free_loopback_port());
        handle = make_handle(port);
        // Tests send their first request without waiting, so the socket must already accept
        // connections when this returns.
        runtime.block_on(run_dlna_server(*handle, runtime));
    }
    void TearDown() override {
        // Stopping a handle that is not running throws, and some tests stop the server themselves.
        // The null check covers a SetUp that failed before the handle was made.
        if (handle && handle->running()) runtime.block_on(stop_dlna_server(*handle));
    }
    // Building a handle does not bind the port; run_dlna_server does. That is why StartAndStop can
    // build a second handle on a port already taken and see the error at the start. The address is
    // set before the configuration goes to the handle.
    std::unique_ptr<DlnaServerHandle> make_handle(std::uint16_t on) {
        auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Tavrelo test", "uuid-1", on));
        config->bind_addr = "127.0.0.1";
        return std::make_unique<DlnaServerHandle>(config, tavrelo::service::dlna::make_library_provider(cat.pool()), stand_in_routes());
    }
    // For the external programs, which take a full URL; http_request takes the port and the target
    // apart.
    std::string url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
    }

    DlnaCatalogue cat;
    std::string audio;
    std::string small;
    std::string cover;
    std::string png_cover;
    helper::task::Runtime runtime{2, 2};
    std::uint16_t port = 0;
    // Declared last and so destroyed first, before the runtime it was started on and the catalogue
    // whose pool its provider was built from. Moving it above them would reverse that.
    std::unique_ptr<DlnaServerHandle> handle;
};

// Paths match exactly: a trailing slash or another spelling is a 404. A known path with the wrong
// method is a 405 naming the allowed ones, whereas the event paths are a 404 for SUBSCRIBE and GET
// alike.
TEST_F(DlnaServerTest, RoutesAndMethods) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;   // nullptr: not checked
        const char* allow;  // nullptr: no Allow header
    };
    // The query is left out of the match, so "?x=1" changes nothing. %44 is "D", while %ff%fe and
    // a lone %c3 do not decode to valid UTF-8 and give a 400 instead of a lookup.
    const Case cases[] = {
        {"GET", "/description.xml", 200, "description of Tavrelo test", nullptr},
        {"GET", "/description.xml?x=1", 200, "description of Tavrelo test", nullptr},
        {"HEAD", "/description.xml", 200, "", nullptr},
        {"POST", "/description.xml", 405, nullptr, "GET, HEAD"},
        {"GET", "/description.xml/", 404, "", nullptr},
        {"GET", "/DeviceDescription.xml", 404, "", nullptr},
        {"GET", "/service/ContentDirectory.xml", 200, "scpd ContentDirectory.xml", nullptr},
        {"GET", "/service/Content%44irectory.xml", 200, "scpd ContentDirectory.xml", nullptr},
        {"GET", "/service/", 404, "", nullptr},
        {"GET", "/service/a/b", 404, "", nullptr},
        {"GET", "/control/ContentDirectory", 405, nullptr, "POST"},
        {"PUT", "/media/x", 405, nullptr, "GET, HEAD"},
        {"SUBSCRIBE", "/event/ContentDirectory", 404, "", nullptr},
        {"GET", "/event/ConnectionManager", 404, "", nullptr},
        {"GET", "/", 404, "", nullptr},
        {"GET", "/media/%ff%fe", 400, nullptr, nullptr},
        {"GET", "/cover/album%3A%c3", 400, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        HttpAnswer answer = http_request(port, c.method, c.target);
        const std::string label = std::string(c.method) + " " + c.target;
        EXPECT_EQ(answer.status, c.status) << label;
        // An empty string is a real expectation, unlike nullptr: the HEAD row demands that no body
        // follows, where GET on the same path has text.
        if (c.body) EXPECT_EQ(answer.body, c.body) << label;
        if (c.allow) EXPECT_EQ(answer.headers["allow"], c.allow) << label;
        else EXPECT_EQ(answer.headers.count("allow"), 0u) << label;
    }
    // Written out by hand to control the header and the body exactly. The echo shows the quotes of
    // SOAPAction kept and the four body bytes passed on whole.
    HttpAnswer control = http_exchange(port, "POST /control/ContentDirectory HTTP/1.1\r\nHost: x\r\n"
                                             "SOAPAction: \"urn:x#Browse\"\r\nContent-Length: 4\r\n"
                                             "Connection: close\r\n\r\nbody");
    EXPECT_EQ(control.body, "control ContentDirectory \"urn:x#Browse\" body");
    // Control bodies above 2 MiB are refused; so are heads above 16 KiB.
    HttpAnswer huge = http_exchange(port, "POST /control/ContentDirectory HTTP/1.1\r\nHost: x\r\n"
                                          "Content-Length: 3000000\r\nConnection: close\r\n\r\n");
    // The request declares 3,000,000 bytes, above the 2,097,152 of 2 MiB, and sends none of them.
    // The refusal must therefore rest on the declared length; a server that read the body first
    // would be left waiting.
    EXPECT_EQ(huge.status, 413);
    HttpAnswer big_head = http_request(port, "GET", "/description.xml", "X-Filler: " + std::string(17000, 'x') + "\r\n");
    // The filler alone passes 16,384 bytes. Either outcome is a refusal: a 431, or a connection
    // closed before an answer came, which the probe shows as status 0 with closed set.
    EXPECT_TRUE(big_head.status == 431 || (big_head.status == 0 && big_head.closed)) << big_head.status;
}

TEST_F(DlnaServerTest, MediaRangesConditionalsAndHeaders) {
    HttpAnswer whole = http_request(port, "GET", std::string("/media/") + kTrackId);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), fs::file_size(audio));
    EXPECT_EQ(whole.headers["content-type"], "audio/flac");
    EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
    EXPECT_EQ(whole.headers["transfermode.dlna.org"], "Streaming");
    EXPECT_EQ(whole.headers["contentfeatures.dlna.org"], kFeatures);

    // The length is that of the body received, not of the Content-Length header, and a null
    // content_range leaves that header unchecked.
    struct Case {
        const char* headers;
        int status;
        const char* content_range;
        std::size_t length;
    };
    // An end past the file is cut back: 200-5000 of 1000 bytes gives 200-999, which is 800 bytes.
    // A suffix longer than the file is not cut back but refused with 416, and so are two ranges in
    // one header, with a 37-byte body. In the last row the failed If-Match wins over a valid
    // range.
    const Case cases[] = {
        {"Range: bytes=0-\r\n", 206, "bytes 0-999/1000", 1000},
        {"Range: bytes=500-\r\n", 206, "bytes 500-999/1000", 500},
        {"Range: bytes=-100\r\n", 206, "bytes 900-999/1000", 100},
        {"Range: bytes=200-5000\r\n", 206, "bytes 200-999/1000", 800},
        {"Range: bytes=-2000\r\n", 416, "bytes */1000", 0},
        {"Range: bytes=0-99,200-299\r\n", 416, "bytes */1000", 37},
        {"Range: bytes=0-1\r\nIf-Match: \"nope\"\r\n", 412, nullptr, 0},
    };
    for (const auto& c : cases) {
        HttpAnswer answer = http_request(port, "GET", "/media/small", c.headers);
        EXPECT_EQ(answer.status, c.status) << c.headers;
        if (c.content_range) EXPECT_EQ(answer.headers["content-range"], c.content_range) << c.headers;
        EXPECT_EQ(answer.body.size(), c.length) << c.headers;
        // Whatever the status, both DLNA headers.
        EXPECT_EQ(answer.headers["transfermode.dlna.org"], "Streaming") << c.headers;
        // This compares two booleans: the type must be missing on the 412 and present on the 206
        // and 416 answers.
        EXPECT_EQ(answer.headers["content-type"].empty(), c.status == 412) << c.headers;
    }
    HttpAnswer small_answer = http_request(port, "GET", "/media/small");
    EXPECT_EQ(small_answer.headers["content-type"], "audio/m4a");  // the served table, not the announced one
    // The ETag goes back exactly as received, quotes included, since the comparison is on the
    // whole tag.
    HttpAnswer again = http_request(port, "GET", "/media/small", "If-None-Match: " + small_answer.headers["etag"] + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.headers["contentfeatures.dlna.org"], kFeatures);
    // Both ends of a range count, so 10-19 is ten bytes. HEAD must announce that length as GET
    // would, yet send nothing.
    HttpAnswer head = http_request(port, "HEAD", "/media/small", "Range: bytes=10-19\r\n");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.headers["content-length"], "10");
    EXPECT_EQ(head.body, "");

    // A file the catalogue names but that is gone: 404 with the DLNA headers.
    HttpAnswer gone = http_request(port, "GET", "/media/gone");
    // This 404 differs from the one for an unknown id: the track was found and its file was not,
    // so the body is empty and the DLNA headers are there. An unknown id gets a text and no such
    // headers.
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "");
    EXPECT_EQ(gone.headers["transfermode.dlna.org"], "Streaming");

    // Independent readers: curl's range, python's http.client, ffprobe on the URL.
    const fs::path part = cat.dir() / "part.out";
    // With -f, curl exits with an error on a 4xx or 5xx, so exit code 0 already rules out a
    // refused range.
    ASSERT_EQ(run_process({"curl", "-sf", "-r", "100-199", "-o", part.string(), url("/media/small")}).exit_code, 0);
    EXPECT_EQ(fs::file_size(part), 100u);
    const std::string script =
        "import http.client,sys\n"
        "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(port) + ")\n"
        "c.request('GET','/media/" + kTrackId + "',headers={'Range':'bytes=4-'})\n"
        "r=c.getresponse();b=r.read()\n"
        "print(r.status,r.getheader('Content-Range'),len(b),r.getheader('transferMode.dlna.org'))\n";
    const auto python = run_process({"python3", "-c", script});
    const auto size = fs::file_size(audio);
    // For a file of 50,000 bytes the line would read "206 bytes 4-49999/50000 49996 Streaming":
    // the last offset is the size minus one, and the count is the size minus the four bytes
    // skipped.
    EXPECT_EQ(python.out, "206 bytes 4-" + std::to_string(size - 1) + "/" + std::to_string(size) + " " +
                              std::to_string(size - 4) + " Streaming\n")
        << python.err;
    const auto probe = run_process({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels",
                                    "-of", "csv=p=0", url(std::string("/media/") + kTrackId)});
    EXPECT_EQ(probe.out, "flac,2\n") << probe.err;
}

TEST_F(DlnaServerTest, UnknownAndHostileIds) {
    // Must exist before the first request, because the log lines checked further down are written
    // while these requests are served.
    LogCapture log;
    HttpAnswer missing = http_request(port, "GET", "/media/nope");
    EXPECT_EQ(missing.status, 404);
    // The client is told just that the track is unknown; the failed lookup behind it goes to the
    // log.
    EXPECT_EQ(missing.body, "Track nope not found");
    EXPECT_EQ(missing.headers.count("transfermode.dlna.org"), 0u);
    EXPECT_TRUE(log.contains("stream_media : track_path(nope) failed : Library access error: track_path lookup: "
                             "no rows returned by a query that expected to return at least one row"));
    // These decode to parent paths, a NUL byte and a line break followed by a forged header.
    // Whether the router or the lookup turns them down is left open, so 400 and 404 both pass.
    const char* hostile[] = {"/media/..%2F..%2Fetc%2Fpasswd", "/media/%2e%2e", "/media/%00",
                             "/media/..", "/cover/album:..%2F..%2Fetc%2Fpasswd", "/cover/track:%00",
                             "/media/%0d%0aFake:%20line"};
    for (const char* target : hostile) {
        HttpAnswer answer = http_request(port, "GET", target);
        EXPECT_TRUE(answer.status == 400 || answer.status == 404) << target << " " << answer.status;
        EXPECT_EQ(answer.body.find("root:"), std::string::npos) << target;
    }
    // 10 KiB stays under the 16 KiB limit on heads, so the id reaches the lookup and gives a 404
    // instead of a 431.
    HttpAnswer long_id = http_request(port, "GET", "/media/" + std::string(10 * 1024, 'a'));
    EXPECT_EQ(long_id.status, 404);
    // Control characters of an id never reach a log line as such.
    for (const auto& line : log.messages())
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    // The backslashes are doubled in the source, so the log must hold the four visible characters
    // \r\n in place of the two control bytes.
    EXPECT_TRUE(log.contains("track_path(\\r\\nFake: line)"));

    struct Case {
        const char* id;
        int status;
        const char* body;
    };
    // The kind is case-sensitive and ends at the first colon. "track:a:b" thus looks up the id
    // "a:b" and gives a 404; cut at the last colon, the kind would be "track:a" and the answer a
    // 400.
    const Case covers[] = {
        {"album:al", 200, "\xff\xd8\xff jpeg"},
        {"album:", 404, "cover not found"},
        {"Album:al", 400, "expected <kind>:<id>"},
        {"genre:al", 400, "expected <kind>:<id>"},
        {"al", 400, "expected <kind>:<id>"},
        {"track:a:b", 404, "cover not found"},  // the track a:b exists, without a cover
        {"artist:ar", 404, "cover not found"},
    };
    for (const auto& c : covers) {
        HttpAnswer answer = http_request(port, "GET", std::string("/cover/") + c.id);
        EXPECT_EQ(answer.status, c.status) << c.id;
        EXPECT_EQ(answer.body, c.body) << c.id;
        EXPECT_EQ(answer.headers.count("transfermode.dlna.org"), 0u) << c.id;
        if (c.status == 200) EXPECT_EQ(answer.headers["content-type"], "image/jpeg");
    }
    // A cover's type is what its bytes are, whatever its name says.
    HttpAnswer png = http_request(port, "GET", "/cover/album:al2");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.headers["content-type"], "image/png");
}

TEST_F(DlnaServerTest, StartAndStop) {
    // A second start of a running handle changes nothing.
    try {
        runtime.block_on(run_dlna_server(*handle, runtime));
        // Reached when no exception came. ADD_FAILURE does not end the test, so the later steps
        // still run.
        ADD_FAILURE() << "started twice";
    } catch (const DlnaServerError& error) {
        EXPECT_EQ(error.display(), "DLNA server is already running");
    }
    EXPECT_EQ(http_request(port, "GET", "/description.xml").status, 200);

    // Another handle on the same port: an I/O error, nothing left behind.
    auto other = make_handle(port);
    try {
        runtime.block_on(run_dlna_server(*other, runtime));
        ADD_FAILURE() << "bound a taken port";
    } catch (const DlnaServerError& error) {
        EXPECT_EQ(error.kind(), DlnaServerError::Kind::Io);
        // The text after the prefix comes from the system and may vary, so it is not compared.
        EXPECT_TRUE(error.display().starts_with("I/O error: ")) << error.display();
    }
    EXPECT_FALSE(other->running());

    // A stop waits for the transfer in progress; then nothing is accepted.
    const fs::path out = cat.dir() / "slow.out";
    // run_process blocks until curl ends, hence the second thread. The rate limit stretches the
    // transfer so that it is still going when the stop begins.
    auto transfer = std::async(std::launch::async, [&] {
        return run_process({"curl", "-sf", "--limit-rate", "20K", "-o", out.string(), url(std::string("/media/") + kTrackId)})
            .exit_code;
    });
    // Without this wait the stop could come before curl had connected, and the test would no
    // longer cover a transfer in progress.
    ASSERT_TRUE(eventually([&] { return fs::exists(out) && fs::file_size(out) > 0; }));
    LogCapture log;
    runtime.block_on(stop_dlna_server(*handle));
    EXPECT_EQ(transfer.get(), 0);
    EXPECT_EQ(fs::file_size(out), fs::file_size(audio));
    EXPECT_FALSE(port_accepts(port));
    EXPECT_TRUE(log.contains("DLNA server stopped"));

    // Twice, to show that a refused stop leaves the handle in the same stopped state.
    for (int i = 0; i < 2; ++i) {
        try {
            runtime.block_on(stop_dlna_server(*handle));
            ADD_FAILURE() << "stopped a stopped server";
        } catch (const DlnaServerError& error) {
            EXPECT_EQ(error.display(), "DLNA server is not running");
        }
    }
    // The port is free: the other handle starts now.
    runtime.block_on(run_dlna_server(*other, runtime));
    EXPECT_EQ(http_request(port, "GET", "/description.xml").status, 200);
    // TearDown knows only the fixture's own handle, so this one has to be stopped here.
    runtime.block_on(stop_dlna_server(*other));
}

// The whole answer on one connection, up to the server's close.
std::string read_to_close(int fd) {
    std::string data;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polling in slices of 100 ms keeps the deadline in force even when the server stays silent.
    // On expiry the caller gets what has arrived so far, and its check of the text fails instead
    // of the test hanging.
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;  // closed, or reset
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// Clients beyond the connection cap wait in the listen queue and are all
// answered, none reset: a few hundred at once, every one connected and its
// request sent before the first answer is read; under a small cap, and
// under the server's own.
TEST_F(DlnaServerTest, HundredsOfClientsAtOnceAreAllAnswered) {
    runtime.block_on(stop_dlna_server(*handle));
    for (const std::uint32_t cap : {16u, DlnaServerLimits{}.max_connections}) {
        const auto on = static_cast<std::uint16_t>(free_loopback_port());
        auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Tavrelo test", "uuid-1", on));
        config->bind_addr = "127.0.0.1";
        DlnaServerHandle server(config, tavrelo::service::dlna::make_library_provider(cat.pool()), stand_in_routes(),
                                DlnaServerLimits{.max_connections = cap});
        runtime.block_on(run_dlna_server(server, runtime));
        std::vector<int> clients;
        // One thread opens all 300 connections and reads nothing meanwhile. Under the cap of 16 at
        // least 284 of them are beyond it, and connecting must still succeed for them.
        for (int i = 0; i < 300; ++i) {
            const int fd = probe_detail::connect_loopback(on);
            ASSERT_GE(fd, 0) << "client " << i << " under cap " << cap;
            clients.push_back(fd);
        }
        // "Connection: close" makes the server end the connection after its answer, which is how
        // read_to_close knows it has everything.
        const std::string request = "GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        for (const int fd : clients)
            EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        int answered = 0;
        for (const int fd : clients) {
            const std::string answer = read_to_close(fd);
            // Checking the end as well as the status line means a cut-off body does not count as
            // answered.
            if (answer.starts_with("HTTP/1.1 200") && answer.ends_with("description of Tavrelo test")) ++answered;
            ::close(fd);
        }
        EXPECT_EQ(answered, 300) << "cap " << cap;
        runtime.block_on(stop_dlna_server(server));
    }
}

// A thousand clients that open a request and never finish it (a
// slowloris) hold neither a client beside them nor the stop: the one beside
// is answered at once, and the stop ends within its grace.
TEST_F(DlnaServerTest, AThousandClientsThatNeverFinishARequestHoldNeitherAnotherClientNorTheStop) {
    runtime.block_on(stop_dlna_server(*handle));
    // Each held client is two descriptors of this process.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // The soft limit may be raised to the hard one without privileges. The limit is read again
    // afterwards, so the count below rests on what was really granted.
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    // 256 descriptors are kept back for everything else in the process. A limit of 1024 gives
    // (1024 - 256) / 2 = 384 clients; 4096 would give 1920, cut to 1000.
    const int count = static_cast<int>(std::min<rlim_t>(1000, (files.rlim_cur - 256) / 2));
    ASSERT_GE(count, 300) << "too few descriptors for the test";

    const auto on = static_cast<std::uint16_t>(free_loopback_port());
    auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Tavrelo test", "uuid-1", on));
    config->bind_addr = "127.0.0.1";
    DlnaServerHandle server(config, tavrelo::service::dlna::make_library_provider(cat.pool()), stand_in_routes(),
                            DlnaServerLimits{.stop_grace = std::chrono::milliseconds(500)});
    runtime.block_on(run_dlna_server(server, runtime));
    // The X-Slow line has no end and no blank line follows, so the server still has to wait for
    // the rest of the head.
    const std::string head = "GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<int> slow;
    for (int i = 0; i < count; ++i) {
        const int fd = probe_detail::connect_loopback(on);
        ASSERT_GE(fd, 0) << "slow client " << i;
        EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        slow.push_back(fd);
    }
    const int beside = probe_detail::connect_loopback(on);
    ASSERT_GE(beside, 0);
    const std::string request = "GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(beside, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string answer = read_to_close(beside);
    ::close(beside);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);

    const auto stopping = std::chrono::steady_clock::now();
    runtime.block_on(stop_dlna_server(server));
    // The grace is 500 ms; the wider bound of five seconds leaves room for a loaded machine while
    // still catching a stop that waits on the slow clients.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_FALSE(server.running());
    // Closed only after the stop, so it cannot have ended early because the clients went away.
    for (const int fd : slow) ::close(fd);
}

}  // namespace
}  // namespace tavrelo::test
