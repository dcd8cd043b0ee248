#include "helper/taglib/raw_comments.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.hpp"

namespace tl = tavrelo::helper::taglib;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;
using Values = std::vector<std::string>;

namespace {

// Replaces the comment block of a FLAC made by ffmpeg with `entries`, bytes
// as given: metaflac and mutagen refuse to write ill-formed UTF-8. With
// PADDING set in the environment, a padding block of that many bytes comes
// before it.
const char* kCraft = R"(
import os, struct, sys
src, dst = sys.argv[1], sys.argv[2]
entries = [os.fsencode(e) for e in sys.argv[3:]]
padding = int(os.environ.get('PADDING', '0'))
data = open(src, 'rb').read()
pos, blocks = 4, []
while True:
    hdr = data[pos]; ln = int.from_bytes(data[pos + 1:pos + 4], 'big')
    blocks.append((hdr & 0x7f, data[pos + 4:pos + 4 + ln])); pos += 4 + ln
    if hdr & 0x80: break
vc = struct.pack('<I', 4) + b'test' + struct.pack('<I', len(entries))
vc += b''.join(struct.pack('<I', len(e)) + e for e in entries)
blocks = [b for b in blocks if b[0] != 4]
blocks.insert(1, (4, vc))
if padding: blocks.insert(1, (1, bytes(padding)))
out = b'fLaC' + b''.join(bytes([t | (0x80 if i == len(blocks) - 1 else 0)]) + len(b).to_bytes(3, 'big') + b
                         for i, (t, b) in enumerate(blocks))
open(dst, 'wb').write(out + data[pos:])
)";

const tl::Property* find(const tl::FileTags& tags, const std::string& key) {
    auto it = std::find_if(tags.properties.begin(), tags.properties.end(),
                           [&](const tl::Property& p) { return p.key == key; });
    return it == tags.properties.end() ? nullptr : &*it;
}

TEST(RawComments, IllFormedCommentsAreKeptWithReplacementCharacters) {
    TempDir dir;
    const auto plain = dir / "plain.flac";
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", plain.string()}).exit_code,
              0);
    // The comment block at the start, and behind 300 KB of padding (far
    // past what the tag reader has read of the file before).
    for (const char* padding : {"0", "300000"}) {
        SCOPED_TRACE(padding);
        const auto bad = dir / (std::string("bad-") + padding + ".flac");
        // Latin-1 bytes: "\xf6" is not UTF-8. ARTISTS mixes a good and a bad value.
        auto r = run_process({"/usr/bin/env", std::string("PADDING=") + padding, "/usr/bin/python3", "-c", kCraft,
                              plain.string(), bad.string(), "TITLE=Ok", "ARTIST=Bj\xf6rk", "ARTISTS=Good",
                              "artists=B\xe9ta", "GENRE=Jazz"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The independent reader sees the ill-formed byte.
        EXPECT_NE(
            run_process({"metaflac", "--list", "--block-type=VORBIS_COMMENT", bad.string()}).out.find("ARTIST=Bj"),
            std::string::npos);

        auto tags = tl::read_file_tags(bad.string(), tl::Container::Flac);
        ASSERT_TRUE(tags);
        ASSERT_TRUE(find(*tags, "ARTIST"));
        EXPECT_EQ(find(*tags, "ARTIST")->values, Values{"Bj\uFFFDrk"});
        ASSERT_TRUE(find(*tags, "ARTISTS"));
        EXPECT_EQ(find(*tags, "ARTISTS")->values, (Values{"Good", "B\uFFFDta"}));
        EXPECT_EQ(find(*tags, "TITLE")->values, Values{"Ok"});
        EXPECT_EQ(find(*tags, "GENRE")->values, Values{"Jazz"});
        EXPECT_TRUE(std::is_sorted(tags->properties.begin(), tags->properties.end(),
                                   [](const tl::Property& a, const tl::Property& b) { return a.key < b.key; }));
    }
}

// Ogg streams: mutagen writes the bytes once its check of the values is
// turned off.
const char* kCraftOgg = R"(
import sys, mutagen, mutagen._vorbis as v
v.VComment.validate = lambda self: True
f = mutagen.File(sys.argv[1])
f.tags.clear()
f.tags.append(('TITLE', 'Ok'))
f.tags.append(('ARTIST', b'Bj\xf6rk'))
f.save()
)";

