/*
 * Checks which byte source a track address leads to: a plain file, a file read whole into memory,
 * the live radio session, a download in progress or a prepared copy of a remote track.
 * select_track_source makes the choice from the address, the quality profile and registries shared
 * by the process. The tests fill those registries first, then look at the returned flags, the
 * bytes read and the exact log lines. What a test registers it also removes, since a later test
 * would otherwise find it.
 */
#include "core/audio_player/track_sources.hpp"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/podcast/download_registry.hpp"
#include "core/radio/live_radio.hpp"
#include "core/remote/prepared_remote.hpp"
#include "platform/drive_type.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace ap = tavrelo::core::audio_player;
namespace files = tavrelo::helper::files;
using tavrelo::test::LogCapture;
using tavrelo::test::TempDir;
using tavrelo::test::write_whole_file;

namespace {


// The 7-byte buffer forces several reads even on short data. Reading stops at the first 0, so on a
// source still being fed this returns only once that source is closed or finished.
std::string read_all(files::ByteSource& s) {
    std::string out;
    std::uint8_t buf[7];
    while (std::size_t n = s.read(buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
}

// Keeps only Info lines of one log target, so that messages from other modules cannot upset the
// exact comparisons.
std::vector<std::string> info_lines(const LogCapture& log) {
    std::vector<std::string> out;
    for (auto& l : log.lines())
        if (l.level == tavrelo::log::Level::Info && l.target == "tavrelo_lib::core::audio_player::audio_player")
            out.push_back(l.message);
    return out;
}

}  // namespace

TEST(TrackSources, HintIsTheExtensionAsWritten) {
    struct Case {
        const char* path;
        std::optional<std::string> hint;
    } cases[] = {{"/music/a.FLAC", "FLAC"}, {"/music/a.b.mp3", "mp3"}, {"/music/noext", std::nullopt},
                 {"/music/.hidden", std::nullopt}, {"/music/..", std::nullopt}, {"/mu.sic/name", std::nullopt},
                 {"x.ogg", "ogg"}, {"/a/b.\xff\xfe", std::nullopt}, {"remote://srv/42.Opus", "Opus"}};
    // A dot in a folder name or at the start of a file name makes no extension, and one that is
    // not valid UTF-8 gives no hint. Case is kept as written.
    for (auto& c : cases) EXPECT_EQ(ap::hint_extension(c.path), c.hint) << c.path;
}

TEST(TrackSources, NetworkLocations) {
    TempDir dir;
    struct Case {
        std::string path;
        bool network;
    } cases[] = {{"\\\\server\\share\\a.flac", true}, {"/run/user/1000/gvfs/smb-share:server=x/a.flac", true},
                 {"SMB://host/a.mp3", true},           {"/home/u/Dav:stuff/a.mp3", true},
                 {"sftp://host/a.mp3", true},          {(dir / "a.flac").string(), false},
                 {"relative/a.flac", false},           {"/does/not/exist/a.flac", false}};
    // The text of the path can be enough: a share prefix, a gvfs folder or a scheme name in either
    // case, even in the middle of the path. Files that do not exist are judged local.
    for (auto& c : cases) EXPECT_EQ(ap::is_network_path(c.path), c.network) << c.path;

    EXPECT_TRUE(tavrelo::platform::is_remote_magic(0x6969));
    EXPECT_TRUE(tavrelo::platform::is_remote_magic(0xFF534D42));
    EXPECT_FALSE(tavrelo::platform::is_remote_magic(0xEF53));  // ext4
    // Laid out like the system's mount table, where a space in a mount point is written as octal
    // \040.
    const std::string table =
        "/dev/sda1 / ext4 rw 0 0\n"
        "user@host:/srv /home/u/My\\040Share fuse.sshfs rw 0 0\n"
        "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n"
        "portal /run/user/1000/doc fuse.portal rw 0 0\n";
    using tavrelo::platform::mount_type_for;
    EXPECT_EQ(mount_type_for("/home/u/My Share/a.flac", table), "fuse.sshfs");
    // A mount point must match whole path components. "My Shares" is not under "My Share", so the
    // lookup falls back to the root entry, ext4.
    EXPECT_EQ(mount_type_for("/home/u/My Shares/a.flac", table), "ext4");
    EXPECT_EQ(mount_type_for("/run/user/1000/gvfs", table), "fuse.gvfsd-fuse");
    EXPECT_TRUE(tavrelo::platform::is_remote_fuse_type("fuse.sshfs"));
    EXPECT_FALSE(tavrelo::platform::is_remote_fuse_type("fuse.portal"));
}

TEST(TrackSources, LocalFilesPlainOrWholeByProfile) {
    TempDir dir;
    auto file = (dir / "Song.WAV").string();
    write_whole_file(file, "RIFF-bytes-of-a-track");
    {
        LogCapture log;
        auto s = ap::select_track_source(file, ap::AudioQualityProfile::High);
        EXPECT_EQ(s.hint, "WAV");
        EXPECT_FALSE(s.constrained || s.live || s.downloading);
        // The concrete type shows which way the file is read; the bytes alone would be the same
        // either way.
        EXPECT_NE(dynamic_cast<files::FileByteSource*>(s.source.get()), nullptr);
        EXPECT_EQ(read_all(*s.source), "RIFF-bytes-of-a-track");
        EXPECT_TRUE(info_lines(log).empty());
    }
    for (auto profile : {ap::AudioQualityProfile::Low, ap::AudioQualityProfile::Minimal}) {
        LogCapture log;
        auto s = ap::select_track_source(file, profile);
        EXPECT_TRUE(s.constrained);
        EXPECT_NE(dynamic_cast<files::MemoryByteSource*>(s.source.get()), nullptr);
        EXPECT_EQ(read_all(*s.source), "RIFF-bytes-of-a-track");
        // The size is given in whole megabytes, so these 21 bytes show as 0.
        EXPECT_EQ(info_lines(log), std::vector<std::string>{"📥 Fichier pré-chargé en RAM : 0 MB (profil contraint)"});
    }
}

// A file too large to hold is read as it plays, whatever the profile asks.
TEST(TrackSources, HugeFilesAreNeverReadWhole) {
    TempDir dir;
    auto path = (dir / "huge.wav").string();
    {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // it is resized.
        std::ofstream(path, std::ios::binary) << "RIFF";
    }
    std::filesystem::resize_file(path, ap::kWholeReadLimit + 1);  // sparse: costs no disk
    LogCapture log;
    auto s = ap::select_track_source(path, ap::AudioQualityProfile::Minimal);
    // The flag follows the profile, so it stays true although the file is not held in memory.
    EXPECT_TRUE(s.constrained);
    EXPECT_NE(dynamic_cast<files::FileByteSource*>(s.source.get()), nullptr);
    EXPECT_EQ(info_lines(log), std::vector<std::string>{"📂 Fichier trop volumineux pour la RAM (512 MB) : lecture directe"});
}

TEST(TrackSources, OnlyRegularFilesOpen) {
    TempDir dir;
    auto fifo = (dir / "pipe.mp3").string();
    // A plain blocking open of a pipe with no writer would hang, and /dev/zero has no end to read
    // to. Both must be refused before any such wait, whether the profile reads files directly or
    // whole.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (auto profile : {ap::AudioQualityProfile::High, ap::AudioQualityProfile::Low}) {
        EXPECT_THROW(ap::select_track_source(dir.path().string(), profile), std::system_error);
        EXPECT_THROW(ap::select_track_source(fifo, profile), std::system_error);
        EXPECT_THROW(ap::select_track_source("/dev/zero", profile), std::system_error);
        EXPECT_THROW(ap::select_track_source((dir / "missing.flac").string(), profile), std::system_error);
    }
}

TEST(TrackSources, LiveRadioWithAndWithoutSession) {
    // No session: the pseudo-URL is an ordinary (missing) path.
    EXPECT_THROW(ap::select_track_source(std::string(ap::kLiveRadioPath), ap::AudioQualityProfile::High),
                 std::system_error);

    auto session = std::make_shared<tavrelo::core::radio::LiveRadioSession>();
    const std::string early = "old-bytes|";
    session->append({reinterpret_cast<const std::uint8_t*>(early.data()), early.size()});
    session->set_format_hint("aac");
    {
        auto& slot = tavrelo::core::radio::live_radio_slot();
        // The lock ends with this block, before select_track_source looks for the session.
        std::lock_guard lock(slot.mutex);
        slot.session = session;
    }
    LogCapture log;
    auto s = ap::select_track_source(std::string(ap::kLiveRadioPath), ap::AudioQualityProfile::Low);
    EXPECT_TRUE(s.live);
    EXPECT_EQ(s.hint, "aac");
    EXPECT_FALSE(s.source->seekable());
    EXPECT_EQ(session->read_position(), 0u);  // starts at the oldest retained byte
    // The pause gives the reader time to use up the early bytes and wait for more. Closing the
    // session is what lets read_all return.
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::string more = "live!";
        session->append({reinterpret_cast<const std::uint8_t*>(more.data()), more.size()});
        session->close();
    });
    EXPECT_EQ(read_all(*s.source), "old-bytes|live!");
    feeder.join();
    EXPECT_EQ(info_lines(log), std::vector<std::string>{"📻 Radio en direct"});

    // A pending restart point wins over the live edge, once.
    session->request_restart(4);
    auto again = ap::select_track_source(std::string(ap::kLiveRadioPath), ap::AudioQualityProfile::High);
    EXPECT_EQ(read_all(*again.source), "bytes|live!");
    auto& slot = tavrelo::core::radio::live_radio_slot();
    // Empties the shared slot, so that tests run later find no session.
    std::lock_guard lock(slot.mutex);
    slot.session.reset();
}

