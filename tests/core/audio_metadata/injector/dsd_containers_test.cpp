// DSF and DFF tag writes against mutagen (and ffprobe, which reads DSF tags
// but not the "ID3 " chunk of a DFF), with the containers'
// size fields and chunk layout checked byte by byte: the audio bytes never
// move, and a second, smaller edit lands in the room the first one left.

#include <gtest/gtest.h>

#include "core/audio_metadata/injector/injector.hpp"
#include "support/dsd_files.hpp"
#include "support/log_capture.hpp"
#include "support/pictures.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace inj = tavrelo::core::audio_metadata::injector;
namespace fs = std::filesystem;
using namespace tavrelo::test;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The tests compare the full list of messages captured under these names, so an extra message
// logged there fails them just as a missing one does.
constexpr std::string_view kDsfLog = "tavrelo_lib::core::audio_metadata::injector::dsf_container";
constexpr std::string_view kDffLog = "tavrelo_lib::core::audio_metadata::injector::dff_container";

// Runs one edit that sets both the title and track "2", and turns an InjectError into its text so
// that a test can compare outcomes as strings. Another kind of exception is not caught here and
// fails the test. Since the track is set too, a tag without a TRCK frame gains one, which counts
// when judging whether an edit fits in the old room.
std::string write_error(const fs::path& file, const std::string& title) {
    tavrelo::entity::TagEditPayload p;
    p.title = title;
    p.track_number = "2";
    try {
        // The payload is prepared inside the try, so a refusal at that step comes back as text as
        // well.
        inj::inject_tags(file.string(), inj::prepare_tag_edit(p));
    } catch (const inj::InjectError& e) {
        return e.what();
    }
    return "ok";
}

// Walks from the last byte down, so the byte at the highest offset ends up most significant.
// Nothing is bounds-checked: the caller must know that at + 8 bytes exist.
std::uint64_t le64_at(const Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
// The mirror of le64_at, with the first byte most significant: 00 00 00 00 00 00 01 02 reads as
// 258. It has the same need for eight bytes at `at`.
std::uint64_t be64_at(const Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
    return v;
}
void set_le64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set_be64(Bytes& b, std::size_t at, std::uint64_t v) {
    // The shift starts at 56 for i = 0, so the top byte is stored first. DFF sizes use this order,
    // DSF fields the little-endian one.
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
}
// Compares the half-open range [from, to) at the same offsets in both buffers. A buffer that ends
// before `to` gives false, and that check comes first so the iterators stay in range; callers must
// keep from <= to.
bool same_range(const Bytes& a, const Bytes& b, std::size_t from, std::size_t to) {
    return a.size() >= to && b.size() >= to && std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

// An ID3v2 tag of `version` (3 or 4) holding Latin-1 text frames, then
// `padding` zero bytes.
Bytes id3_tag(int version, const std::vector<std::pair<std::string, std::string>>& frames, std::size_t padding) {
    Bytes body;
    for (const auto& [id, value] : frames) {
        // The text's length plus one for the encoding byte, which belongs to the frame's data.
        const std::size_t size = value.size() + 1;
        body.insert(body.end(), id.begin(), id.end());
        // Version 4 frame sizes are synchsafe: shift / 8 * 7 turns 24, 16, 8, 0 into 21, 14, 7, 0
        // and the mask keeps seven bits. Version 3 takes the plain 32-bit size, cut to a byte by
        // the cast.
        for (int shift : {24, 16, 8, 0})
            body.push_back(static_cast<std::uint8_t>(version == 4 ? (size >> (shift / 8 * 7)) & 0x7F : size >> shift));
        // Two frame flag bytes, then the encoding byte 0 for Latin-1, the one already counted in
        // size.
        body.insert(body.end(), {0, 0, 0});
        body.insert(body.end(), value.begin(), value.end());
    }
    // The padding goes in before the header is built because the tag size counts it.
    body.resize(body.size() + padding, 0);
    Bytes out{'I', 'D', '3', static_cast<std::uint8_t>(version), 0, 0};
    // The header size is synchsafe in both versions and leaves out the ten header bytes. One
    // "TIT2" frame holding "Old" takes 10 + 4 = 14 bytes; with 64 of padding the body is 78,
    // stored as 00 00 00 4E.
    for (int shift : {21, 14, 7, 0}) out.push_back(static_cast<std::uint8_t>((body.size() >> shift) & 0x7F));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct DffChunkSeen {
    std::string id;
    // Counted from the start of the file and already past the chunk's 12-byte header.
    std::size_t data_offset;
    // The size as stored in the chunk, without the pad byte that follows odd data.
    std::uint64_t size;
};

// The chunks of a DFF form, walked on our own; empty unless the form size
// is the file's size minus 12 and the chunks, with their pad bytes, fill the
// form exactly.
std::vector<DffChunkSeen> walk_dff(const Bytes& file) {
    // The length test must come first: it guards the read at offset 4 and keeps size() - 12 from
    // wrapping below zero.
    if (file.size() < 16 || be64_at(file, 4) != file.size() - 12) return {};
    std::vector<DffChunkSeen> out;
    // The first chunk follows "FRM8", the 8-byte form size and the 4-byte form type.
    std::size_t at = 16;
    while (at + 12 <= file.size()) {
        const std::uint64_t size = be64_at(file, at + 4);
        out.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at) + 4), at + 12, size});
        // An odd chunk takes one more byte than its size says: data of 3 bytes advances by 12 + 3
        // + 1 = 16.
        at += 12 + size + size % 2;
    }
    // A chunk that overruns the file, a missing last pad byte or a leftover too short for a header
    // leaves `at` off the end. All of these give an empty list, so callers assert that it is not
    // empty before using back().
    return at == file.size() ? out : std::vector<DffChunkSeen>{};
}

