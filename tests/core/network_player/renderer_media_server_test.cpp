// The media server for renderers seen from outside, through curl: tokens,
// the picture route, the table's limits, and the preparation of a real
// FLAC file for a renderer whose ConnectionManager is a server of ours.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <map>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/network_player/renderer_media_server.hpp"
#include "core/network_player/renderer_state.hpp"
#include "helper/task/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player {
namespace {

using namespace std::chrono_literals;

helper::task::Runtime& media_runtime() {
    static helper::task::Runtime runtime{2, 4};
    return runtime;
}

// Status line and headers (lower-cased names) of a curl request, and the
// body.
struct Fetched {
    std::string status;
    std::map<std::string, std::string> headers;
    std::string body;
};

// -D - puts the headers on standard output ahead of the body, so one captured text holds both,
// split here at the first blank line. Options in extra go before the URL. A failed transfer is not
// reported: with no answer the fields stay empty, and callers see it through the status.
Fetched curl(const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"curl", "-s", "-D", "-", "--max-time", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    auto r = test::run_process(argv);
    Fetched f;
    const auto end = r.out.find("\r\n\r\n");
    std::string head = r.out.substr(0, end);
    // Without a blank line there is no body; npos + 4 would wrap round to an offset of 3.
    f.body = end == std::string::npos ? "" : r.out.substr(end + 4);
    std::size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        auto eol = head.find("\r\n", pos);
        if (eol == std::string::npos) eol = head.size();
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            // HTTP/1.1 and its space take nine characters, so in HTTP/1.1 200 OK the code is at
            // offsets 9 to 11.
            f.status = line.substr(9, 3);
            first = false;
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        f.headers[name] = line.substr(colon + 2);
    }
    return f;
}

// This process's listening TCP socket on `port`, or -1.
int listening_socket_on(std::uint16_t port) {
    // Searches the open descriptors of this process through /proc, which ties the test to Linux.
    // The socket found still belongs to the server, so the caller must not close it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        int listening = 0;
        socklen_t size = sizeof listening;
        // getsockopt fails on files and pipes, and SO_ACCEPTCONN is zero on a connected socket, so
        // neither goes further.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        if (address.sin_family == AF_INET && ntohs(address.sin_port) == port) return fd;
    }
    return -1;
}

// Gives the tests a current runtime and a scratch directory. The server and its token table belong
// to the process, not to the fixture, so entries and a running server outlast a test.
class RendererMediaServer : public ::testing::Test {
protected:
    // Registering a track starts the server on the current runtime if none is running, so this
    // must be set before add; one test below also switches it.
    void SetUp() override { helper::task::set_current_runtime(&media_runtime()); }
    // Registers for the loopback address and returns the entry. The path need not exist, since the
    // file is opened when it is requested. On failure std::get throws, which ends the test.
    RegisteredRendererMedia add(const std::string& path, std::optional<RendererCover> picture = std::nullopt) {
        auto r = register_renderer_media(path, {127, 0, 0, 1}, std::move(picture));
        EXPECT_TRUE(std::holds_alternative<RegisteredRendererMedia>(r));
        return std::get<RegisteredRendererMedia>(r);
    }
    // Takes what follows the last slash up to the first dot, so /stream/T.flac and /art/T give the
    // same T.
    static std::string token_of(const std::string& url) {
        auto slash = url.rfind('/');
        auto t = url.substr(slash + 1);
        return t.substr(0, t.find('.'));
    }
    test::TempDir dir;
};

