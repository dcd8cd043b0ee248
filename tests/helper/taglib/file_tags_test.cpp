#include "helper/taglib/file_tags.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

namespace {

namespace tl = tavrelo::helper::taglib;
using tavrelo::test::run_process;
using Strings = std::vector<std::string>;

// Tags written by mutagen around a picture of `sys.argv[2]` (far larger than
// a read's window) in every container: a title and an artist before and
// after it where the format orders them, and the picture's bytes.
const char* kTagWithPicture = R"(
import sys, mutagen
from mutagen.flac import Picture
from mutagen.id3 import APIC, TIT2, TPE1, TXXX
from mutagen.mp4 import MP4Cover
import base64
path, picture = sys.argv[1], open(sys.argv[2], 'rb').read()
f = mutagen.File(path)
if path.endswith('.flac'):
    p = Picture(); p.type = 3; p.mime = 'image/jpeg'; p.data = picture
    f.add_picture(p); f['TITLE'] = 'Titre long'; f['ARTIST'] = ['Un', 'Deux']
elif path.endswith('.ogg') or path.endswith('.opus'):
    p = Picture(); p.type = 3; p.mime = 'image/jpeg'; p.data = picture
    f['METADATA_BLOCK_PICTURE'] = [base64.b64encode(p.write()).decode()]
    f['TITLE'] = 'Titre long'; f['ARTIST'] = ['Un', 'Deux']
elif path.endswith('.m4a'):
    f['covr'] = [MP4Cover(picture, MP4Cover.FORMAT_JPEG)]; f['\xa9nam'] = 'Titre long'; f['\xa9ART'] = ['Un', 'Deux']
else:
    if f.tags is None: f.add_tags()
    f.tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='', data=picture))
    f.tags.add(TIT2(encoding=3, text='Titre long')); f.tags.add(TPE1(encoding=3, text=['Un', 'Deux']))
    f.tags.add(TXXX(encoding=3, desc='AFTER', text='Fin'))
f.save()
)";

// The values of `key`; none when the tag lacks it.
Strings values_of(const tl::FileTags& tags, const std::string& key) {
    for (const auto& p : tags.properties)
        if (p.key == key) return p.values;
    return {};
}

// TagLib reads through the file's own read-only stream: small reads come
// from a window of the file, large ones straight from it. A tag and a
// picture across many windows, in every container, read whole; a file
// that cannot be opened, and one that is not its container, read nothing.
TEST(FileTags, EveryContainerReadsItsTagAndALargePictureWhole) {
    tavrelo::test::TempDir dir;
    const auto picture = dir / "picture.bin";
    std::string bytes;
    for (int i = 0; i < 200'000; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3));
    std::ofstream(picture, std::ios::binary) << bytes;
    const std::vector<std::uint8_t> expected(bytes.begin(), bytes.end());
    const struct {
        const char* file;
        std::vector<std::string> codec;
        tl::Container container;
    } cases[] = {
        {"a.mp3", {"-c:a", "libmp3lame"}, tl::Container::Mpeg},
        {"a.flac", {"-c:a", "flac"}, tl::Container::Flac},
        {"a.ogg", {"-c:a", "libvorbis"}, tl::Container::OggVorbis},
        {"a.opus", {"-c:a", "libopus"}, tl::Container::OggOpus},
        {"a.m4a", {"-c:a", "aac"}, tl::Container::Mp4},
        {"a.wav", {"-c:a", "pcm_s16le"}, tl::Container::Wav},
        {"a.aiff", {"-c:a", "pcm_s16be"}, tl::Container::Aiff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = dir / c.file;
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=3:sample_rate=48000"};
        argv.insert(argv.end(), c.codec.begin(), c.codec.end());
        argv.push_back(path.string());
        ASSERT_EQ(run_process(argv).exit_code, 0);
        auto r = run_process({"/usr/bin/python3", "-c", kTagWithPicture, path.string(), picture.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;

        const auto tags = tl::read_file_tags(path.string(), c.container);
        ASSERT_TRUE(tags);
        EXPECT_EQ(values_of(*tags, "TITLE"), Strings{"Titre long"});
        EXPECT_EQ(values_of(*tags, "ARTIST"), (Strings{"Un", "Deux"}));
        if (c.container == tl::Container::Mpeg || c.container == tl::Container::Wav ||
            c.container == tl::Container::Aiff)
            EXPECT_EQ(values_of(*tags, "AFTER"), Strings{"Fin"});
        ASSERT_EQ(tags->pictures.size(), 1u);
        EXPECT_TRUE(tags->pictures[0].data == expected);
        // No picture asked for: the tag alone.
        const auto without = tl::read_file_tags(path.string(), c.container, 0);
        ASSERT_TRUE(without);
        EXPECT_TRUE(without->pictures.empty());
        EXPECT_EQ(values_of(*without, "TITLE"), Strings{"Titre long"});
    }
    EXPECT_FALSE(tl::read_file_tags((dir / "missing.mp3").string(), tl::Container::Mpeg));
    EXPECT_FALSE(tl::read_file_tags(dir.path().string(), tl::Container::Flac));
    EXPECT_FALSE(tl::read_file_tags(picture.string(), tl::Container::Flac));
    EXPECT_FALSE(tl::read_file_tags(picture.string(), tl::Container::Mp4));
}

}  // namespace
