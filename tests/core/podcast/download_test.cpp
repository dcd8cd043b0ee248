/*
 * Runs episode downloads against a loopback HTTP server that can stall, drop or ignore ranges, and
 * checks the partial file, the outcome and the reader used meanwhile. A download writes under the
 * .part name, is found in a process-wide registry by its destination path, and ends with a rename
 * or with an error and no file. Its reader takes written bytes from disk, fetches far ones in 256
 * KiB blocks and waits for near ones. The served file is shared with the server's handler, so
 * changing it between requests changes the next answer.
 */
#include "core/podcast/download_registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::podcast {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::ServedFile;
using test::TempDir;
using Fault = ServedFile::Fault;

// Short waits, so that stalls and time-outs show within a second.
struct QuickTimings {
    // The limits are one setting for the whole process. The tests that use this declare it first,
    // so it is destroyed last, after their server.
    QuickTimings() {
        DownloadTimings t;
        t.piece_limit = std::chrono::milliseconds(1500);
        t.range_limit = std::chrono::milliseconds(3000);
        t.prefetch_limit = std::chrono::milliseconds(1000);
        t.data_wait = std::chrono::milliseconds(400);
        set_download_timings(t);
    }
    // Puts the defaults back, not the values found before, so two of these must not be nested.
    ~QuickTimings() { set_download_timings(DownloadTimings{}); }
};

// Starts a download and hands back its outcome once the hook ran.
struct Started {
    std::shared_ptr<ProgressiveDownload> download;
    std::shared_ptr<std::promise<DownloadOutcome>> done = std::make_shared<std::promise<DownloadOutcome>>();
    // Has to stay below done, since members are initialised in order and this one reads it.
    std::future<DownloadOutcome> outcome = done->get_future();
};

Started start(const std::string& url, const fs::path& dest) {
    Started s;
    // 42.0 is the duration hint that a test reads back. The hook holds its own share of the
    // promise, and a second call would throw from set_value, so it has to run once per download.
    s.download = start_download(url, dest.string(), 42.0, [done = s.done](const DownloadOutcome& o) { done->set_value(o); });
    return s;
}

DownloadOutcome finish(Started& s) {
    EXPECT_EQ(s.outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return s.outcome.get();
}

std::size_t ranged_requests(const LoopbackHttpServer& server) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.headers.count("range");
    return n;
}

TEST(EpisodeDownload, WritesThePartialFileThenRenamesItAndStartsOnce) {
    QuickTimings quick;
    TempDir dir;
    ServedFile file;
    file.body = test::patterned_bytes(3 * 1024 * 1024 + 5);
    file.piece = 32 * 1024;
    file.pause = std::chrono::milliseconds(2);
    LoopbackHttpServer server([&](const auto& r, auto& c) { file.serve(r, c); });
    const fs::path dest = dir / "Show" / "2026-01-01 Titre.mp3";

    auto first = start(server.url("/e.mp3?token=1"), dest);
    // A second start for the same file (spelled otherwise) joins the first.
    bool second_called = false;
    // The dot folds away when the path is normalised, so both calls name one file. The address and
    // hook of the joining call are ignored: it gets the running download.
    auto again = start_download(server.url("/other.mp3"), (dir / "Show" / "." / "2026-01-01 Titre.mp3").string(), {},
                                [&](const DownloadOutcome&) { second_called = true; });
    EXPECT_EQ(again.get(), first.download.get());
    EXPECT_EQ(first.download->duration_hint(), 42.0);
    ASSERT_TRUE(test::eventually([&] { return first.download->progress().bytes_written > 0; }));
    EXPECT_TRUE(fs::exists(dest.string() + ".part"));
    // The count may lag behind the file but not run ahead of it, because a reader takes it as the
    // bytes it can find on disk.
    EXPECT_LE(first.download->progress().bytes_written, fs::file_size(dest.string() + ".part"));

    const auto outcome = finish(first);
    EXPECT_TRUE(outcome.ok()) << outcome.error.value_or("");
    EXPECT_EQ(outcome.dest_path, dest.string());
    EXPECT_EQ(test::file_text(dest), file.body);
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
    const auto p = first.download->progress();
    EXPECT_TRUE(p.finished);
    EXPECT_EQ(p.total_len, file.body.size());
    // Once the hook has run, the download is out of the registry, so the same file can be started
    // afresh, as the end of this test does.
    EXPECT_EQ(find_active_download(dest.string()), nullptr);
    EXPECT_FALSE(second_called);

    // One whole-file request, and the last chunk fetched ahead of the body.
    std::vector<std::string> targets;
    for (const auto& r : server.requests())
        targets.push_back(r.target + (r.headers.count("range") ? " " + r.headers.at("range") : ""));
    // The shifts round down to a block of 2^18 bytes. The last byte is 3145732, so the block
    // starts at 3145728, the request is bytes=3145728-3145732 and the block holds only five bytes.
    const std::size_t last = (file.body.size() - 1) >> 18 << 18;
    EXPECT_EQ(targets, (std::vector<std::string>{"/e.mp3?token=1", "/e.mp3?token=1 bytes=" + std::to_string(last) + "-" +
                                                                        std::to_string(file.body.size() - 1)}))
        << "order may differ";
    EXPECT_EQ(first.download->chunk(last >> 18)->size(), file.body.size() - last);

    // A later start is a fresh download.
    auto later = start(server.url("/e.mp3"), dest);
    EXPECT_NE(later.download.get(), first.download.get());
    EXPECT_TRUE(finish(later).ok());
}