TEST_F(RendererMediaServer, UrlsTokensAndPictures) {
    // The upper-case extension must still give audio/flac and a lower-case .flac; the zero byte in
    // the picture would cut short any handling as a C string.
    const auto first = add("/music/TRACK.FLAC", RendererCover{{1, 2, 3, 0, 255}, "image/png"});
    const auto port = renderer_media_port();
    ASSERT_TRUE(port);
    const std::string base = "http://127.0.0.1:" + std::to_string(*port);
    const std::string token = token_of(first.stream_url);
    EXPECT_EQ(first.stream_url, base + "/stream/" + token + ".flac");
    EXPECT_EQ(first.picture_url, base + "/art/" + token);
    EXPECT_EQ(first.mime, "audio/flac");
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A UUID has 8 and 4 digits before its version digit; without dashes that is index 12.
    EXPECT_EQ(token[12], '4') << "version 4";

    const auto bare = add("/music/noext");
    EXPECT_EQ(bare.stream_url.back(), '.');
    EXPECT_EQ(bare.mime, "application/octet-stream");
    EXPECT_FALSE(bare.picture_url);
    EXPECT_NE(token_of(add("/music/noext").stream_url), token_of(bare.stream_url)) << "every registration is new";

    auto art = curl(*first.picture_url);
    EXPECT_EQ(art.status, "200");
    EXPECT_EQ(art.headers["content-type"], "image/png");
    EXPECT_EQ(art.body, std::string("\x01\x02\x03\x00\xff", 5));
    EXPECT_EQ(art.headers.count("transfermode.dlna.org"), 0u);

    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::string> missing{base + "/art/" + upper,
                                           base + "/art/" + token_of(bare.stream_url),  // no picture
                                           base + "/stream/" + upper + ".flac",
                                           base + "/stream/../" + token,
                                           base + "/stream/%2e%2e",
                                           base + "/stream/" + std::string(10000, 'a'),
                                           base + "/stream/" + token + "/x",
                                           base + "/other/" + token};
    for (const auto& url : missing) {
        // Without this option curl itself would collapse /stream/../ and the server would never
        // see it.
        auto f = curl(url, {"--path-as-is"});
        EXPECT_EQ(f.status, "404") << url.substr(0, 120);
        EXPECT_EQ(f.headers.count("contentfeatures.dlna.org"), 0u) << url.substr(0, 120);
    }
    auto post = curl(first.stream_url, {"-X", "POST"});
    EXPECT_EQ(post.status, "405");
    EXPECT_EQ(post.headers["allow"], "GET,HEAD");
}

// The server is work of the runtime it runs on: once stopped, that runtime
// can end (it waited for the listening socket forever before), and a later
// registration starts the server again with the tokens kept.
TEST_F(RendererMediaServer, StoppingLetsItsRuntimeEndAndTheNextRegistrationStartsItAgain) {
    const auto kept = add("/music/kept.flac");
    media_runtime().block_on(stop_renderer_media_server(1s));
    EXPECT_FALSE(renderer_media_port());
    {
        helper::task::Runtime own{1, 2};
        helper::task::set_current_runtime(&own);
        // Registered while own is current, so the server now runs on own. The file is written
        // afterwards: registration does not need it.
        const auto entry = add(dir.path() / "a.flac");
        const auto port = renderer_media_port();
        ASSERT_TRUE(port);
        std::ofstream(dir.path() / "a.flac") << "fLaC";
        EXPECT_EQ(curl(entry.stream_url).status, "200");
        own.block_on(stop_renderer_media_server(1s));
        EXPECT_FALSE(renderer_media_port());
        // The port may already belong to another test's server (they run in
        // parallel), so the check is that the entry it served is served no more.
        EXPECT_NE(curl(entry.stream_url).status, "200") << "the stopped server still answers";
        own.shutdown();  // returns: nothing of the server is left on it
        // Set back before own is destroyed at the closing brace, or the current runtime would be a
        // dangling pointer.
        helper::task::set_current_runtime(&media_runtime());
    }
    add("/music/b.mp3");
    ASSERT_TRUE(renderer_media_port());
    // The token table is apart from the server: this entry has lived through two stops and a
    // change of runtime.
    EXPECT_TRUE(media_token_lookup(token_of(kept.stream_url)));
}

// A listening socket that fails for good (shut down under the server, as a
// vanished interface leaves it) ends the serving loop with the error line,
// once; the next registration serves again, the tokens kept.
TEST_F(RendererMediaServer, AListenerThatFailsForGoodEndsTheLoopAndTheNextRegistrationServesAgain) {
    test::LogCapture captured;
    const auto before = add("/music/a.flac", RendererCover{{7}, "image/png"});
    const auto port = renderer_media_port();
    ASSERT_TRUE(port);
    const int listener = listening_socket_on(*port);
    ASSERT_GE(listener, 0);
    // On Linux, accept on a listening socket that was shut down fails with EINVAL, the Invalid
    // argument expected in the log below. The descriptor itself stays open.
    ASSERT_EQ(::shutdown(listener, SHUT_RDWR), 0);
    // The serving loop notices the failure on its own runtime, so the cleared port has to be
    // waited for.
    ASSERT_TRUE(test::eventually([] { return !renderer_media_port(); })) << "the dead server is still recorded";
    std::vector<std::string> ended;
    for (const auto& line : captured.lines())
        if (line.message.starts_with("Serveur de diffusion arrêté : ")) {
            EXPECT_EQ(line.level, log::Level::Error);
            ended.push_back(line.message);
        }
    // Comparing the whole list demands exactly one such line, not a repeat for each failed accept.
    EXPECT_EQ(ended, (std::vector<std::string>{"Serveur de diffusion arrêté : Invalid argument"}));

    const auto after = add("/music/b.flac", RendererCover{{8}, "image/png"});
    ASSERT_TRUE(renderer_media_port());
    EXPECT_EQ(curl(*after.picture_url).body, "\x08");
    // The restarted server may listen on another port, so the old token is put on the new base.
    const std::string base = after.picture_url->substr(0, after.picture_url->rfind('/') + 1);
    EXPECT_EQ(curl(base + token_of(*before.picture_url)).body, "\x07");
}

