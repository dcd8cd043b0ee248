// Writes that must not lose what another program did to the file: a change
// made between the read and the write (through the hook that runs just
// before the rename or the in-place write) is caught and left as it is, a
// protected file is refused however the edit would be stored, and a header
// that claims more than the file holds is refused before anything is
// written.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/audio_metadata/injector/injector.hpp"
#include "platform/files/file_replace.hpp"
#include "support/dsd_files.hpp"
#include "support/pictures.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace inj = tavrelo::core::audio_metadata::injector;
namespace files = tavrelo::platform::files;
namespace fs = std::filesystem;
using namespace tavrelo::test;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string foreign_write_error(const fs::path& file, const std::string& title) {
    tavrelo::entity::TagEditPayload p;
    p.title = title;
    try {
        inj::inject_tags(file.string(), inj::prepare_tag_edit(p));
    } catch (const inj::InjectError& e) {
        return e.what();
    }
    return "ok";
}

// A FLAC made by ffmpeg (which leaves padding: a short title fits in place)
// or stripped of its padding (any edit rewrites it).
bool foreign_flac(const fs::path& file, bool roomy) {
    if (!make_audio(file)) return false;
    if (roomy) return true;
    return run_process({"metaflac", "--remove", "--block-type=PADDING", "--dont-use-padding", file.string()}).exit_code == 0;
}

bool no_temp_in(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().string().ends_with(files::kTempSuffix)) return false;
    return true;
}

// Clears the hook whatever the test's outcome.
struct HookGuard {
    explicit HookGuard(std::function<void(const fs::path&)> hook) { files::set_before_replace_hook(std::move(hook)); }
    ~HookGuard() { files::set_before_replace_hook({}); }
};

TEST(ForeignChange, AChangeBeforeTheRenameOrInPlaceWriteIsLeftAsItIs) {
    using Change = std::function<void(const fs::path&)>;
    const std::pair<std::string, Change> changes[] = {
        {"replaced",
         [](const fs::path& f) {
             const auto other = f.parent_path() / "download.part";
             fs::copy_file(f, other);
             std::ofstream(other, std::ios::binary | std::ios::app) << "new download";
             fs::rename(other, f);
         }},
        {"appended", [](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::app) << "more bytes"; }},
        {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"linked",
         [](const fs::path& f) {
             const auto elsewhere = f.parent_path() / "elsewhere.flac";
             fs::copy_file(f, elsewhere);
             std::ofstream(elsewhere, std::ios::binary | std::ios::app) << "their version";
             fs::remove(f);
             fs::create_symlink(elsewhere, f);
         }},
    };
    for (const bool roomy : {false, true}) {
        for (const auto& [name, change] : changes) {
            const std::string label = name + (roomy ? " (en place)" : " (réécriture)");
            TempDir dir;
            const auto file = dir / "song.flac";
            ASSERT_TRUE(foreign_flac(file, roomy)) << label;
            const Bytes before = file_bytes(file);
            Bytes after_change;
            HookGuard guard([&](const fs::path& target) {
                if (fs::canonical(target) != fs::canonical(file) || !after_change.empty()) return;
                change(file);
                after_change = file_bytes(file);
            });
            EXPECT_EQ(foreign_write_error(file, "Nouveau titre"),
                      std::string(inj::kIoPrefix) + std::string(files::kChangedMeanwhileText))
                << label;
            ASSERT_FALSE(after_change.empty()) << label;
            EXPECT_NE(after_change, before) << label;
            EXPECT_EQ(file_bytes(file), after_change) << label;
            EXPECT_EQ(fs::is_symlink(file), name == "linked") << label;
            EXPECT_TRUE(no_temp_in(dir.path())) << label;
        }
    }
}

TEST(ForeignChange, AFileNobodyTouchedIsWrittenThroughALinkToo) {
    for (const bool roomy : {false, true}) {
        TempDir dir;
        const auto real = dir / "real.flac", link = dir / "link.flac";
        ASSERT_TRUE(foreign_flac(real, roomy));
        fs::create_symlink(real, link);
        EXPECT_EQ(foreign_write_error(link, "Par le lien"), "ok") << roomy;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(run_process({"metaflac", "--show-tag=TITLE", real.string()}).out, "TITLE=Par le lien\n") << roomy;
        EXPECT_EQ(run_process({"flac", "-t", "-s", real.string()}).exit_code, 0) << roomy;
        EXPECT_TRUE(no_temp_in(dir.path()));
    }
}