TEST(EpisodeDownload, FailuresGiveTheirMessageAndLeaveNoFile) {
    QuickTimings quick;
    TempDir dir;
    std::atomic<int> mode{0};
    ServedFile audio;
    audio.body = test::patterned_bytes(200'000);
    audio.piece = 8192;
    LoopbackHttpServer server([&](const test::SeenRequest& r, test::LoopbackConnection& c) {
        if (r.target == "/missing") return c.respond(404, "absent");
        if (r.target == "/html") return c.respond(200, "<html>erreur</html>", {{"Content-Type", "TEXT/HTML; charset=utf-8"}});
        if (r.target == "/xml") return c.respond(200, "<rss/>", {{"Content-Type", "application/rss+xml"}});
        // The status is 200, yet the body is a JSON refusal; its message becomes the error of the
        // download.
        if (r.target == "/subsonic")
            return c.respond(200, R"({"subsonic-response":{"status":"failed","error":{"code":70,"message":"Morceau introuvable"}}})",
                             {{"Content-Type", "application/json; charset=utf-8"}});
        audio.serve(r, c);
    });
    struct Case {
        std::string target;
        Fault fault;
        std::string message;  // the start of it
    };
    const Case cases[] = {
        {"/missing", Fault::none, "fichier refusé : HTTP 404"},
        {"/html", Fault::none, "le serveur n'a pas envoyé de fichier audio"},
        {"/xml", Fault::none, "le serveur n'a pas envoyé de fichier audio"},
        {"/subsonic", Fault::none, "Morceau introuvable"},
        {"/stall", Fault::stall, "téléchargement figé"},
        {"/drop", Fault::drop, "téléchargement interrompu : "},
        {"file:///etc/passwd", Fault::none, "fichier injoignable : "},
        {"ftp://127.0.0.1/x.mp3", Fault::none, "fichier injoignable : "},
    };
    for (const auto& c : cases) {
        audio.fault = c.fault;
        const fs::path dest = dir / "Show" / "e.mp3";
        const std::string url = c.target.starts_with("/") ? server.url(c.target) : c.target;
        auto s = start(url, dest);
        const auto outcome = finish(s);
        ASSERT_TRUE(outcome.error) << c.target;
        EXPECT_TRUE(outcome.error->starts_with(c.message)) << c.target << ": " << *outcome.error;
        // The text of a transfer error can name the host; the message must come without it.
        EXPECT_EQ(outcome.error->find("127.0.0.1"), std::string::npos) << *outcome.error;
        if (c.message.ends_with(": ")) EXPECT_GT(outcome.error->size(), c.message.size()) << *outcome.error;
        EXPECT_EQ(s.download->progress().error, outcome.error);
        EXPECT_FALSE(fs::exists(dest)) << c.target;
        EXPECT_FALSE(fs::exists(dest.string() + ".part")) << c.target;
        EXPECT_EQ(find_active_download(dest.string()), nullptr);
    }
    (void)mode;
}

TEST(EpisodeDownload, AcceptsAudioAndPlainTypesAndChecksAnEstimate) {
    QuickTimings quick;
    TempDir dir;
    ServedFile file;
    LoopbackHttpServer server([&](const auto& r, auto& c) { file.serve(r, c); });
    // The type is compared without regard to case, and plain text or an empty type is accepted,
    // where the HTML, XML and JSON answers of the test above are refused.
    for (const char* type : {"AUDIO/MPEG", "text/plain", ""}) {
        file.body = test::patterned_bytes(1000);
        file.content_type = type;
        auto s = start(server.url("/a"), dir / "a.mp3");
        EXPECT_TRUE(finish(s).ok()) << type;
    }
    // Without a declared length, a body short of 90 % of the estimate fails.
    file.content_type = "audio/mpeg";
    file.fault = Fault::no_length;
    struct Case {
        std::size_t size;
        std::optional<std::string> error;
    };
    // 90 % of 10000000 is 9000000, so 8999999 bytes fail and one more passes. The message gives
    // whole units of 1024 bytes: 8999999 / 1024 is 8789 and 10000000 / 1024 is 9765, both cut
    // down.
    for (const Case& c : {Case{8'999'999, "flux interrompu par le serveur (8789 Ko sur ~9765 Ko)"}, Case{9'000'000, {}},
                          Case{0, {}}}) {
        file.body = test::patterned_bytes(c.size);
        file.piece = 1 << 20;
        const fs::path dest = dir / "b.mp3";
        Started s;
        s.download = start_download(server.url("/b"), dest.string(), {}, [done = s.done](const DownloadOutcome& o) {
            done->set_value(o);
        });
        // An empty body gets no estimate, so it has nothing to fall short of and succeeds.
        if (c.size != 0) set_expected_len(*s.download, 10'000'000);
        const auto outcome = finish(s);
        EXPECT_EQ(outcome.error, c.error) << c.size;
        EXPECT_EQ(fs::exists(dest), !c.error) << c.size;
        if (!c.error) EXPECT_EQ(s.download->progress().total_len, c.size);
        fs::remove(dest);
    }
}

TEST(EpisodeDownload, CancelStopsTheTransferAndRemovesThePartialFile) {
    QuickTimings quick;
    TempDir dir;
    ServedFile file;
    file.body = test::patterned_bytes(4 * 1024 * 1024);
    // 256 pieces with 20 ms between them take about 5 s, which leaves time to cancel in the
    // middle.
    file.piece = 16 * 1024;
    file.pause = std::chrono::milliseconds(20);
    file.fault = Fault::no_ranges;
    LoopbackHttpServer server([&](const auto& r, auto& c) { file.serve(r, c); });
    test::LogCapture log;
    const fs::path dest = dir / "c.mp3";
    auto s = start(server.url("/c.mp3?key=secret"), dest);
    ASSERT_TRUE(test::eventually([&] { return s.download->progress().bytes_written > 0; }));
    auto opened = open_active_download(dest.string());
    ASSERT_TRUE(opened);
    cancel(*s.download);
    const auto outcome = finish(s);
    EXPECT_EQ(outcome.error, "téléchargement annulé");
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(log.contains("[téléchargement] interrompu"));
    EXPECT_FALSE(log.contains("secret"));
    // The reader that still holds it fails at once, even below the bytes written.
    std::vector<std::uint8_t> buf(100);
    try {
        // The position is still 0 and bytes are written there, so without the cancel this read
        // would succeed.
        opened->reader->read(buf);
        ADD_FAILURE() << "read after cancel";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "téléchargement annulé");
    }
    EXPECT_EQ(open_active_download(dest.string()), std::nullopt);
    cancel(*s.download);  // once ended, nothing changes
    EXPECT_EQ(s.download->progress().error, "téléchargement annulé");
}

