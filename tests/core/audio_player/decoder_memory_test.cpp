// A memory copy that cannot grow ends the decode cleanly: what was decoded
// stays playable and the process lives on. Checked in a child run of this
// test program under an address-space limit.

#include <sys/resource.h>

#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "core/audio_player/decoder_support.hpp"
#include "support/log_capture.hpp"

namespace ap = tavrelo::core::audio_player;
using tavrelo::test::DecoderRun;
using tavrelo::test::LogCapture;

namespace {

constexpr const char* kChildFile = "TAVRELO_MEMORY_CHILD_FILE";

std::uint64_t vm_size_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7));
    return 0;
}

}  // namespace

// The child's part: decodes with no known duration, so the copy grows as it goes.
TEST(DecoderMemory, ChildDecodesUnderTheLimit) {
    const char* path = std::getenv(kChildFile);
    if (path == nullptr) GTEST_SKIP() << "run by FailedGrowthEndsTheDecodeAndKeepsWhatWasDecoded";
    // 10 minutes decode to 212 MB; this process gets 150 MB above its own
    // size once FFmpeg is mapped (it is opened on first use), measured here
    // rather than in the parent, whose size depends on the tests it ran before.
    (void)avformat_version();
    (void)avcodec_version();
    (void)swresample_version();
    const rlim_t limit = static_cast<rlim_t>(vm_size_kib() + 150 * 1024) * 1024;
    const rlimit bound{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &bound), 0);
    LogCapture log;
    DecoderRun run;
    run.start(ap::select_track_source(path, ap::AudioQualityProfile::High), 0, 0, 0.0);
    run.join();
    EXPECT_FALSE(run.result) << *run.result;
    const std::size_t kept = run.decoded_length();
    EXPECT_GT(kept, 44100U * 2 * 10);
    EXPECT_LT(kept, 44100U * 2 * 600);
    EXPECT_TRUE(log.contains("❌ Mémoire insuffisante : copie en mémoire arrêtée à "));
    std::printf("kept %zu samples\n", kept);
}

TEST(DecoderMemory, FailedGrowthEndsTheDecodeAndKeepsWhatWasDecoded) {
    tavrelo::test::TempDir dir;
    const auto path = (dir / "long.flac").string();
    auto made = tavrelo::test::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                            "sine=f=440:d=600:sample_rate=44100", "-ac", "2", "-c:a", "flac", path});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The child bounds its own address space (above).
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto r = tavrelo::test::run_process({self, "--gtest_filter=DecoderMemory.ChildDecodesUnderTheLimit"},
                                        {{kChildFile, path}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("kept "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
}