TEST(RawComments, OggVorbisAndOpusCommentsAreMendedToo) {
    TempDir dir;
    const std::pair<const char*, tl::Container> kinds[] = {{"libvorbis", tl::Container::OggVorbis},
                                                           {"libopus", tl::Container::OggOpus}};
    for (const auto& [codec, container] : kinds) {
        const auto file = dir / (std::string(codec) + ".ogg");
        ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", codec,
                               file.string()})
                      .exit_code,
                  0);
        auto r = run_process({"/usr/bin/python3", "-c", kCraftOgg, file.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto tags = tl::read_file_tags(file.string(), container);
        ASSERT_TRUE(tags) << codec;
        ASSERT_TRUE(find(*tags, "ARTIST")) << codec;
        EXPECT_EQ(find(*tags, "ARTIST")->values, Values{"Bj\uFFFDrk"}) << codec;
        EXPECT_EQ(find(*tags, "TITLE")->values, Values{"Ok"}) << codec;
    }
}

// An ID3v2 tag of the given version written byte by byte in front of an
// MP3 stream: mutagen refuses ill-formed UTF-8 in its frames.
const char* kCraftId3 = R"(
import sys
version = int(sys.argv[3])
def size(n): return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]) if version == 4 else n.to_bytes(4, 'big')
def frame(fid, data): return fid + size(len(data)) + b'\x00\x00' + data
frames = frame(b'TIT2', b'\x03Ok') + frame(b'TPE1', b'\x03Bj\xf6rk') + frame(b'TXXX', b'\x03ARTISTS\x00Good\x00B\xe9ta')
n = len(frames)
tag = b'ID3' + bytes([version, 0, 0]) + bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]) + frames
open(sys.argv[2], 'wb').write(tag + open(sys.argv[1], 'rb').read())
)";

TEST(RawComments, Id3TextFramesInUtf8AreMended) {
    TempDir dir;
    const auto raw = dir / "raw.mp3";
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "libmp3lame",
                           "-id3v2_version", "0", "-write_xing", "0", raw.string()})
                  .exit_code,
              0);
    for (const char* version : {"3", "4"}) {
        const auto file = dir / (std::string("v") + version + ".mp3");
        auto r = run_process({"/usr/bin/python3", "-c", kCraftId3, raw.string(), file.string(), version});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto tags = tl::read_file_tags(file.string(), tl::Container::Mpeg);
        ASSERT_TRUE(tags) << version;
        ASSERT_TRUE(find(*tags, "ARTIST")) << version;
        EXPECT_EQ(find(*tags, "ARTIST")->values, Values{"Bj\uFFFDrk"}) << version;
        ASSERT_TRUE(find(*tags, "ARTISTS")) << version;
        EXPECT_EQ(find(*tags, "ARTISTS")->values, (Values{"Good", "B\uFFFDta"})) << version;
        EXPECT_EQ(find(*tags, "TITLE")->values, Values{"Ok"}) << version;
    }
}

TEST(RawComments, TruncatedBodiesStopAtTheLastWholeComment) {
    // vendor "v", 3 comments declared, the third runs past the end.
    std::vector<std::uint8_t> body = {1, 0, 0, 0, 'v', 3, 0, 0, 0, 3, 0, 0, 0, 'A', '=', '1',
                                      4, 0, 0, 0, 'n', 'o', 'e', 'q', 9, 0, 0, 0, 'B', '='};
    const auto comments = tl::parse_vorbis_comment(body);
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].key, "A");
    EXPECT_EQ(comments[0].value, "1");
    EXPECT_TRUE(tl::parse_vorbis_comment(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}).empty());
}

}  // namespace