TEST(ProgressiveReader, ServesFarReadsFromRangedChunksAndWaitsNearTheEnd) {
    QuickTimings quick;
    TempDir dir;
    ServedFile file;
    file.body = test::patterned_bytes(4 * 1024 * 1024);
    file.fault = Fault::stall;  // half the body, then nothing for a while
    file.stall_for = std::chrono::seconds(20);
    LoopbackHttpServer server([&](const auto& r, auto& c) { file.serve(r, c); });
    DownloadTimings t = download_timings();
    // The 1.5 s limit of QuickTimings would end the stalled download while it is being read, so it
    // is raised before the start.
    t.piece_limit = std::chrono::seconds(30);
    set_download_timings(t);

    const fs::path dest = dir / "r.mp3";
    auto s = start(server.url("/r.mp3"), dest);
    const std::uint64_t half = file.body.size() / 2;
    ASSERT_TRUE(test::eventually([&] { return s.download->progress().bytes_written == half; }));
    auto opened = open_active_download(dest.string());
    ASSERT_TRUE(opened);
    auto& reader = *opened->reader;
    EXPECT_EQ(reader.length(), file.body.size());

    std::vector<std::uint8_t> buf(100'000);
    auto read_at = [&](std::uint64_t at, std::size_t size) {
        reader.seek(helper::files::SeekOrigin::Start, static_cast<std::int64_t>(at));
        const std::size_t n = reader.read(std::span(buf.data(), size));
        return std::string(reinterpret_cast<const char*>(buf.data()), n);
    };
    EXPECT_EQ(read_at(0, 0), "");
    EXPECT_EQ(read_at(1000, 5000), file.body.substr(1000, 5000));
    const std::size_t before = ranged_requests(server);
    // Far ahead: a block of 256 KiB; a second read in it asks nothing more.
    const std::uint64_t far = half + 1024 * 1024 + 300'000;
    EXPECT_EQ(read_at(far, 1000), file.body.substr(far, 1000));
    EXPECT_EQ(read_at(far + 1000, 1000), file.body.substr(far + 1000, 1000));
    EXPECT_EQ(ranged_requests(server), before + 1);
    // A read to the end of a block stops there.
    const std::uint64_t block_end = ((far >> 18) + 1) << 18;
    // Starts at 3670006, so only ten bytes of the block remain; a caller that wants more has to
    // read again.
    EXPECT_EQ(read_at(block_end - 10, 1000).size(), 10u);
    EXPECT_EQ(read_at(file.body.size(), 1000), "");  // at the total: the end, no request
    EXPECT_EQ(ranged_requests(server), before + 1);
    EXPECT_EQ(reader.seek(helper::files::SeekOrigin::End, 0), file.body.size());
    // A seek to before the first byte is refused and leaves the position where it was, as the next
    // check shows.
    EXPECT_THROW(reader.seek(helper::files::SeekOrigin::Current, -static_cast<std::int64_t>(file.body.size()) - 1),
                 std::invalid_argument);
    EXPECT_EQ(reader.seek(helper::files::SeekOrigin::Current, 0), file.body.size());

    // Just ahead of the stalled download: the read waits, then times out.
    try {
        // One byte short of 1 MiB past the written bytes still counts as near, so the read waits
        // for the download instead of asking for a block.
        read_at(half + 1024 * 1024 - 1, 10);
        ADD_FAILURE() << "no time-out";
    } catch (const DownloadWaitTimeout& e) {
        EXPECT_STREQ(e.what(), "épisode en attente de données");
    }
    cancel(*s.download);
    EXPECT_EQ(finish(s).error, "téléchargement annulé");
    // After the failure, the cached block still answers far reads.
    EXPECT_EQ(read_at(far, 1000), file.body.substr(far, 1000));
    // Byte 0 had been written, but it is in no cached block, so this read gets the failure of the
    // download.
    EXPECT_THROW(read_at(0, 10), std::runtime_error);
}

TEST(ProgressiveReader, UnusableRangesFallBackToWaiting) {
    QuickTimings quick;
    TempDir dir;
    ServedFile file;
    file.body = test::patterned_bytes(4 * 1024 * 1024);
    file.stall_for = std::chrono::seconds(20);
    LoopbackHttpServer server([&](const auto& r, auto& c) { file.serve(r, c); });
    for (Fault fault : {Fault::no_ranges, Fault::wrong_total}) {
        test::LogCapture log;
        // The stall comes first: the download stops at half, and its fetch of the last block still
        // gets a good answer. The fault under test is put in afterwards and meets the reader's
        // request.
        file.fault = Fault::stall;
        const fs::path dest = dir / "u.mp3";
        auto s = start(server.url("/u.mp3"), dest);
        ASSERT_TRUE(test::eventually([&] { return s.download->progress().bytes_written == file.body.size() / 2; }));
        // The prefetch already took the last block; far reads elsewhere ask.
        file.fault = fault == Fault::no_ranges ? Fault::no_ranges : Fault::wrong_total;
        auto opened = open_active_download(dest.string());
        ASSERT_TRUE(opened);
        std::vector<std::uint8_t> buf(10);
        // 3 MiB + 7 lies 1 MiB + 7 bytes past the written half, far enough for a ranged request,
        // and in a block other than the last.
        opened->reader->seek(helper::files::SeekOrigin::Start, 3 * 1024 * 1024 + 7);
        EXPECT_THROW(opened->reader->read(buf), DownloadWaitTimeout);
        // The unusable answer turns ranges off for the whole download, so the second read waits
        // without asking again.
        EXPECT_FALSE(s.download->ranged_ok());
        const std::size_t asked = ranged_requests(server);
        EXPECT_THROW(opened->reader->read(buf), DownloadWaitTimeout);
        EXPECT_EQ(ranged_requests(server), asked);
        EXPECT_TRUE(log.contains("[podcasts] requêtes partielles inutilisables : lecture au fil du téléchargement"));
        // Ends the download before the next round, whose start on the same path would otherwise
        // join it.
        cancel(*s.download);
        finish(s);
    }
}

TEST(ProgressiveReader, EstimatedTailIsSilenceAndStateRulesHold) {
    TempDir dir;
    const std::string part = (dir / "s.mp3.part").string();
    std::ofstream(part) << "abc";
    auto download = std::make_shared<ProgressiveDownload>((dir / "s.mp3").string(), std::nullopt);
    download->add_written(3);
    set_expected_len(*download, 10'000'000);
    ProgressiveReader reader(part, download);
    EXPECT_EQ(reader.length(), 10'000'000u);
    EXPECT_EQ(reader.seek(helper::files::SeekOrigin::End, 0), 10'000'000u);
    struct Case {
        std::uint64_t at;
        std::size_t buffer;
        std::size_t got;
    };
    // These reads lie far past the three bytes on disk, and there is no server to ask. They are
    // answered with zeros up to the estimate: from 9800000 a buffer of 1000000 gets 10000000 -
    // 9800000 = 200000 bytes, and at 10000000 nothing.
    for (const Case& c : {Case{9'800'000, 65'536, 65'536}, Case{9'800'000, 1'000'000, 200'000}, Case{10'000'000, 10, 0}}) {
        std::vector<std::uint8_t> buf(c.buffer, 0xff);
        reader.seek(helper::files::SeekOrigin::Start, static_cast<std::int64_t>(c.at));
        EXPECT_EQ(reader.read(buf), c.got) << c.at;
        EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + c.got, [](auto b) { return b == 0; }));
    }
    // A near read gets the bytes there; at the end of a finished download, 0.
    std::vector<std::uint8_t> buf(10);
    reader.seek(helper::files::SeekOrigin::Start, 1);
    // Bytes 1 and 2 are there; the read returns them at once instead of waiting to fill ten.
    EXPECT_EQ(reader.read(buf), 2u);
    download->mark_finished();
    EXPECT_EQ(reader.read(buf), 0u);
    EXPECT_EQ(reader.length(), 3u);
}

TEST(DownloadRegistry, KeysAreNormalPathsAndTheChunkCacheIsBounded) {
    auto download = std::make_shared<ProgressiveDownload>("/x/y/z.mp3", std::nullopt);
    // Keys are compared in normal form: registered with a doubled slash and a dot, the download is
    // found, and later removed, by the plain path. The .part path is no key.
    register_active_download("/x//y/./z.mp3", download, "/x/y/z.mp3.part");
    EXPECT_EQ(find_active_download("/x/y/z.mp3"), download);
    EXPECT_EQ(find_active_download("/x/y/z.mp3.part"), nullptr);
    unregister_active_download("/x/y/z.mp3");
    EXPECT_EQ(find_active_download("/x//y/./z.mp3"), nullptr);

    auto block = std::make_shared<const std::vector<std::uint8_t>>(1, 1);
    for (std::uint64_t i = 0; i < 48; ++i) download->put_chunk(i, block);
    EXPECT_EQ(download->chunk_count(), 48u);
    // The cache takes 48 blocks. The next one empties it first instead of pushing out a single
    // block, so 49 blocks put in leave one; at 256 KiB each that bounds it to 12 MiB.
    download->put_chunk(100, block);
    EXPECT_EQ(download->chunk_count(), 1u);
    EXPECT_NE(download->chunk(100), nullptr);
}

}  // namespace
}  // namespace tavrelo::core::podcast
