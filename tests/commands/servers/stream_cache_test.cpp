// Resolution of media-server tracks into the stream cache, the stream plan
// and its file names, and the sweep and purge of the cache folders, against
// a real database, real files and a stream server on 127.0.0.1.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <boost/json/parse.hpp>

#include "core/podcast/download_registry.hpp"
#include "core/remote/client.hpp"
#include "core/remote/prepared_remote.hpp"
#include "service/remote/resolve_remote.hpp"
#include "core/remote/stream_cache.hpp"
#include "core/remote/catalogue.hpp"
#include "core/remote/stream_plan.hpp"
#include "core/dlna_client/client.hpp"
#include "helper/http/http_client.hpp"
#include "service/external_server/remote_track.hpp"
#include "support/log_capture.hpp"
#include "support/minidlna_server.hpp"
#include "support/remote_stream_fixture.hpp"
#include "support/supysonic_server.hpp"
#include "service/remote/remote_stream.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace remote = core::remote;
namespace remote_service = tavrelo::service::remote;
using namespace std::chrono_literals;

// ---- file names and estimates ---------------------------------------------

TEST(StreamFileName, NamesOfTranscodesAndFiles) {
    using T = std::optional<std::pair<std::string, std::int64_t>>;
    // One row per call: item id, catalogue extension, chosen transcode as format and kbit/s, and
    // the expected name. Without a transcode the name is the item plus the lowercased extension,
    // so "DSF" gives "abc.dsf". With one, the bitrate goes into the name and the catalogue
    // extension is dropped, so "flac" with mp3 at 192 gives "abc-192.mp3".
    struct Case {
        std::string item;
        // An absent extension and an empty one must give the same result, and so must a text that
        // is too long, holds a space or holds path characters: all fall back to "mp3".
        std::optional<std::string> extension;
        // The format is also a text from outside and gets the same fallback. With "../x" at 128
        // the bitrate part stays and the extension becomes mp3, hence "abc-128.mp3".
        T transcode;
        std::string name;
    } cases[] = {
        {"abc", "flac", std::nullopt, "abc.flac"},
        {"abc", "DSF", std::nullopt, "abc.dsf"},
        {"abc", std::nullopt, std::nullopt, "abc.mp3"},
        {"abc", "", std::nullopt, "abc.mp3"},
        {"abc", "flac", T{{"mp3", 192}}, "abc-192.mp3"},
        {"abc", "flac", T{{"opus", 128}}, "abc-128.opus"},
        {"a%252Fb%2Fc", "ogg", std::nullopt, "a%252Fb%2Fc.ogg"},
        // Server texts that would leave the folder or the name.
        {"abc", "mp3/../../.bashrc", std::nullopt, "abc.mp3"},
        {"abc", "toolongextension", std::nullopt, "abc.mp3"},
        {"abc", "fl ac", std::nullopt, "abc.mp3"},
        {"abc", "flac", T{{"../x", 128}}, "abc-128.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote::stream_file_name(c.item, c.extension, c.transcode), c.name) << c.item << " " << c.extension.value_or("-");
}

// Runs hostile ids together with a hostile extension and then really creates the files, because a
// name can look harmless as text and still resolve to another folder on disk.
TEST(StreamFileName, HostileItemsStayOneNameInsideTheFolder) {
    TempDir dir;
    const fs::path folder = dir.path() / "servers-cache" / "7";
    fs::create_directories(folder);
    // The explicit length 3 keeps the embedded zero byte; without it the string would end after
    // "a". The 300 x's exceed a 255-byte file name by themselves, while the next id mixes 200
    // ASCII bytes with six two-byte characters, 212 bytes in all. The last one is not valid UTF-8.
    const std::string items[] = {"..", ".", "../../x", "a/b", std::string("a\0b", 3), std::string(300, 'x'),
                                 std::string(200, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                                 "/etc/passwd", "..\\..\\x", "\xff\xfe"};
    for (const auto& item : items) {
        const std::string name = remote::stream_file_name(item, "mp3/../../.bashrc", std::nullopt);
        // The 5 is the length of ".part". The partial file has the longer name of the two, so it
        // is the one that must fit in the 255 bytes a Linux file name may have.
        EXPECT_LE(name.size() + 5, 255u) << name;
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.find('\0'), std::string::npos) << name;
        EXPECT_TRUE(name.ends_with(".mp3")) << name;
        // The partial file and the final one both land in the folder itself.
        for (const std::string& file : {name, name + ".part"}) {
            // The temporary stream is closed at the end of this statement, so the file is complete
            // on disk before the checks below look at it.
            std::ofstream(folder / file) << "x";
            ASSERT_TRUE(fs::exists(folder / file)) << file;
            // Both sides are made canonical: this resolves any ".." in the file's path, and a
            // temporary folder that itself lies behind a link still compares equal.
            EXPECT_EQ(fs::canonical(folder / file).parent_path(), fs::canonical(folder)) << file;
        }
    }
}

// The estimate is the lower of the target and source bitrates times the duration: min(320, 256) *
// 1000 / 8 * 200 s = 6,400,000 bytes. An unknown source bitrate, given as null or 0, leaves the
// target alone: 320 * 125 * 200 = 8,000,000. A negative duration gives 0, and a product too large
// for 64 bits stops at the maximum instead of wrapping.
TEST(StreamPlanEstimate, Mp3TranscodeSizes) {
    struct Case {
        std::int64_t kbps;
        std::optional<std::int64_t> source;
        double duration;
        std::uint64_t bytes;
    } cases[] = {
        {320, 256, 200.0, 6'400'000}, {320, std::nullopt, 200.0, 8'000'000}, {320, 0, 200.0, 8'000'000},
        {128, 320, 10.0, 160'000},    {320, 256, -5.0, 0},
        {320, 256, 1e300, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote::estimated_transcode_size(c.kbps, c.source, c.duration), c.bytes) << c.kbps << " " << c.duration;
}


// ---- plans from the catalogue ---------------------------------------------

class StreamPlanTest : public RemoteStreamFixture {
protected:
    // Turns the outcome of planning into a text that a table can compare: the message of a
    // RemoteFailure, or "" when a plan was made. Any other exception type passes through and fails
    // the test.
    std::string plan_error(const std::string& path) {
        try {
            remote_service::plan_remote_stream(*pool, path);
        } catch (const remote::RemoteFailure& e) {
            return e.what();
        }
        return "";
    }
};

// Sets up servers that differ in kind and transcoding, then checks how the plan combines the
// server row with the catalogue row. The server settings decide whether the bytes are transcoded;
// the catalogue gives the original extension, the duration and the source bitrate.
TEST_F(StreamPlanTest, PlansFollowTheServerAndTheCatalogue) {
    add_server(1);
    add_server(2, "subsonic", true, "opus", 128);
    add_server(3, "jellyfin", true, "opus", std::nullopt);
    add_server(4, "dlna", true, "mp3", 320);
    add_server(5, "subsonic", true, "mp3", 320);
    add_track("remote://1/_/dsd", "DSF");
    add_track("remote://2/_/t", "flac", 200.0, 900);
    add_track("remote://3/_/t", "flac");
    add_track("remote://4/_/t", "FLAC", 200.0);
    add_track("remote://5/_/t", "flac", 200.0, 256);
    add_track("remote://5/_/u", "flac", std::nullopt, 256);

    auto dsd = remote_service::plan_remote_stream(*pool, "remote://1/_/dsd");
    EXPECT_EQ(dsd.file_name, "dsd.dsf");
    EXPECT_TRUE(dsd.dsd);
    // A track the catalogue does not know is still planned: the name falls back to mp3 and the
    // duration stays empty, so callers must cope with a plan that has no duration.
    auto missing = remote_service::plan_remote_stream(*pool, "remote://1/_/none");
    EXPECT_EQ(missing.file_name, "none.mp3");
    EXPECT_FALSE(missing.dsd);
    EXPECT_FALSE(missing.duration);

    auto opus = remote_service::plan_remote_stream(*pool, "remote://2/_/t");
    EXPECT_EQ(opus.file_name, "t-128.opus");
    EXPECT_EQ(opus.duration, 200.0);
    // No size is predicted here although the duration (200 s), the source bitrate (900) and the
    // target (128) are all known. The mp3 plan below, with the same kinds of data, does get one.
    EXPECT_FALSE(opus.expected_size);
    // Server 3 names a format but no bitrate, and the plan fills in 192.
    EXPECT_EQ(remote_service::plan_remote_stream(*pool, "remote://3/_/t").file_name, "t-192.opus");
    // Server 4 has mp3 at 320 configured, yet the plan carries no transcode: for the dlna kind the
    // setting is ignored and the original file keeps its own extension, lowercased from "FLAC".
    auto dlna = remote_service::plan_remote_stream(*pool, "remote://4/_/t");
    EXPECT_EQ(dlna.file_name, "t.flac");
    EXPECT_FALSE(dlna.transcode);
    auto mp3 = remote_service::plan_remote_stream(*pool, "remote://5/_/t");
    EXPECT_EQ(mp3.file_name, "t-320.mp3");
    // The source has 256 kbit/s, below the 320 asked for, so the size is 256 * 125 * 200 =
    // 6,400,000 bytes. The file name still shows the requested 320.
    EXPECT_EQ(mp3.expected_size, 6'400'000u);
    // The same server and bitrates but no duration: nothing to multiply by, so the size stays
    // empty instead of being 0.
    EXPECT_FALSE(remote_service::plan_remote_stream(*pool, "remote://5/_/u").expected_size);
    // Both locations are the root folder, the server id and the planned file name. The server id
    // level keeps equal item ids of two servers apart and lets a purge remove one server's folder
    // as a whole.
    EXPECT_EQ(remote::stream_cache_path(mp3), cache_dir() / "5" / "t-320.mp3");
    EXPECT_EQ(remote::offline_copy_path(mp3), offline_dir() / "5" / "t-320.mp3");
}

TEST_F(StreamPlanTest, RefusedPaths) {
    add_server(1);
    add_server(2, "jellyfin", false);
    add_server(7);
    const std::pair<std::string, std::string> cases[] = {
        {"remote://7/", "chemin distant invalide"},
        {"remote://x/1", "chemin distant invalide"},
        {"remote://", "chemin distant invalide"},
        {"remote://99999999999999999999/a", "chemin distant invalide"},
        {"remote://9/_/a", "serveur supprimé"},
        {"remote://2/_/a", "serveur désactivé"},
        {"remote://+7/abc", ""},
    };
    for (const auto& [path, text] : cases) EXPECT_EQ(plan_error(path), text) << path;
}

// Builds a real address for the subsonic and jellyfin kinds, and checks the parts that select the
// track and the format. Only fragments are compared for subsonic, since its query holds further
// parameters.
TEST_F(StreamPlanTest, StreamAddressesOfEachKind) {
    using helper::database::Value;
    // These two rows are written by hand to set an API key as the credential. NULL transcode
    // columns mean the original file, which must show up below as format=raw.
    pool->execute("INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key, transcode_format, "
                  "transcode_bitrate) VALUES (1, 1, 'subsonic', 'n', ?, 'a', 'key', NULL, NULL), "
                  "(2, 1, 'subsonic', 'n', ?, 'b', 'key', 'opus', 128)",
                  {Value(server->base()), Value(server->base())});
    add_server(3, "jellyfin", true, "mp3", 320);
    // Plans first and then asks for the address of that plan, the same two steps in the same order
    // for each path.
    const auto url = [&](const std::string& path) {
        return remote_service::remote_stream_url(*pool, remote_service::plan_remote_stream(*pool, path));
    };
    const std::string raw = url("remote://1/_/t");
    EXPECT_TRUE(raw.starts_with(server->base() + "/rest/stream?")) << raw;
    EXPECT_NE(raw.find("&id=t&format=raw"), std::string::npos) << raw;
    const std::string opus = url("remote://2/_/t");
    // The planned transcode reaches the server as a format and a bitrate cap in kbit/s, in place
    // of format=raw.
    EXPECT_NE(opus.find("&id=t&format=opus&maxBitRate=128"), std::string::npos) << opus;
    const std::string jellyfin = url("remote://3/_/t");
    EXPECT_TRUE(jellyfin.starts_with(server->base() + "/Audio/t/stream")) << jellyfin;
    // An id holding "/" is asked for whole, not by its last part.
    const std::string slashed = url("remote://1/_/Music%2FA%2F01.flac");
    EXPECT_NE(slashed.find("&id=Music%2FA%2F01.flac&format=raw"), std::string::npos) << slashed;
    // For jellyfin the item stands in the URL path, so its "%2F" must stay encoded or it would
    // split into two segments. The middle part of the track path, "al%2F1", does not appear in the
    // address.
    EXPECT_TRUE(url("remote://3/al%2F1/x%2Fy").starts_with(server->base() + "/Audio/x%2Fy/stream")) << url("remote://3/al%2F1/x%2Fy");
    EXPECT_NE(url("remote://3/_/t").find("ApiKey=tok"), std::string::npos);
}

// A DLNA server of the test's own: its description and Browse answers.
class DlnaStreamTest : public StreamPlanTest {
protected:
    // Hooks the DLNA answers into the fixture's HTTP server and points server 4 at the description
    // document. From there the client finds the control address "/cd" and sends its Browse calls
    // to it, so both routes have to be served.
    DlnaStreamTest() {
        other_routes = [this](const SeenRequest& r, LoopbackConnection& c) { return dlna(r, c); };
        add_server(4, "dlna");
        pool->execute("UPDATE media_servers SET url = ? WHERE id = 4", {server->url("/desc.xml")});
    }
    // Escapes text for XML. The Browse answer needs it twice: once for values inside the DIDL
    // document and once for that whole document, which travels as plain text inside Result. An "&"
    // in a value therefore leaves as "&amp;amp;amp;" without its last step undone: the client's
    // two parsing passes turn it back into one "&".
    static std::string escape(const std::string& text) {
        std::string out;
        for (char ch : text) {
            if (ch == '<') out += "&lt;";
            else if (ch == '>') out += "&gt;";
            else if (ch == '&') out += "&amp;";
            else if (ch == '"') out += "&quot;";
            else out += ch;
        }
        return out;
    }
    // Answers the description and the Browse call and returns true when it has responded; false
    // leaves the request to the caller. The requested object id selects the kind of answer, so a
    // test chooses its scenario through the item in the track path.
    bool dlna(const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/desc.xml") {
            c.respond(200,
                      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                      "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>T</friendlyName>"
                      "<UDN>uuid:t</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
                      "ContentDirectory:1</serviceType><controlURL>/cd</controlURL></service></serviceList></device>"
                      "</root>",
                      {{"Content-Type", "text/xml"}});
            return true;
        }
        if (r.target != "/cd") return false;
        // Cuts the id out of the SOAP body by plain search; 10 is the length of "<ObjectID>". With
        // the tag at 100 and its end tag at 115, the id is the 5 characters from 110. A body
        // without the tag gives an empty id.
        const auto from = r.body.find("<ObjectID>"), to = r.body.find("</ObjectID>");
        const std::string id = from == std::string::npos ? "" : r.body.substr(from + 10, to - from - 10);
        {
            // The handler may run on another thread than the test body, so the list is shared
            // under this mutex. The block releases it before the answer is built and sent.
            std::lock_guard lock(seen_mutex);
            asked.push_back(id);
        }
        const std::string item_head = "<item id=\"" + escape(id) + "\" parentID=\"0\" restricted=\"1\"><dc:title>x</dc:title>"
                                      "<upnp:class>object.item.audioItem.musicTrack</upnp:class>";
        std::string didl = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
        // An empty DIDL document. The envelope below still reports one match, so the client has to
        // notice the missing item itself.
        if (id == "none") {
        } else if (id == "nores") {
            // The item exists but has no res element, which is a different failure from an unknown
            // item and has a text of its own.
            didl += item_head + "</item>";
        } else if (id == "file" || id == "ftp" || id == "data") {
            // Addresses with schemes other than HTTP, offered by the server as if they were
            // ordinary http-get resources.
            const std::string url = id == "file" ? "file:///etc/passwd" : id == "ftp" ? "ftp://127.0.0.1/x.mp3" : "data:audio/mpeg;base64,AAAA";
            didl += item_head + "<res protocolInfo=\"http-get:*:audio/mpeg:*\">" + escape(url) + "</res></item>";
        } else {
            // The converted resource comes first on purpose: DLNA.ORG_CI=1 marks converted
            // content, so a client that simply took the first res would choose "/conv.mp3" instead
            // of the original "/orig.wav".
            didl += item_head + "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_CI=1\">" + server->url("/conv.mp3") +
                    "</res><res protocolInfo=\"http-get:*:audio/wav:*\">" + server->url("/orig.wav") + "</res></item>";
        }
        didl += "</DIDL-Lite>";
        c.respond(200,
                  "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                  "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>" +
                      escape(didl) +
                      "</Result><NumberReturned>1</NumberReturned><TotalMatches>1</TotalMatches><UpdateID>1</UpdateID>"
                      "</u:BrowseResponse></s:Body></s:Envelope>",
                  {{"Content-Type", "text/xml; charset=\"utf-8\""}});
        return true;
    }
    // Returns the address, or the failure text if either the planning or the address lookup
    // refuses. For DLNA the lookup is the step that talks to the server.
    std::string url_or_error(const std::string& path) {
        try {
            return remote_service::remote_stream_url(*pool, remote_service::plan_remote_stream(*pool, path));
        } catch (const remote::RemoteFailure& e) {
            return e.what();
        }
    }
    std::mutex seen_mutex;
    std::vector<std::string> asked;
};

TEST_F(DlnaStreamTest, TheOriginalResourceOverHttpOnly) {
    // The item is decoded exactly once before it is sent: "%25" becomes "%" and "%2F" becomes "/",
    // so "a%252Fb%2Fc" is asked for as "a%2Fb/c". Decoding twice would turn the first part into
    // "a/b" and name another object.
    EXPECT_EQ(url_or_error("remote://4/_/a%252Fb%2Fc"), server->url("/orig.wav"));
    {
        std::lock_guard lock(seen_mutex);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), "a%2Fb/c");
    }
    EXPECT_EQ(url_or_error("remote://4/_/none"), "morceau introuvable sur le serveur");
    EXPECT_EQ(url_or_error("remote://4/_/nores"), "le serveur ne donne pas de fichier pour ce morceau");
    for (const std::string id : {"file", "ftp", "data"}) {
        const std::string text = url_or_error("remote://4/_/" + id);
        // The exact text is left open. What matters is that the foreign address does not come back
        // as a result and that some reason is given.
        EXPECT_FALSE(text.starts_with("file:") || text.starts_with("ftp:") || text.starts_with("data:")) << text;
        EXPECT_FALSE(text.empty()) << id;
    }
}

// ---- resolution -------------------------------------------------------------

class ResolveTest : public RemoteStreamFixture {
protected:
    // Keeps the download timings in force before the test so that the destructor can put them
    // back; some tests shorten them.
    ResolveTest() {
        add_server(1);
        saved_ = core::podcast::download_timings();
    }
    // The timings, the wait limits and the hook are reached through free functions and outlive the
    // fixture. Without this reset a short limit or a leftover hook would change the tests that run
    // afterwards.
    ~ResolveTest() override {
        core::podcast::set_download_timings(saved_);
        remote_service::remote_wait_limits() = {};
        remote_service::after_remote_look_up() = nullptr;
    }
    // Runs the asynchronous resolution to its end on the fixture's runtime. An empty result means
    // there is nothing to report; otherwise it holds the text of the failure. The default wait is
    // the local player's, which needs just the head of the file.
    std::optional<std::string> resolve(const std::string& path,
                                       remote_service::RemoteWait wait = remote_service::RemoteWait::start) {
        return runtime.block_on(remote_service::resolve_remote_track(pool, path, wait));
    }
    // Hashes bytes by way of a scratch file, which each call overwrites. The stream is a
    // temporary, so it is flushed and closed before sha256sum reads the file. The cut keeps the 64
    // hex digits and drops the file name that follows them.
    std::string sha256(const std::string& bytes) {
        const auto file = root.path() / "hash-input";
        std::ofstream(file, std::ios::binary) << bytes;
        return shell_output("sha256sum " + shell_quote(file.string()) + " | cut -c1-64");
    }
    std::string sha256_of(const fs::path& file) {
        return shell_output("sha256sum " + shell_quote(file.string()) + " | cut -c1-64");
    }

    core::podcast::DownloadTimings saved_;
};

TEST_F(ResolveTest, StreamsOnceThenReusesAndTouchesTheCacheCopy) {
    const std::string body = wav_bytes(3);
    serve("song", body);
    add_track("remote://1/_/song", "wav", 3.0);
    // Waits for the whole file, so the resolution covers the complete download and not just its
    // head.
    ASSERT_EQ(resolve("remote://1/_/song", remote_service::RemoteWait::whole), std::nullopt);
    const fs::path cached = cache_dir() / "1" / "song.wav";
    // The entry already names the final path. The existence check after it polls, since the file
    // may take its final name slightly later than the wait ends.
    EXPECT_EQ(remote::lookup_prepared_remote("remote://1/_/song")->local_path, cached.string());
    ASSERT_TRUE(eventually([&] { return fs::exists(cached); }));
    EXPECT_EQ(sha256_of(cached), sha256(body));
    EXPECT_FALSE(fs::exists(cached.string() + ".part"));
    const auto r = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                cached.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;

    // A second resolution reuses the file, refreshes its time and asks nothing.
    fs::last_write_time(cached, fs::file_time_type::clock::now() - 24h);
    // The time is read back instead of reusing the computed value, because the file system may
    // store it with a coarser resolution.
    const auto before = fs::last_write_time(cached);
    ASSERT_EQ(resolve("remote://1/_/song"), std::nullopt);
    // Still one request in total: the second resolution was served from the cache folder.
    EXPECT_EQ(stream_requests("song"), 1);
    EXPECT_GT(fs::last_write_time(cached), before);
    // It plays through the prepared-track registry.
    auto opened = remote::open_prepared_remote_track("remote://1/_/song");
    ASSERT_TRUE(std::holds_alternative<remote::OpenedRemote>(opened));
}

TEST_F(ResolveTest, TheHeadIsEnoughForTheLocalPlayerWhileTheRestDownloads) {
    const std::string body = wav_bytes(4);
    serve("slow", body, StreamMode::stall);
    core::podcast::DownloadTimings t = saved_;
    // Shortens how long the stalled download may go without data, so that it fails within the
    // test. The other timings stay as saved.
    t.piece_limit = 1500ms;
    core::podcast::set_download_timings(t);
    // The head is set below the 100 KiB that the stalled stream delivers; otherwise this
    // resolution would wait for bytes that do not come.
    remote_service::remote_wait_limits().start_bytes = 64 * 1024;
    // 100 KiB arrive, then nothing: enough for a 64 KiB head.
    ASSERT_EQ(resolve("remote://1/_/slow"), std::nullopt);
    auto opened = remote::open_prepared_remote_track("remote://1/_/slow");
    ASSERT_TRUE(std::holds_alternative<remote::OpenedRemote>(opened));
    // The whole file never comes: the stalled download's own text.
    auto failure = resolve("remote://1/_/slow", remote_service::RemoteWait::whole);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(remote::is_server_unreachable_error(*failure)) << *failure;
    EXPECT_EQ(stream_requests("slow"), 1);  // the second resolution joined the first download
    // The failed download removes its partial file itself, possibly a moment after the waiting
    // resolution has its answer, hence the polling.
    EXPECT_TRUE(eventually([&] { return !fs::exists(cache_dir() / "1" / "slow.mp3.part"); }));
}

TEST_F(ResolveTest, SlowAndBrokenStreams) {
    const std::string body = wav_bytes(2);
    serve("gone", body, StreamMode::missing);
    serve("cut", body, StreamMode::early_close);
    serve("stuck", body, StreamMode::stall);
    serve("page", body, StreamMode::html_page);
    // With the default head size the 100 KiB of the stalled stream are not enough, so this limit
    // is what ends the wait, after 300 ms.
    remote_service::remote_wait_limits().start_limit = 300ms;
    // The time runs out first: the download goes on and the entry stays.
    EXPECT_EQ(resolve("remote://1/_/stuck"), "téléchargement trop lent");
    EXPECT_TRUE(remote::lookup_prepared_remote("remote://1/_/stuck"));
    // Back to the defaults before the next cases: with 300 ms still in force, a slow run could
    // report a timeout in place of the real failure.
    remote_service::remote_wait_limits() = {};
    // An error page with status 200 is not taken for the track.
    const std::pair<std::string, std::string> failures[] = {
        {"gone", "fichier refusé : HTTP 404"},
        {"page", "le serveur n'a pas envoyé de fichier audio"},
    };
    for (const auto& [item, text] : failures) {
        auto failure = resolve("remote://1/_/" + item);
        ASSERT_TRUE(failure) << item;
        EXPECT_NE(*failure, "téléchargement trop lent") << item;
        if (!text.empty()) EXPECT_EQ(*failure, text) << item;
        // The track is in no catalogue, so its planned name ends in ".mp3". Neither that file nor
        // its partial one may remain, or a later resolution could take an error page for a cached
        // track.
        EXPECT_FALSE(fs::exists(cache_dir() / "1" / (item + ".mp3"))) << item;
        EXPECT_FALSE(fs::exists(cache_dir() / "1" / (item + ".mp3.part"))) << item;
        // No file: nothing may be played from it.
        EXPECT_FALSE(remote::lookup_prepared_remote("remote://1/_/" + item)) << item;
    }
    // A server that dies before the head has come: the local player plays
    // the 100 KiB that came, then the download's own failure; also when
    // the download has ended before the preparation made its entry.
    remote_service::after_remote_look_up() = [](const helper::download::ProgressiveDownload& download) {
        (void)eventually([&] { return download.progress().error.has_value(); });
    };
    // The hook above holds the preparation back until the download has recorded its error, which
    // forces the order that is otherwise a matter of timing. The resolution still succeeds because
    // playable bytes have arrived.
    ASSERT_EQ(resolve("remote://1/_/cut"), std::nullopt);
    remote_service::after_remote_look_up() = nullptr;
    {
        auto opened = remote::open_prepared_remote_track("remote://1/_/cut");
        ASSERT_TRUE(std::holds_alternative<remote::OpenedRemote>(opened));
        // This refers into "opened", so it is valid only inside this block. Leaving the block also
        // lets go of the kept bytes before the track is resolved again.
        auto& source = *std::get<remote::OpenedRemote>(opened).source;
        // Its reader holds them: neither the file nor the entry stay behind.
        EXPECT_FALSE(fs::exists(cache_dir() / "1" / "cut.mp3.part"));
        EXPECT_FALSE(core::podcast::find_active_download((cache_dir() / "1" / "cut.mp3").string()));
        std::string read;
        std::string failure;
        std::vector<std::uint8_t> buffer(64 * 1024);
        try {
            while (const std::size_t n = source.read(buffer)) read.append(reinterpret_cast<const char*>(buffer.data()), n);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The reader hands out the full 100 KiB, 102,400 bytes, before it throws. Bytes read
        // before the exception stay in the string, so both the data and the failure can be
        // checked.
        EXPECT_EQ(read, body.substr(0, 100 * 1024));
        EXPECT_FALSE(failure.empty());
    }
    EXPECT_EQ(stream_requests("cut"), 1);
    // The same track asked for again downloads again.
    ASSERT_EQ(resolve("remote://1/_/cut"), std::nullopt);
    EXPECT_EQ(stream_requests("cut"), 2);
    // So does one whose kept bytes no player opened; a renderer's whole
    // wait still fails on the cut.
    EXPECT_TRUE(resolve("remote://1/_/cut", remote_service::RemoteWait::whole));
    // The previous resolution left bytes that nobody opened. They are not reused: this call made a
    // third request instead of joining or replaying the second.
    EXPECT_EQ(stream_requests("cut"), 3);
    EXPECT_FALSE(fs::exists(cache_dir() / "1" / "cut.mp3.part"));
    // Without a wait the entry goes when the download ends.
    serve("gone-later", body, StreamMode::missing);
    // Without a wait the call returns before the server's refusal is known, so it reports no
    // failure and the entry exists for a while. The failed download has to remove it later, which
    // the polling below waits for.
    ASSERT_EQ(resolve("remote://1/_/gone-later", remote_service::RemoteWait::none), std::nullopt);
    EXPECT_TRUE(eventually([&] { return !remote::lookup_prepared_remote("remote://1/_/gone-later"); }));
}

// Real servers: the cached copy is the served file, byte for byte, or
// the server's transcode of it.
TEST_F(ResolveTest, RealPeersStreamOriginalAndTranscodedBytes) {
    // minidlna: the original `res` of the item.
    if (MiniDlnaServer::installed()) {
        // Each half runs only where its server is installed, and is passed over silently
        // otherwise.
        MiniDlnaServer dlna;
        fs::create_directories(dlna.media() / "Album");
        const fs::path source = dlna.media() / "Album" / "piste.mp3";
        ASSERT_TRUE(MiniDlnaServer::make_mp3(source, "Piste"));
        const auto& http = helper::http::shared_http_client();
        // The server counts as started once a Browse call reports exactly one match. A
        // RemoteFailure while it is still coming up means "not yet" and leads to another attempt.
        ASSERT_TRUE(dlna.start([&] {
            try {
                return core::dlna_client::dlna_browse(http, dlna.description_url(), "1$4", true, 0, 1).total_matches == 1;
            } catch (const remote::RemoteFailure&) {
                return false;
            }
        })) << "minidlna did not list the file";
        add_server(5, "dlna");
        pool->execute("UPDATE media_servers SET url = ? WHERE id = 5", {helper::database::Value(dlna.description_url())});
        const auto songs = remote::fetch_remote_catalogue_page(http, remote::DlnaClient{dlna.description_url()}, "64", {});
        ASSERT_EQ(songs.size(), 1u);
        // The track path comes from the same function that the application code provides for this,
        // so the id is encoded as the resolver expects it.
        const std::string path = service::external_server::remote_track_path(5, songs[0]);
        add_track(path, songs[0].suffix, 1.0);
        ASSERT_EQ(resolve(path, remote_service::RemoteWait::whole), std::nullopt);
        const fs::path local = remote::lookup_prepared_remote(path)->local_path;
        EXPECT_EQ(local.parent_path(), cache_dir() / "5");
        ASSERT_TRUE(eventually([&] { return fs::exists(local); }));
        // Equal hashes show that the original resource was fetched and not a converted one.
        EXPECT_EQ(sha256_of(local), sha256_of(source));
    }
    // supysonic through its adapter: the raw `stream` of a synchronised track.
    if (SupysonicServer::installed()) {
        SupysonicServer supysonic;
        ASSERT_EQ(supysonic.prepare(), "");
        ASSERT_TRUE(supysonic.start()) << "supysonic did not start";
        // The login members without braces, so that the same text can be placed into both the
        // probe and the add request.
        const std::string login = R"("url": ")" + supysonic.base() + R"(", "username": ")" + SupysonicServer::kUser +
                                  R"(", "password": ")" + std::string(SupysonicServer::kPassword) + "\"";
        const auto probe = call("server_probe", "{" + login + "}");
        ASSERT_TRUE(probe.starts_with("ok:")) << probe;
        // Replies are "ok:" followed by JSON; dropping those 3 characters leaves the document to
        // parse.
        const auto folders = boost::json::parse(probe.substr(3)).as_object().at("folders").as_array();
        ASSERT_EQ(folders.size(), 1u);
        const std::string folder_id(folders[0].as_object().at("id").as_string());
        ASSERT_TRUE(call("server_add", R"({"profilId": 1, "folderIds": [")" + folder_id + R"("], )" + login + "}")
                        .starts_with("ok:"));
        // Counts the tracks of the server just added, whose id is not known here, by leaving out
        // servers 1 and 5, which this test set up itself.
        const auto synced = [&] {
            return pool->fetch_one("SELECT count(*) AS n FROM library_files WHERE path LIKE 'remote://%' "
                                   "AND path NOT LIKE 'remote://1/%' AND path NOT LIKE 'remote://5/%'")
                       .get_int("n");
        };
        // The synchronisation runs in the background, so the test polls for up to 60 s until all
        // 12 tracks are in the library. Looking up a title earlier could find no row.
        ASSERT_TRUE(eventually([&] { return synced() == 12; }, 60s)) << synced();
        const auto row = pool->fetch_one(
            "SELECT f.path AS path, c.title AS title FROM library_files f JOIN library_cache c ON c.path = f.path "
            "WHERE f.path LIKE 'remote://%' AND f.path NOT LIKE 'remote://1/%' AND f.path NOT LIKE 'remote://5/%' "
            "AND c.title = 'Song 1-3'");
        const std::string path = row.get_text("path");
        ASSERT_EQ(resolve(path, remote_service::RemoteWait::whole), std::nullopt);
        const fs::path local = remote::lookup_prepared_remote(path)->local_path;
        ASSERT_TRUE(eventually([&] { return fs::exists(local); }));
        // "Song 1-3" is the track stored as 03.mp3 of the first album, so the cached bytes are
        // compared with that file.
        EXPECT_EQ(sha256_of(local), sha256_of(supysonic.folder() / "music" / "Artist 1" / "Album 1" / "03.mp3"));
        const auto r = run_process({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0",
                                    local.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("mp3"), std::string::npos) << r.out;

        // With a transcoding chosen for the server: supysonic's ffmpeg
        // transcoder at 64 kbit/s, kept under a name of its own.
        const std::string server_id = path.substr(9, path.find('/', 9) - 9);
        pool->execute("UPDATE media_servers SET transcode_format = 'mp3', transcode_bitrate = 64 WHERE id = ?",
                      {helper::database::Value(std::stoll(server_id))});
        // Clears the earlier raw stream request from the log, so that the entry found below
        // belongs to the transcoded one.
        supysonic.clear_log();
        // The changed settings lead to a new plan with another file name, so the raw copy already
        // in the cache is not taken for the transcode.
        ASSERT_EQ(resolve(path, remote_service::RemoteWait::whole), std::nullopt);
        const fs::path transcoded = remote::lookup_prepared_remote(path)->local_path;
        EXPECT_TRUE(transcoded.filename().string().ends_with("-64.mp3")) << transcoded;
        ASSERT_TRUE(eventually([&] { return fs::exists(transcoded); }));
        EXPECT_NE(sha256_of(transcoded), sha256_of(local));
        const auto probed = run_process({"ffprobe", "-v", "error", "-show_entries", "format=format_name,bit_rate",
                                         "-of", "csv=p=0", transcoded.string()});
        ASSERT_EQ(probed.exit_code, 0) << probed.err;
        EXPECT_NE(probed.out.find("mp3"), std::string::npos) << probed.out;
        const auto log = supysonic.log();
        const auto stream = std::find_if(log.begin(), log.end(), [](const auto& c) { return c.first == "stream"; });
        ASSERT_NE(stream, log.end());
        // Checks the request as the server received it: the bitrate from the database row must
        // have arrived as maxBitRate.
        EXPECT_NE(std::find(stream->second.begin(), stream->second.end(),
                            std::pair<std::string, std::string>{"maxBitRate", "64"}),
                  stream->second.end());
    }
}

// Shows the order of the sources for a disabled server: an offline copy is looked for first, then
// the server's state is checked, and the cache comes after that.
TEST_F(ResolveTest, OfflineCopyFirstAndDisabledServers) {
    add_server(2, "jellyfin", false);
    fs::create_directories(offline_dir() / "2");
    const fs::path copy = offline_dir() / "2" / "kept.flac";
    std::ofstream(copy) << "flac";
    pool->execute("INSERT INTO offline_tracks (path, server_id, file, size) VALUES (?, 2, ?, 4)",
                  {std::string("remote://2/_/kept"), copy.string()});
    // A row whose file does not exist. The row alone must not count as a copy; the resolution goes
    // on to the server and ends with its disabled state.
    pool->execute("INSERT INTO offline_tracks (path, server_id, file, size) VALUES (?, 2, ?, 4)",
                  {std::string("remote://2/_/lost"), (offline_dir() / "2" / "lost.flac").string()});
    fs::create_directories(cache_dir() / "2");
    // Has the name that a plan gives an item without a catalogue row, so the refusal below is due
    // to the disabled server and not to a missing file.
    std::ofstream(cache_dir() / "2" / "cached.mp3") << "mp3";
    // The offline copy plays although its server is off; a cache copy does not.
    EXPECT_EQ(resolve("remote://2/_/kept"), std::nullopt);
    EXPECT_EQ(remote::lookup_prepared_remote("remote://2/_/kept")->local_path, copy.string());
    EXPECT_EQ(resolve("remote://2/_/cached"), "serveur désactivé");
    EXPECT_EQ(resolve("remote://2/_/lost"), "serveur désactivé");
    // Local and non-UTF-8 paths are left alone.
    EXPECT_EQ(resolve("/music/a.flac"), std::nullopt);
    EXPECT_EQ(resolve("remote://1/\xff\xfe"), std::nullopt);
    // Server 1 is enabled, so the empty item is the reason for this text. Unlike the paths above,
    // this one is recognised as a remote path and refused.
    EXPECT_EQ(resolve("remote://1/"), "chemin distant invalide");
}

// ---- sweep and purge ------------------------------------------------------

class SweepTest : public RemoteStreamFixture {
protected:
    // Creates a file of the given size and age without writing its content: resizing an empty file
    // leaves a hole, so gigabytes cost almost no disk space on file systems that support it. The
    // time is set last because resizing changes it.
    fs::path sparse(const std::string& relative, std::uint64_t bytes, int age_minutes) {
        const fs::path file = cache_dir() / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file).close();
        fs::resize_file(file, bytes);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
        return file;
    }
    static constexpr std::uint64_t kGiB = 1ULL << 30;
};

// Two files of 1 GiB make exactly the 2 GiB limit, which has to be exceeded before anything is
// removed.
TEST_F(SweepTest, AtTheLimitNothingGoes) {
    const auto a = sparse("1/a.mp3", kGiB, 30);
    const auto b = sparse("2/b.mp3", kGiB, 20);
    // For std::filesystem a name that consists of a leading dot and letters has no extension, so
    // ".part" does not match the partial files that are cleaned up.
    const auto hidden = sparse("2/.part", 0, 10);
    remote::sweep_stream_cache();
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(fs::exists(hidden));  // no extension: an ordinary file
}

TEST_F(SweepTest, OldestGoFirstSparingRecentAndRunningOnes) {
    const auto oldest = sparse("1/oldest.mp3", kGiB, 60);
    const auto old = sparse("1/old.mp3", kGiB, 50);
    const auto running = sparse("1/running.mp3", kGiB, 45);
    const auto mid = sparse("2/mid.mp3", kGiB / 2, 40);
    // One minute old, yet removed below: a recent modification time does not protect a file. Being
    // among the recently prepared tracks or having a running download does.
    const auto fresh = sparse("2/fresh.mp3", kGiB / 2, 1);
    const auto stale_part = sparse("2/gone.mp3.part", 10, 5);
    const auto live_part = sparse("2/live.mp3.part", 10, 5);
    auto live = std::make_shared<core::podcast::ProgressiveDownload>();
    // The registry key is the final path, while the file on disk is the partial one. The sweep
    // must connect the two to keep live.mp3.part and still delete gone.mp3.part, which has no
    // download.
    core::podcast::register_active_download((cache_dir() / "2" / "live.mp3").string(), live, live_part.string());
    auto other = std::make_shared<core::podcast::ProgressiveDownload>();
    core::podcast::register_active_download(running.string(), other, running.string() + ".part");
    remote::register_prepared_track("remote://9/_/x", "/nowhere/x.mp3");
    remote::register_prepared_track("remote://9/_/y", "/nowhere/y.mp3");
    // Registered last, which makes the file with the oldest time the most recently prepared one.
    // Its place in the registry must outweigh its age.
    remote::register_prepared_track("remote://1/_/oldest", oldest.string());
    fs::create_directories(cache_dir() / "3");
    remote::sweep_stream_cache();
    // The registry outlives the test, so both downloads are taken out before the checks.
    core::podcast::unregister_active_download((cache_dir() / "2" / "live.mp3").string());
    core::podcast::unregister_active_download(running.string());
    // 4 GiB: the oldest is protected, the running one skipped, so "old" goes
    // (3 GiB left), then "mid" (2.5 GiB), then "fresh" (2 GiB).
    EXPECT_TRUE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_FALSE(fs::exists(mid));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(stale_part));
    EXPECT_TRUE(fs::exists(live_part));
    // An empty server folder is left in place by the sweep.
    EXPECT_TRUE(fs::is_directory(cache_dir() / "3"));
}