DsdChannels tone() { return sigma_delta_tone({2822400, 2, 0.05, 1000.0, 0.5}); }

TEST(DsdContainers, DsfWithoutTagGetsOneAtTheEndThenWritesItInPlace) {
    TempDir dir;
    const Bytes plain = dsf_bytes(tone(), 2822400);
    // Metadata offset 0, one inside the header, one past the end: no tag.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"zero.dsf", 0}, {"header.dsf", 5}, {"past.dsf", plain.size() + 100}};
    for (const auto& [name, pointer] : cases) {
        const auto file = dir / name;
        Bytes old = plain;
        // Offset 20 of the DSF header holds the metadata pointer; offset 4 holds the header's own
        // size and offset 12 the file's total size.
        set_le64(old, 20, pointer);
        write_bytes(file, old);
        ASSERT_EQ(write_error(file, "Premier"), "ok") << name;
        const Bytes now = file_bytes(file);
        // Starts at 28 because the total size and the pointer inside the header have to change
        // when a tag is added.
        EXPECT_TRUE(same_range(old, now, 28, old.size())) << name;  // fmt and data untouched
        EXPECT_EQ(le64_at(now, 4), 28u) << name;
        // The tag starts where the old file ended, whatever the bad pointer said before.
        EXPECT_EQ(le64_at(now, 20), old.size()) << name;
        EXPECT_EQ(le64_at(now, 12), now.size()) << name;
        // A lower bound: ten bytes of tag header and 1024 more, with the new frames counted in the
        // same difference.
        EXPECT_GE(now.size() - old.size(), 10u + 1024u) << name;  // the room for later edits
        const auto view = mutagen_view(file);
        ASSERT_FALSE(view.contains("error")) << name << " " << boost::json::serialize(view);
        EXPECT_EQ(view.at("version").as_string(), "2.3.0") << name;
        EXPECT_EQ(mutagen_tag(view, "TIT2"), "Premier") << name;
        EXPECT_EQ(mutagen_tag(view, "TRCK"), "2") << name;
        EXPECT_EQ(ffprobe_tags(file)["title"], "Premier") << name;

        // Created after the first write, so the list expected below holds the second write's
        // message alone.
        LogCapture logs;
        const auto inode = inode_of(file);
        ASSERT_EQ(write_error(file, "Second"), "ok") << name;
        const Bytes again = file_bytes(file);
        // An unchanged inode shows that the file was written in place and not replaced by a
        // renamed copy.
        EXPECT_EQ(inode_of(file), inode) << name;
        EXPECT_EQ(again.size(), now.size()) << name;
        // The range includes the header this time: the tag keeps its size, so neither the pointer
        // nor the total may change.
        EXPECT_TRUE(same_range(now, again, 0, old.size())) << name;  // only the tag's bytes change
        EXPECT_EQ(mutagen_tag(mutagen_view(file), "TIT2"), "Second") << name;
        EXPECT_EQ(ffprobe_tags(file)["title"], "Second") << name;
        EXPECT_EQ(logs.messages(kDsfLog), std::vector<std::string>{"🏷  Tags DSF réécrits sur place : " + file.string()});
    }
}