TEST_F(RendererMediaServer, TheTableKeepsSixtyFourEntriesAndEightPictures) {
    const auto oldest = add("/music/a.mp3", RendererCover{{9}, "image/jpeg"});
    std::vector<RegisteredRendererMedia> later;
    for (int i = 0; i < 8; ++i) later.push_back(add("/music/b.mp3"));
    // The lookup also accepts the token with an extension, the form it has in a stream URL.
    EXPECT_TRUE(media_token_lookup(token_of(oldest.stream_url) + ".mp3"));
    // Eight newer entries make this one the ninth, past the limit for pictures but well within the
    // sixty-four for entries.
    EXPECT_FALSE(media_token_lookup(token_of(oldest.stream_url))->picture) << "8 newer registrations drop it";
    // 8 + 56 makes 64 newer entries, which pushes the oldest out. The first of them has 63 after
    // it, so it is the last one still held.
    for (int i = 0; i < 56; ++i) later.push_back(add("/music/b.mp3"));
    EXPECT_FALSE(media_token_lookup(token_of(oldest.stream_url))) << "pushed out by 64 newer ones";
    EXPECT_TRUE(media_token_lookup(token_of(later.front().stream_url)));
    EXPECT_EQ(curl(*oldest.picture_url).status, "404");
}

TEST_F(RendererMediaServer, StreamRangesHeadersAndARemovedFile) {
    const auto file = dir / "song's & \"x\".flac";
    ASSERT_TRUE(test::make_audio(file, {"-c:a", "flac"}));
    const auto size = std::filesystem::file_size(file);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto media = add(file.string());
    const std::string features = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
    const std::string total = std::to_string(size);
    // An empty content_range means the header is not checked. Bounds are inclusive: for a file of
    // 1000 bytes, -100 gives bytes 900-999/1000, and 5-9 gives five bytes. Several ranges, a zero
    // suffix, a reversed range, a start equal to the size and a number too large for 64 bits all
    // give 416.
    struct Case {
        std::vector<std::string> args;
        std::string status;
        std::string content_range;
        std::string body;
    } cases[] = {
        {{}, "200", "", bytes},
        {{"-H", "Range: bytes=0-"}, "206", "bytes 0-" + std::to_string(size - 1) + "/" + total, bytes},
        {{"-H", "Range: bytes=-100"}, "206", "bytes " + std::to_string(size - 100) + "-" + std::to_string(size - 1) + "/" + total,
         bytes.substr(size - 100)},
        {{"-H", "Range: bytes=5-9"}, "206", "bytes 5-9/" + total, bytes.substr(5, 5)},
        {{"-H", "Range: bytes=0-0,1-1"}, "416", "bytes */" + total, "Cannot serve multipart range requests"},
        {{"-H", "Range: bytes=-0"}, "416", "bytes */" + total, ""},
        {{"-H", "Range: bytes=5-2"}, "416", "bytes */" + total, ""},
        {{"-H", "Range: bytes=99999999999999999999-"}, "416", "bytes */" + total, ""},
        {{"-H", "Range: bytes=" + total + "-"}, "416", "bytes */" + total, ""},
    };
    for (const auto& c : cases) {
        auto f = curl(media.stream_url, c.args);
        const std::string label = c.args.empty() ? "<no range>" : c.args.back();
        EXPECT_EQ(f.status, c.status) << label;
        EXPECT_EQ(f.headers["content-type"], "audio/flac") << label;
        EXPECT_EQ(f.headers["transfermode.dlna.org"], "Streaming") << label;
        EXPECT_EQ(f.headers["contentfeatures.dlna.org"], features) << label;
        EXPECT_EQ(f.headers["accept-ranges"], "bytes") << label;
        if (!c.content_range.empty()) EXPECT_EQ(f.headers["content-range"], c.content_range) << label;
        // EXPECT_EQ would print the audio bytes on a mismatch, so just the size is reported.
        EXPECT_TRUE(f.body == c.body) << label << ": " << f.body.size() << " bytes";
    }
    // HEAD: the headers of GET, and no byte of body downloaded.
    auto head = curl(media.stream_url, {"-I", "-o", "/dev/null", "-w", "%{size_download}"});
    EXPECT_EQ(head.status, "200");
    EXPECT_EQ(head.headers["content-length"], total);
    EXPECT_EQ(head.headers["contentfeatures.dlna.org"], features);
    EXPECT_EQ(head.body, "0");

    // An independent reader decodes what the route serves.
    auto probe = test::run_process({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                    media.stream_url});
    EXPECT_EQ(probe.out, "flac\n");

    std::filesystem::remove(file);
    auto gone = curl(media.stream_url);
    // The token is still registered, so this 404 keeps the stream headers that an unknown token
    // does not get.
    EXPECT_EQ(gone.status, "404");
    EXPECT_EQ(gone.headers["contentfeatures.dlna.org"], features);
}