TEST(ForeignChange, AReadOnlyFileIsRefusedForEveryKindOfWrite) {
    // The tests run as root, who may write any file: the mode bits decide.
    TempDir dir;
    const std::pair<std::string, bool> cases[] = {{"inplace.flac", true}, {"rewrite.flac", false}};
    for (const auto& [name, roomy] : cases) {
        const auto file = dir / name;
        ASSERT_TRUE(foreign_flac(file, roomy)) << name;
        ::chmod(file.c_str(), 0444);
        const Bytes before = file_bytes(file);
        const auto inode = inode_of(file);
        EXPECT_EQ(foreign_write_error(file, "Nouveau titre"),
                  std::string(inj::kIoPrefix) + std::string(inj::kReadOnlyFile) + file.string())
            << name;
        EXPECT_EQ(file_bytes(file), before) << name;
        EXPECT_EQ(inode_of(file), inode) << name;
        ::chmod(file.c_str(), 0644);
        EXPECT_EQ(foreign_write_error(file, "Nouveau titre"), "ok") << name;
        EXPECT_EQ(run_process({"metaflac", "--show-tag=TITLE", file.string()}).out, "TITLE=Nouveau titre\n") << name;
        EXPECT_EQ(run_process({"flac", "-t", "-s", file.string()}).exit_code, 0) << name;
    }
    EXPECT_TRUE(no_temp_in(dir.path()));
}

// A write that must copy the file needs its folder; one made in place does
// not. The folder's own rights decide, as the tests run as root.
TEST(ForeignChange, AReadOnlyFolderRefusesACopyInItsOwnWordsAndTakesAnInPlaceWrite) {
    TempDir dir;
    const auto folder = dir / "album";
    std::filesystem::create_directories(folder);
    const auto rewrite = folder / "rewrite.flac";
    const auto inplace = folder / "inplace.flac";
    ASSERT_TRUE(foreign_flac(rewrite, false));
    ASSERT_TRUE(foreign_flac(inplace, true));
    const Bytes before = file_bytes(rewrite);
    ::chmod(folder.c_str(), 0555);
    EXPECT_EQ(foreign_write_error(rewrite, "Nouveau titre"),
              std::string(inj::kIoPrefix) + std::string(tavrelo::platform::files::kReadOnlyFolderText) + folder.string());
    EXPECT_EQ(file_bytes(rewrite), before);
    EXPECT_EQ(foreign_write_error(inplace, "Nouveau titre"), "ok");
    EXPECT_EQ(run_process({"metaflac", "--show-tag=TITLE", inplace.string()}).out, "TITLE=Nouveau titre\n");
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(no_temp_in(folder));
}

TEST(ForeignChange, AHeaderClaimingMoreThanTheFileHoldsIsRefused) {
    TempDir dir;
    // An ID3v2.3 tag whose size bytes are not synchsafe-sized to the file:
    // it claims about 256 MB before audio that ffmpeg still plays.
    const auto mp3 = dir / "oversized.mp3";
    ASSERT_TRUE(make_audio(mp3, {"-c:a", "libmp3lame", "-id3v2_version", "3", "-metadata", "title=Old"}));
    Bytes bytes = file_bytes(mp3);
    ASSERT_EQ(bytes[0], 'I');
    bytes[6] = bytes[7] = bytes[8] = bytes[9] = 0x7F;
    write_bytes(mp3, bytes);
    const std::string error = foreign_write_error(mp3, "Nouveau titre");
    EXPECT_TRUE(error.starts_with(std::string(inj::kMalformedPrefix) + "l'en-tête ID3v2 annonce")) << error;
    EXPECT_EQ(file_bytes(mp3), bytes);

    // A DFF cut in the middle of its sound data.
    DffLayout layout;
    layout.id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    const Bytes whole = dff_bytes(sigma_delta_tone({2822400, 2, 0.05, 1000.0, 0.5}), 2822400, layout);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const auto dff = dir / "cut.dff";
    write_bytes(dff, cut);
    const std::string dff_error = foreign_write_error(dff, "Nouveau titre");
    EXPECT_TRUE(dff_error.starts_with(std::string(inj::kMalformedPrefix) + "fichier DFF tronqué")) << dff_error;
    EXPECT_EQ(file_bytes(dff), cut);
    EXPECT_TRUE(no_temp_in(dir.path()));
}

}  // namespace
