// A rewrite cut short at any moment (the process killed, the file size
// limit reached) leaves the target as it was or completely new, never in
// between; the temporary file it leaves is gone after the next write.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <cstring>
#include <random>

#include "core/audio_metadata/injector/injector.hpp"
#include "support/pictures.hpp"
#include "support/test_support.hpp"

namespace inj = tavrelo::core::audio_metadata::injector;
namespace fs = std::filesystem;
using namespace tavrelo::test;

namespace {

constexpr std::size_t kAudioBytes = 50u << 20;

// A FLAC with no padding whose "audio" is 50 MB of noise: the writer
// copies it untouched, so the bytes tell which file the target is.
std::vector<std::uint8_t> big_flac(const fs::path& file) {
    const auto seed = file.parent_path() / "seed.flac";
    if (run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.1", seed.string()}).exit_code != 0)
        return {};
    if (run_process({"metaflac", "--remove", "--block-type=PADDING,VORBIS_COMMENT", "--dont-use-padding", seed.string()})
            .exit_code != 0)
        return {};
    auto bytes = file_bytes(seed);
    std::mt19937_64 noise(7);
    const std::size_t start = bytes.size();
    bytes.resize(start + kAudioBytes);
    for (std::size_t i = start; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t v = noise();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inj::PreparedTagEdit edit_titled(const std::string& title) {
    tavrelo::entity::TagEditPayload p;
    p.title = title;
    return inj::prepare_tag_edit(p);
}

// Whether the target is the old file or a complete new one: same audio
// tail, and either the old bytes or new metadata in front.
bool old_or_complete(const fs::path& file, const std::vector<std::uint8_t>& old) {
    const auto now = file_bytes(file);
    if (now == old) return true;
    if (now.size() < kAudioBytes) return false;
    if (!std::equal(now.end() - static_cast<std::ptrdiff_t>(kAudioBytes), now.end(), old.end() - static_cast<std::ptrdiff_t>(kAudioBytes)))
        return false;
    const auto tags = run_process({"metaflac", "--export-tags-to=-", file.string()});
    return tags.exit_code == 0 && tags.out == "TITLE=Nouveau\n";
}

std::uint64_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

TEST(InterruptedWrite, KilledAtManyMomentsLeavesOldOrNewFile) {
    TempDir dir;
    const auto file = dir / "big.flac";
    const auto temp = dir / "big.flac.tavrelo-tmp";
    const auto old = big_flac(file);
    ASSERT_FALSE(old.empty());
    const auto edit = edit_titled("Nouveau");
    // Kill points: once the temporary file holds this many bytes.
    for (std::uint64_t at : {0ull, 1ull << 20, 10ull << 20, 25ull << 20, 40ull << 20, 49ull << 20}) {
        fs::remove(temp);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                inj::inject_tags(file.string(), edit);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        eventually([&] { return size_or_zero(temp) >= at || waitpid(child, nullptr, WNOHANG) != 0; },
                   std::chrono::seconds(60));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        EXPECT_TRUE(old_or_complete(file, old)) << "killed at " << at;
    }
    // A stale temporary file goes with the next write.
    inj::inject_tags(file.string(), edit_titled("Nouveau"));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(old_or_complete(file, old));
}

TEST(InterruptedWrite, FileSizeLimitFailsTheWriteAndKeepsTheTarget) {
    TempDir dir;
    const auto file = dir / "big.flac";
    const auto old = big_flac(file);
    ASSERT_FALSE(old.empty());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{20u << 20, 20u << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            inj::inject_tags(file.string(), edit_titled("Nouveau"));
        } catch (const inj::InjectError& e) {
            ::_exit(std::string(e.what()) == "Erreur d'écriture : File too large" ? 3 : 4);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(file_bytes(file), old);
    EXPECT_FALSE(fs::exists(dir / "big.flac.tavrelo-tmp"));
}

TEST(InterruptedWrite, OnlyOurOwnLeftoversAreSweptAndAUsersFileUnderTheNameIsKept) {
    TempDir dir;
    const auto file = dir / "song.flac";
    const auto temp = dir / "song.flac.tavrelo-tmp";
    ASSERT_EQ(run_process({"sox", "-n", "-r", "44100", "-b", "16", (dir / "tone.wav").string(), "synth", "0.2", "sine", "440"}).exit_code, 0);
    ASSERT_EQ(run_process({"flac", "-s", "-f", "--padding=4096", "-o", file.string(), (dir / "tone.wav").string()}).exit_code, 0);
    auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; };
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A rewrite killed after its new metadata: it starts as a FLAC does. An
    // in-place write of the file sweeps it.
    write(temp, read(file).substr(0, 2048));
    inj::inject_tags(file.string(), edit_titled("Court"));
    EXPECT_FALSE(fs::exists(temp));
    // A user's notes under the name: the scan's sweep keeps them, and a
    // write refuses rather than remove them with its own copy.
    write(temp, "mes notes");
    EXPECT_FALSE(inj::remove_stale_temp(temp.string()));
    EXPECT_EQ(read(temp), "mes notes");
    try {
        inj::inject_tags(file.string(), edit_titled(std::string(8000, 'x')));
        ADD_FAILURE() << "written over a user's file";
    } catch (const inj::InjectError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(inj::kIoPrefix) +
                      "le nom du fichier temporaire est pris par un fichier qui n'est pas un reste de ce programme : "
                      "song.flac.tavrelo-tmp");
    }
    EXPECT_EQ(read(temp), "mes notes");
    const auto notes = dir / "notes.txt.tavrelo-tmp";
    write(notes, "liste");
    EXPECT_FALSE(inj::remove_stale_temp(notes.string()));
    EXPECT_TRUE(fs::exists(notes));
    // Empty: killed before its first byte; ours, and nothing is lost.
    write(temp, "");
    EXPECT_TRUE(inj::remove_stale_temp(temp.string()));
}

}  // namespace