TEST(DsdContainers, DsfKeepsTheOldTagsVersionAndFramesInPlaceOrRewritten) {
    TempDir dir;
    struct Case {
        std::string name;
        Bytes tag;
        // Whether the edit must fit in the old tag's room; it also selects the log message
        // expected.
        bool in_place;
        std::string version;
    };
    // The new title grows from 3 to 36 characters and a TRCK frame is added. With no padding the
    // file has to be rewritten, while 200 spare bytes take the edit in place. The two tags also
    // differ in version, and each must keep its own.
    const Case cases[] = {
        {"tight.dsf", id3_tag(3, {{"TIT2", "Old"}, {"TPE1", "Ancien"}}, 0), false, "2.3.0"},
        {"roomy.dsf", id3_tag(4, {{"TIT2", "Old"}, {"TPE1", "Ancien"}}, 200), true, "2.4.0"},
    };
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        DsfLayout layout;
        layout.id3 = c.tag;
        const Bytes old = dsf_bytes(tone(), 2822400, layout);
        // The tag is the last thing in the file, so this is both its offset and the end of the
        // audio. A rewrite must leave the pointer at this same value.
        const std::size_t meta = old.size() - c.tag.size();
        write_bytes(file, old);
        LogCapture logs;
        const auto inode = inode_of(file);
        ASSERT_EQ(write_error(file, "Un titre bien plus long que l'ancien"), "ok") << c.name;
        const Bytes now = file_bytes(file);
        EXPECT_EQ(inode_of(file) == inode && now.size() == old.size(), c.in_place) << c.name;
        EXPECT_TRUE(same_range(old, now, 28, meta)) << c.name;
        EXPECT_EQ(le64_at(now, 20), meta) << c.name;
        EXPECT_EQ(le64_at(now, 12), now.size()) << c.name;
        const auto view = mutagen_view(file);
        EXPECT_EQ(view.at("version").as_string(), c.version) << c.name;
        EXPECT_EQ(mutagen_tag(view, "TIT2"), "Un titre bien plus long que l'ancien") << c.name;
        // The edit does not name TPE1, so the old artist has to survive both routes.
        EXPECT_EQ(mutagen_tag(view, "TPE1"), "Ancien") << c.name;
        EXPECT_EQ(ffprobe_tags(file)["artist"], "Ancien") << c.name;
        const std::string logged = c.in_place ? "🏷  Tags DSF réécrits sur place : " + file.string()
                                              : "🏷  Tags DSF réécrits : " + file.string() + " (audio " +
                                                    std::to_string(meta) + " octets, tag " +
                                                    std::to_string(now.size() - meta) + " octets)";
        EXPECT_EQ(logs.messages(kDsfLog), std::vector<std::string>{logged}) << c.name;
    }
}

TEST(DsdContainers, DffWithoutTagGetsAChunkAfterItsLastChunk) {
    TempDir dir;
    const Bytes plain = dff_bytes(tone(), 2822400);
    Bytes trailing = plain;
    trailing.insert(trailing.end(), {'x', 'y', 'z'});  // outside the form, and no chunk
    Bytes overlong = plain;
    set_be64(overlong, 4, std::uint64_t{1} << 63);  // a form larger than the file
    const std::pair<std::string, Bytes> cases[] = {{"trailing.dff", trailing}, {"overlong.dff", overlong}};
    for (const auto& [name, old] : cases) {
        const auto file = dir / name;
        // The number of bytes beyond the form: 3 for the trailing case, 0 for the overlong one,
        // whose only change is its size field.
        const std::size_t after = old.size() - plain.size();
        write_bytes(file, old);
        LogCapture logs;
        ASSERT_EQ(write_error(file, "Premier"), "ok") << name;
        const Bytes now = file_bytes(file);
        ASSERT_GE(now.size(), old.size() + 12) << name;
        // Skips the first 16 bytes, as the form size at offset 4 must change to cover the new
        // chunk. For the overlong case it must also come down to the real length, which walk_dff
        // checks.
        EXPECT_TRUE(same_range(old, now, 16, plain.size())) << name;
        // The form's chunks, then the new one; what followed the form still
        // follows it.
        const Bytes form(now.begin(), now.end() - static_cast<std::ptrdiff_t>(after));
        const auto chunks = walk_dff(form);
        ASSERT_FALSE(chunks.empty()) << name;
        EXPECT_EQ(chunks.back().id, "ID3 ") << name;
        EXPECT_EQ(chunks.back().data_offset, plain.size() + 12) << name;
        const std::uint64_t tag_size = chunks.back().size;
        // Growth is exactly one chunk header, the tag and, when the tag is odd, its pad byte.
        EXPECT_EQ(now.size(), old.size() + 12 + tag_size + tag_size % 2) << name;
        // With nothing after the form both ranges are empty and this holds trivially.
        EXPECT_TRUE(std::equal(old.end() - static_cast<std::ptrdiff_t>(after), old.end(), now.end() - static_cast<std::ptrdiff_t>(after))) << name;
        const auto view = mutagen_view(file);
        ASSERT_FALSE(view.contains("error")) << name << " " << boost::json::serialize(view);
        EXPECT_EQ(mutagen_tag(view, "TIT2"), "Premier") << name;
        EXPECT_EQ(mutagen_tag(view, "TRCK"), "2") << name;
        EXPECT_EQ(logs.messages(kDffLog), std::vector<std::string>{"🏷  Tags DFF réécrits : " + file.string() + " (tag " +
                                                                   std::to_string(tag_size) + " octets)"});

        const auto inode = inode_of(file);
        ASSERT_EQ(write_error(file, "Second"), "ok") << name;
        const Bytes again = file_bytes(file);
        EXPECT_EQ(inode_of(file), inode) << name;
        EXPECT_EQ(again.size(), now.size()) << name;
        // Reaches past the chunk's 12-byte header, so the form size and the chunk size are both
        // proved unchanged.
        EXPECT_TRUE(same_range(now, again, 0, plain.size() + 12)) << name;
        EXPECT_EQ(mutagen_tag(mutagen_view(file), "TIT2"), "Second") << name;
    }
}

