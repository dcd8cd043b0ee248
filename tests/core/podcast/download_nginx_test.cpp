// Episode downloads and their reader against a real nginx of the test on
// 127.0.0.1: a throttled answer with ranges, whose far reads come from
// ranged blocks, and one that ignores ranges (max_ranges 0), whose far
// reads wait for the download itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <sstream>

#include "core/podcast/download_registry.hpp"
#include "support/nginx_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::podcast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::NginxServer;

std::string read_at(helper::files::ByteSource& reader, std::uint64_t at, std::size_t size) {
    // A read may stop short (at the end of a block, of the bytes on disk):
    // the reader is asked again until `size` bytes or the end.
    std::vector<std::uint8_t> buf(size);
    reader.seek(helper::files::SeekOrigin::Start, static_cast<std::int64_t>(at));
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = reader.read(std::span(buf).subspan(got));
        if (n == 0) break;
        got += n;
    }
    return std::string(reinterpret_cast<const char*>(buf.data()), got);
}

struct Watched {
    std::shared_ptr<ProgressiveDownload> download;
    std::shared_ptr<std::promise<DownloadOutcome>> done = std::make_shared<std::promise<DownloadOutcome>>();
};

Watched start_watched(const std::string& url, const fs::path& dest) {
    Watched w;
    w.download = start_download(url, dest.string(), std::nullopt,
                                [done = w.done](const DownloadOutcome& o) { done->set_value(o); });
    return w;
}

TEST(NginxDownload, FarReadsComeFromRangedBlocksWhileTheDownloadIsThrottled) {
    test::TempDir dir;
    NginxServer nginx("1m");
    const std::string body = test::patterned_bytes(8 * 1024 * 1024);
    std::ofstream(nginx.root() / "e.mp3", std::ios::binary) << body;

    const fs::path dest = dir / "Show" / "e.mp3";
    auto w = start_watched(nginx.url("/ranged/e.mp3"), dest);
    auto outcome = w.done->get_future();
    ASSERT_TRUE(test::eventually([&] { return w.download->progress().bytes_written > 0; }));
    auto opened = open_active_download(dest.string());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->reader->length(), body.size());

    // The near bytes as the download brings them, the far ones by range.
    EXPECT_TRUE(read_at(*opened->reader, 100, 4000) == body.substr(100, 4000));
    const std::uint64_t far = 6 * 1024 * 1024 + 12'345;
    EXPECT_TRUE(read_at(*opened->reader, far, 2000) == body.substr(far, 2000));
    EXPECT_NE(w.download->chunk(far >> helper::download::chunk_shift), nullptr);
    // The last block was fetched ahead for the demuxers that read the end first.
    EXPECT_TRUE(test::eventually([&] { return w.download->chunk((body.size() - 1) >> helper::download::chunk_shift) != nullptr; }));
    EXPECT_LT(w.download->progress().bytes_written, far);

    cancel(*w.download);
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(outcome.get().error, "téléchargement annulé");
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
    EXPECT_FALSE(fs::exists(dest));
}

TEST(NginxDownload, WithoutRangesFarReadsWaitForTheDownloadWhichCompletes) {
    test::TempDir dir;
    NginxServer nginx("1m");
    const std::string body = test::patterned_bytes(1'600'000);
    std::ofstream(nginx.root() / "w.mp3", std::ios::binary) << body;

    const fs::path dest = dir / "Show" / "w.mp3";
    auto w = start_watched(nginx.url("/whole/w.mp3"), dest);
    auto outcome = w.done->get_future();
    ASSERT_TRUE(test::eventually([&] { return w.download->progress().bytes_written > 0; }));
    auto opened = open_active_download(dest.string());
    ASSERT_TRUE(opened);
    const std::uint64_t far = 1'500'000;
    EXPECT_TRUE(read_at(*opened->reader, far, 50'000) == body.substr(far, 50'000));
    EXPECT_FALSE(w.download->ranged_ok());  // a whole answer to a range: ranges are given up

    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(outcome.get().ok());
    EXPECT_TRUE(test::file_text(dest) == body);
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
    EXPECT_EQ(w.download->progress().total_len, body.size());
}

}  // namespace
}  // namespace tavrelo::core::podcast