TEST(TrackSources, DownloadsAndMediaServerCopies) {
    namespace podcast = tavrelo::core::podcast;
    namespace remote = tavrelo::core::remote;
    TempDir dir;
    auto episode = (dir / "episode.mp3").string();
    write_whole_file(episode + ".part", "abc");
    auto download = std::make_shared<podcast::ProgressiveDownload>();
    // The count has to match the three bytes in the .part file, since it tells the reader how far
    // it may read. The download is registered under its final name, while the bytes lie in the
    // .part file.
    download->add_written(3);
    podcast::register_active_download(episode, download, episode + ".part");
    {
        LogCapture log;
        auto s = ap::select_track_source(episode, ap::AudioQualityProfile::High);
        EXPECT_TRUE(s.downloading);
        EXPECT_EQ(info_lines(log), std::vector<std::string>{"🎙️  Lecture pendant le téléchargement"});
    }

    // A remote copy still downloading, with a capitalised extension.
    auto copy = (dir / "copy.FLAC").string();
    write_whole_file(copy + ".part", "xyz");
    auto copy_download = std::make_shared<podcast::ProgressiveDownload>();
    copy_download->add_written(3);
    // Marks the end of the data, without which read_all below would wait for more.
    copy_download->mark_finished();
    podcast::register_active_download(copy, copy_download, copy + ".part");
    remote::register_prepared_remote("remote://srv/7", {copy, 1});
    {
        LogCapture log;
        auto s = ap::select_track_source("remote://srv/7", ap::AudioQualityProfile::Low);
        EXPECT_TRUE(s.downloading);
        // Given in lower case although the copy ends in .FLAC, unlike the hint of a local file.
        EXPECT_EQ(s.hint, "flac");
        EXPECT_EQ(s.prepared_local_path, copy);
        EXPECT_EQ(read_all(*s.source), "xyz");
        EXPECT_EQ(info_lines(log), std::vector<std::string>{"☁️  Morceau distant lu pendant le téléchargement"});
    }
    // With the download unregistered and the file under its final name, the same address is now
    // read from the cache.
    podcast::unregister_active_download(copy);
    write_whole_file(copy, "final");
    {
        LogCapture log;
        auto s = ap::select_track_source("remote://srv/7", ap::AudioQualityProfile::High);
        EXPECT_FALSE(s.downloading);
        EXPECT_EQ(read_all(*s.source), "final");
        EXPECT_EQ(info_lines(log), std::vector<std::string>{"☁️  Morceau distant lu depuis le cache"});
    }
    try {
        ap::select_track_source("remote://srv/unknown", ap::AudioQualityProfile::High);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The message is checked too, which EXPECT_THROW alone cannot do.
        EXPECT_STREQ(e.what(), "morceau distant non préparé");
    }
    remote::forget_prepared_remote("remote://srv/7");
    podcast::unregister_active_download(episode);
}