TEST(DsdContainers, DffOddTagChunkKeepsItsPadInPlaceAndIsRebuiltOtherwise) {
    TempDir dir;
    // 10 + 10 + 6 ("Ancien" and its encoding byte) + 10 + 4 = 41 bytes with
    // no room; 41 + 100 = 141 with room: both odd.
    const Bytes tight = id3_tag(3, {{"TPE1", "Ancien"}, {"TIT2", "Old"}}, 0);
    const Bytes roomy = id3_tag(3, {{"TPE1", "Ancien"}, {"TIT2", "Old"}}, 100);
    // Guards the test's premise: with an even tag there would be no pad byte, and the checks below
    // would look at the wrong bytes.
    ASSERT_EQ(tight.size() % 2, 1u);
    ASSERT_EQ(roomy.size() % 2, 1u);
    const std::tuple<std::string, Bytes, bool> cases[] = {{"tight.dff", tight, false}, {"roomy.dff", roomy, true}};
    for (const auto& [name, tag, in_place] : cases) {
        const auto file = dir / name;
        DffLayout layout;
        layout.id3 = tag;
        Bytes old = dff_bytes(tone(), 2822400, layout);
        old.back() = 0x5A;  // the pad byte, which an in-place write leaves alone
        write_bytes(file, old);
        // Steps back over the pad byte, the tag and the chunk header. For the 41-byte tag that is
        // 1 + 41 + 12 = 54 bytes before the end.
        const std::size_t chunk_at = old.size() - 1 - tag.size() - 12;
        const auto inode = inode_of(file);
        ASSERT_EQ(write_error(file, "Nouveau titre"), "ok") << name;
        const Bytes now = file_bytes(file);
        EXPECT_EQ(inode_of(file) == inode && now.size() == old.size(), in_place) << name;
        // A rewrite may change the chunk's size field, so there the comparison stops before the
        // chunk header instead of after it.
        EXPECT_TRUE(same_range(old, now, 16, in_place ? chunk_at + 12 : chunk_at)) << name;  // sizes kept in place
        if (in_place) {
            EXPECT_EQ(now.back(), 0x5A) << name;
        } else {
            const auto chunks = walk_dff(now);
            ASSERT_FALSE(chunks.empty()) << name;
            EXPECT_EQ(chunks.back().id, "ID3 ") << name;
            EXPECT_EQ(chunks.back().data_offset, chunk_at + 12) << name;
            EXPECT_EQ(now.size() - chunks.back().data_offset, chunks.back().size + chunks.back().size % 2) << name;
            // The rebuilt tag's length is the injector's choice, so a zero pad byte is expected
            // only when that length is odd.
            if (chunks.back().size % 2) {
                EXPECT_EQ(now.back(), 0) << name;
            }
        }
        const auto view = mutagen_view(file);
        EXPECT_EQ(mutagen_tag(view, "TIT2"), "Nouveau titre") << name;
        EXPECT_EQ(mutagen_tag(view, "TPE1"), "Ancien") << name;
    }
}