// A link in the cache must be removed as a link. Following it would delete files outside the cache
// folder, so the target lies in a temporary folder of its own and is checked after both the sweep
// and the purge.
TEST_F(SweepTest, LinksAreRemovedNotFollowed) {
    TempDir outside;
    const fs::path target = outside.path() / "precious";
    fs::create_directories(target);
    std::ofstream(target / "keep.mp3") << "keep";
    const auto big = sparse("1/big.mp3", 3 * kGiB, 10);
    fs::create_directories(cache_dir() / "1");
    fs::create_directory_symlink(target, cache_dir() / "1" / "dir-link");
    fs::create_symlink(target / "keep.mp3", cache_dir() / "1" / "file-link.mp3");
    // A limit of 1 byte makes the sweep remove whatever it is allowed to, including the 3 GiB
    // file.
    remote::sweep_stream_cache(cache_dir(), 1);
    EXPECT_FALSE(fs::exists(big));
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache_dir() / "1" / "dir-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache_dir() / "1" / "file-link.mp3")));
    EXPECT_EQ(read_file(target / "keep.mp3"), "keep");

    // The purge deletes the server's folders and nothing behind their links.
    fs::create_directory_symlink(target, cache_dir() / "1" / "again");
    fs::create_directories(offline_dir() / "1");
    fs::create_directory_symlink(target, offline_dir() / "1" / "link");
    // Unlike the sweep, this removes the server's whole folder, under both the cache and the
    // offline root.
    remote::purge_server_caches(1);
    EXPECT_FALSE(fs::exists(cache_dir() / "1"));
    EXPECT_FALSE(fs::exists(offline_dir() / "1"));
    EXPECT_EQ(read_file(target / "keep.mp3"), "keep");
}