TEST(ProgressiveReader, WaitsForDataAndFollowsThePositionRules) {
    namespace podcast = tavrelo::core::podcast;
    TempDir dir;
    auto part = (dir / "e.mp3.part").string();
    write_whole_file(part, "");
    auto download = std::make_shared<podcast::ProgressiveDownload>();
    download->set_total_len(10);
    podcast::ProgressiveReader reader(part, download);

    EXPECT_EQ(reader.length().value(), 10u);  // announced total
    EXPECT_EQ(reader.stream_position(), 0u);
    try {
        reader.seek_relative(-1);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "position négative");
    }
    EXPECT_EQ(reader.stream_position(), 0u);
    // With a length of 10, -11 from the end would land at -1 and is refused, as -1 from the start
    // was. -4 lands at 6, though no byte has been written yet: seeking does not wait for data.
    EXPECT_THROW(reader.seek(files::SeekOrigin::End, -11), std::invalid_argument);
    EXPECT_EQ(reader.seek(files::SeekOrigin::End, -4), 6u);
    // Back to the start, so that the read below covers the whole file.
    EXPECT_EQ(reader.seek(files::SeekOrigin::Start, 0), 0u);

    std::thread writer([&] {
        std::ofstream out(part, std::ios::binary | std::ios::app);
        for (std::string_view chunk : {"0123", "4567", "89"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out << chunk;
            // The bytes must reach the file before add_written announces them, or the reader could
            // look for data that is still in the stream's buffer.
            out.flush();
            download->add_written(chunk.size());
        }
        download->mark_finished();
    });
    EXPECT_EQ(read_all(reader), "0123456789");
    writer.join();
    EXPECT_EQ(reader.length().value(), 10u);
    EXPECT_EQ(reader.stream_position(), 10u);
}