// A renderer whose ConnectionManager answers GetProtocolInfo, counted.
class SinkRenderer {
public:
    explicit SinkRenderer(std::string sink)
        : sink_(std::move(sink)), server_([this](const test::SeenRequest&, test::LoopbackConnection& c) {
              // Counts requests to any path, so a call to /avt would show up too.
              ++asked_;
              c.respond(200, "<s:Envelope><s:Body><u:GetProtocolInfoResponse><Source></Source><Sink>" + sink_ +
                                 "</Sink></u:GetProtocolInfoResponse></s:Body></s:Envelope>");
          }) {}
    RendererDevice device() const {
        RendererDevice d;
        d.id = "uuid:sink";
        d.friendly_name = "Salon";
        d.avtransport_control_url = server_.url("/avt");
        d.connection_manager_url = server_.url("/cm");
        d.ip = {127, 0, 0, 1};
        return d;
    }
    int asked() const { return asked_.load(); }

private:
    std::string sink_;
    std::atomic<int> asked_{0};
    // Declared last, so it is built after the two members its handler uses and destroyed before
    // them.
    test::LoopbackHttpServer server_;
};

TEST_F(RendererMediaServer, PreparingATrackChecksTheSinkOnceAndDescribesTheStream) {
    // Spaces around the items and an empty item between commas must both vanish from the parsed
    // list.
    SinkRenderer renderer(" http-get:*:audio/flac:* , ,http-get:*:audio/mpeg:*");
    {
        // A sink list left by an earlier session would stand in for the question to the renderer,
        // so the slot is cleared. The braces release the lock before the preparation, which fills
        // the same slot.
        auto& slot = network_player_state();
        std::lock_guard lock(slot.mutex);
        slot.state = {};
    }
    const auto flac = dir / "TRACK.FLAC";
    ASSERT_TRUE(test::make_audio(flac, {"-c:a", "flac", "-metadata", "title=Tom & Jerry", "-metadata", "artist=A"}));
    auto prepared = prepare_track_for_renderer(renderer.device(), flac.string());
    ASSERT_TRUE(std::holds_alternative<PreparedRendererMedia>(prepared)) << std::get<std::string>(prepared);
    const auto& media = std::get<PreparedRendererMedia>(prepared);
    EXPECT_EQ(media.track.path, flac.string());
    EXPECT_TRUE(media.stream_url.starts_with("http://127.0.0.1:")) << media.stream_url;
    EXPECT_TRUE(media.stream_url.ends_with(".flac")) << media.stream_url;
    EXPECT_NE(media.metadata.find("<dc:title>Tom &amp; Jerry</dc:title>"), std::string::npos) << media.metadata;
    EXPECT_NE(media.metadata.find("http-get:*:audio/flac:DLNA.ORG_OP=01"), std::string::npos);
    EXPECT_EQ(media.metadata.find("albumArtURI"), std::string::npos);
    {
        auto& slot = network_player_state();
        std::lock_guard lock(slot.mutex);
        EXPECT_EQ(slot.state.sink_protocols,
                  (std::vector<std::string>{"http-get:*:audio/flac:*", "http-get:*:audio/mpeg:*"}));
    }
    const auto dsf = dir / "x.dsf";
    std::ofstream(dsf) << "not audio";
    // No item in the sink fits .dsf, so the refusal names the renderer and the extension. The sink
    // list comes from the slot this time, which keeps the count at one.
    auto refused = prepare_track_for_renderer(renderer.device(), dsf.string());
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "Salon ne lit pas les fichiers .dsf");
    EXPECT_EQ(renderer.asked(), 1) << "GetProtocolInfo once per session";

    auto unreachable = renderer.device();
    unreachable.ip = {0, 0, 0, 0};
    (void)unreachable;
    auto& slot = network_player_state();
    std::lock_guard lock(slot.mutex);
    // Leaves no sink list behind for a test that runs next in this process.
    slot.state = {};
}

}  // namespace
}  // namespace tavrelo::core::network_player