// A purge has to clear the disk, the prepared entries and the running downloads of one server
// together, and leave another server's alone. An entry that stayed would point to a deleted file,
// and a download that went on could write into the purged folder.
TEST_F(SweepTest, PurgeForgetsTheServersTracksAndStopsTheirDownloads) {
    const auto one = sparse("4/one.mp3", 10, 5);
    const auto other = sparse("5/other.mp3", 10, 5);
    fs::create_directories(offline_dir() / "4");
    std::ofstream(offline_dir() / "4" / "copy.flac") << "x";
    const fs::path downloading = cache_dir() / "4" / "two.mp3";
    // No transfer runs behind this object; it is there to show whether the purge asks the download
    // to stop.
    auto download = std::make_shared<core::podcast::ProgressiveDownload>();
    core::podcast::register_active_download(downloading.string(), download, downloading.string() + ".part");
    remote::register_prepared_track("remote://4/_/one", one.string());
    remote::register_prepared_track("remote://4/_/two", downloading.string());
    remote::register_prepared_track("remote://5/_/other", other.string());
    // Capturing starts before the first purge, so the check at the end covers both purges.
    LogCapture logs;
    remote::purge_server_caches(4);
    core::podcast::unregister_active_download(downloading.string());
    EXPECT_TRUE(download->stop_requested());
    EXPECT_FALSE(remote::lookup_prepared_remote("remote://4/_/one"));
    EXPECT_FALSE(remote::lookup_prepared_remote("remote://4/_/two"));
    EXPECT_TRUE(remote::lookup_prepared_remote("remote://5/_/other"));
    // The list of recent files is read separately from the entries, since a path could remain here
    // after its lookup has already stopped working.
    for (const auto& f : remote::recently_prepared_files())
        EXPECT_FALSE(f.find("/servers-cache/4/") != std::string::npos) << f;
    EXPECT_FALSE(fs::exists(cache_dir() / "4"));
    EXPECT_FALSE(fs::exists(offline_dir() / "4"));
    EXPECT_TRUE(fs::exists(other));
    // A server without folders: nothing to do, nothing logged.
    remote::purge_server_caches(77);
    EXPECT_FALSE(logs.contains("non effacé"));
}

}  // namespace
}  // namespace tavrelo::test