TEST(DsdContainers, DffOddLastChunkWithoutItsPadByteGetsIt) {
    TempDir dir;
    const Bytes roomy = id3_tag(3, {{"TPE1", "Ancien"}, {"TIT2", "Old"}}, 100);
    ASSERT_EQ(roomy.size() % 2, 1u);
    DffLayout layout;
    layout.id3 = roomy;
    const Bytes padded = dff_bytes(tone(), 2822400, layout);
    // The odd "ID3 " chunk ends the file without its pad byte, the form
    // size counting what is there.
    Bytes unpadded(padded.begin(), padded.end() - 1);
    // Without this the form size would still count the byte just dropped and the file would look
    // truncated instead of unpadded.
    set_be64(unpadded, 4, unpadded.size() - 12);
    // The same, then bytes outside the form: the pad cannot go in place.
    Bytes trailed = unpadded;
    trailed.insert(trailed.end(), {'x', 'y', 'z'});
    // No tag, and an odd last chunk of another kind without its pad byte.
    Bytes odd_other = dff_bytes(tone(), 2822400);
    // A 12-byte header with size 3 and three data bytes: 15 bytes in all, where a padded chunk
    // would take 16.
    odd_other.insert(odd_other.end(), {'C', 'O', 'M', 'T', 0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'});
    set_be64(odd_other, 4, odd_other.size() - 12);
    struct Case {
        std::string name;
        Bytes old;
        // How many bytes follow the form; they must still end the file after the write.
        std::size_t trailer;
        bool in_place;
    };
    const Case cases[] = {{"unpadded.dff", unpadded, 0, true},
                          {"trailed.dff", trailed, 3, false},
                          {"other.dff", odd_other, 0, false}};
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        write_bytes(file, c.old);
        const auto inode = inode_of(file);
        ASSERT_EQ(write_error(file, "Nouveau titre"), "ok") << c.name;
        const Bytes now = file_bytes(file);
        EXPECT_EQ(inode_of(file) == inode, c.in_place) << c.name;
        // Cuts the trailer off, because walk_dff accepts only a buffer that the form fills
        // exactly. A non-empty result then proves that the pad byte is there and that the form
        // size counts it.
        const Bytes form(now.begin(), now.end() - static_cast<std::ptrdiff_t>(c.trailer));
        const auto chunks = walk_dff(form);
        ASSERT_FALSE(chunks.empty()) << c.name;
        EXPECT_EQ(chunks.back().id, "ID3 ") << c.name;
        if (c.in_place) {
            // The tag keeps its 141 bytes, so the one byte gained is the missing pad.
            EXPECT_EQ(now.size(), c.old.size() + 1) << c.name;
            EXPECT_EQ(now.back(), 0) << c.name;
        }
        if (c.name == "other.dff") {
            // The new chunk is last, which puts the old odd one just before it.
            const auto& comt = chunks[chunks.size() - 2];
            EXPECT_EQ(comt.id, "COMT") << c.name;
            // Its data is three bytes long, so offset 3 is the first byte after it.
            EXPECT_EQ(now[comt.data_offset + 3], 0) << c.name;  // its pad byte
        }
        EXPECT_TRUE(std::equal(c.old.end() - static_cast<std::ptrdiff_t>(c.trailer), c.old.end(),
                               now.end() - static_cast<std::ptrdiff_t>(c.trailer)))
            << c.name;
        const auto view = mutagen_view(file);
        ASSERT_FALSE(view.contains("error")) << c.name << " " << boost::json::serialize(view);
        EXPECT_EQ(mutagen_tag(view, "TIT2"), "Nouveau titre") << c.name;
    }
}

TEST(DsdContainers, RefusesBadHeadersAndLeavesTheFile) {
    TempDir dir;
    DsfLayout not_id3;
    // Long enough to hold a tag header, so it is the missing "ID3" mark that gets it refused and
    // not its length.
    not_id3.id3 = Bytes(40, 'Q');
    DsfLayout stub;
    stub.id3 = {'I', 'D', '3', 3, 0};  // shorter than a tag header
    Bytes dff_form = dff_bytes(tone(), 2822400);
    // Offset 12 is the first letter of the form type, right after "FRM8" and the form size.
    dff_form[12] = 'X';
    DffLayout v22;
    v22.id3 = id3_tag(3, {{"TIT2", "Old"}}, 0);
    // Byte 3 of a tag is its major version; the rest stays laid out as version 3, since the
    // version alone must be enough to refuse it.
    v22.id3[3] = 2;
    // Size bytes whose high bit is set are no synchsafe size: masking them
    // would make us trust a length no other reader sees.
    DsfLayout high_bit;
    high_bit.id3 = id3_tag(4, {{"TIT2", "Old"}}, 64);
    // The first of the tag's four size bytes. The true size is 78, or 4E, so the message must
    // quote 80 00 00 4E.
    high_bit.id3[6] = 0x80;
    DffLayout frame_high_bit;
    frame_high_bit.id3 = id3_tag(4, {{"TIT2", "Old"}}, 64);
    // Ten bytes of tag header and four of frame id lead to the frame's own size. "Old" and its
    // encoding byte make 4, hence 80 00 00 04 in the message.
    frame_high_bit.id3[10 + 4] = 0x80;
    // A pointer into the samples, where the audio happens to read "ID3".
    Bytes inside = dsf_bytes(tone(), 2822400);
    // The 28-byte header, the 52-byte fmt chunk and the 12-byte data chunk header come first, then
    // 64 bytes of samples: offset 156.
    const std::uint64_t fake_at = 28 + 52 + 12 + 64;
    const Bytes fake = id3_tag(3, {{"TIT2", "Faux"}}, 0);
    // Overwrites samples without changing the length, so the tag found there is well formed and
    // only its position can give it away.
    std::copy(fake.begin(), fake.end(), inside.begin() + static_cast<std::ptrdiff_t>(fake_at));
    set_le64(inside, 20, fake_at);
    const std::tuple<std::string, Bytes, std::string> cases[] = {
        {"inside.dsf", inside,
         "le pointeur de métadonnées DSF (" + std::to_string(fake_at) + ") tombe dans les échantillons, qui finissent à "
         "la position " + std::to_string(inside.size()) + " ; fichier laissé intact"},
        {"short.dsf", Bytes{'D', 'S', 'D', ' ', 0}, "fichier trop court pour un en-tête DSF"},
        {"meta.dsf", dsf_bytes(tone(), 2822400, not_id3), "le chunk de métadonnées DSF ne contient pas de tag ID3v2"},
        {"stub.dsf", dsf_bytes(tone(), 2822400, stub), "le chunk de métadonnées DSF ne contient pas de tag ID3v2"},
        {"short.dff", Bytes{'F', 'R', 'M', '8', 0}, "fichier trop court pour un en-tête DFF"},
        {"form.dff", dff_form, "formulaire DFF inattendu (« DSD » attendu)"},
        {"v22.dff", dff_bytes(tone(), 2822400, v22), "version ID3v2.2 non prise en charge"},
        {"high.dsf", dsf_bytes(tone(), 2822400, high_bit),
         "l'en-tête ID3v2 porte une taille invalide (80 00 00 4E) : un octet a son bit de poids fort à 1, la taille "
         "n'est pas fiable ; fichier laissé intact"},
        {"frame.dff", dff_bytes(tone(), 2822400, frame_high_bit),
         "le cadre ID3v2 « TIT2 » porte une taille invalide (80 00 00 04) : un octet a son bit de poids fort à 1, la "
         "taille n'est pas fiable ; fichier laissé intact"},
    };
    for (const auto& [name, bytes, detail] : cases) {
        write_bytes(dir / name, bytes);
        // Compares the whole message, so a file refused for another reason than the intended one
        // fails too.
        EXPECT_EQ(write_error(dir / name, "x"), std::string(inj::kMalformedPrefix) + detail) << name;
        EXPECT_EQ(file_bytes(dir / name), bytes) << name;
    }
    // All the cases share one folder, so a single pass at the end shows that no refusal left a
    // temporary file behind.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".tavrelo-tmp"), std::string::npos) << entry.path();
}

TEST(DsdContainers, DffChunkHoldsTheTagAndItsPadByte) {
    const Bytes odd{'I', 'D', '3'};
    // The size field says 3, not 4: the pad byte follows the data but is not counted.
    const Bytes expected{'I', 'D', '3', ' ', 0, 0, 0, 0, 0, 0, 0, 3, 'I', 'D', '3', 0};
    EXPECT_EQ(inj::build_dff_id3_chunk(odd), expected);
    // Two bytes that are no tag at all: the builder wraps what it is given, and even data gets no
    // pad.
    const Bytes even{'a', 'b'};
    EXPECT_EQ(inj::build_dff_id3_chunk(even), (Bytes{'I', 'D', '3', ' ', 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}));
}

}  // namespace
