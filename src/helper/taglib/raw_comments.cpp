/*
 * Reads text comments straight from the bytes of ID3v2 tags and Vorbis comment blocks, and uses
 * them to replace values in a property list. The parsers hand over RawComment entries;
 * mend_ill_formed_comments then looks for keys with an ill-formed or misread entry and takes their
 * values from those entries, leaving the other properties alone. Lengths found in the input are
 * checked against the bytes at hand or a fixed limit before they are used to copy or allocate.
 */
#include "helper/taglib/raw_comments.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>

#include <taglib/id3v2frame.h>

#include "helper/string/unicode.hpp"
#include "helper/bytes/big_endian.hpp"
#include "helper/bytes/id3_text.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::helper::taglib {

namespace {

// A comment block larger than this is not read (pictures live elsewhere).
constexpr std::uint32_t kMaxCommentBlock = 16 * 1024 * 1024;
constexpr std::uint8_t kVorbisCommentBlock = 4;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct FileCloser {
    // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

bool read_exact(std::FILE* f, std::uint8_t* into, std::size_t n) { return std::fread(into, 1, n, f) == n; }

// TagLib's own table from frame ids to property names, which it keeps
// protected.
struct FrameKeys : TagLib::ID3v2::Frame {
    using TagLib::ID3v2::Frame::frameIDToKey;
};

using helper::bytes::be32;

// A NUL ends a part, so a closing one adds no empty part, while an empty part between two is kept:
// "a\0\0b\0" gives "a", "" and "b". An empty text gives no parts.
std::vector<std::string> split_nul(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (auto at = text.find('\0'); at != std::string_view::npos; at = text.find('\0', start)) {
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) parts.emplace_back(text.substr(start));
    return parts;
}

}  // namespace

// Walks the frames of a version 3 or 4 tag at the start of the file and returns only the text
// frames that are ill-formed UTF-8 or UTF-16 without a byte order mark. A missing or short file
// gives an empty list; a frame running past the tag ends the walk and keeps what was found before
// it.
std::vector<RawComment> read_ill_formed_id3_texts(const std::string& path) {
    std::vector<RawComment> out;
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return out;
    std::array<std::uint8_t, 10> head{};
    if (!read_exact(f.get(), head.data(), head.size()) || head[0] != 'I' || head[1] != 'D' || head[2] != '3') return out;
    const std::uint8_t version = head[3];
    if (version != 3 && version != 4) return out;
    // The size leaves out the ten header bytes already read.
    const std::uint32_t size = helper::bytes::read_synchsafe_u32(head.data() + 6);
    if (size > kMaxCommentBlock) return out;
    std::vector<std::uint8_t> tag(size);
    if (!read_exact(f.get(), tag.data(), tag.size())) return out;
    const bool whole_unsync = (head[5] & 0x80) != 0;
    // In version 3 the sizes count bytes after unsynchronisation is undone, so the whole tag is
    // restored before the walk. In version 4 they count the stored bytes, so each frame is
    // restored on its own, after it has been cut out.
    if (whole_unsync && version == 3) tag = helper::bytes::undo_unsynchronisation(tag);
    std::size_t at = 0;
    if (head[5] & 0x40) {  // extended header
        if (tag.size() < 4) return out;
        // The version 4 size includes its own four bytes; the version 3 size does not, hence the 4
        // added.
        const std::uint32_t ext = version == 4 ? helper::bytes::read_synchsafe_u32(tag.data()) : be32(tag.data()) + 4;
        at = ext;
    }
    // A zero byte where a frame id should begin is padding and ends the walk.
    while (at + 10 <= tag.size() && tag[at] != 0) {
        const std::string id(reinterpret_cast<const char*>(tag.data() + at), 4);
        const std::uint32_t frame_size = version == 4 ? helper::bytes::read_synchsafe_u32(tag.data() + at + 4) : be32(tag.data() + at + 4);
        const std::uint8_t format_flags = tag[at + 9];
        at += 10;
        // The loop condition left room for the ten header bytes, so this subtraction cannot wrap.
        if (frame_size > tag.size() - at) break;
        std::span<const std::uint8_t> body(tag.data() + at, frame_size);
        at += frame_size;
        // The two versions keep the compression and encryption flags in different bits.
        const bool compressed_or_encrypted = version == 4 ? (format_flags & 0x0C) != 0 : (format_flags & 0xC0) != 0;
        if (id[0] != 'T' || compressed_or_encrypted) continue;
        std::vector<std::uint8_t> data(body.begin(), body.end());
        if (version == 4 && (whole_unsync || (format_flags & 0x02))) data = helper::bytes::undo_unsynchronisation(data);
        if (version == 4 && (format_flags & 0x01)) {  // data length indicator
            if (data.size() < 4) continue;
            data.erase(data.begin(), data.begin() + 4);
        }
        if (data.empty()) continue;
        std::string decoded;
        bool misread = false;
        // Encoding 1 is UTF-16 that should open with FF FE or FE FF. The decoded text may be valid
        // UTF-8, so the misread flag is what tells mend_ill_formed_comments to use it.
        if (data[0] == 1 && data.size() >= 3 && !(data[1] == 0xFF && data[2] == 0xFE) &&
            !(data[1] == 0xFE && data[2] == 0xFF)) {
            decoded = helper::bytes::decode_id3_text(1, std::span(data).subspan(1));
            misread = true;
        } else if (data[0] == 3) {
            decoded.assign(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
            if (string::is_valid_utf8(decoded)) continue;
        } else {
            continue;  // Latin-1 always reads; UTF-16 with its mark is TagLib's
        }
        std::string_view text = decoded;
        std::string key;
        if (id == "TXXX") {
            auto nul = text.find('\0');
            if (nul == std::string_view::npos) continue;
            // The description before the first NUL becomes the key, so "Mood" is filed under
            // "MOOD"; what follows holds the values.
            key = string::ascii_upper(string::utf8_lossy(text.substr(0, nul)));
            text.remove_prefix(nul + 1);
        } else {
            key = FrameKeys::frameIDToKey(TagLib::ByteVector(id.data(), 4)).to8Bit(true);
        }
        if (key.empty()) continue;
        for (auto& value : split_nul(text)) out.push_back({key, std::move(value), misread});
    }
    return out;
}

VorbisCommentBlock read_vorbis_comment_block(std::span<const std::uint8_t> body) {
    // Stays incomplete until the last announced entry has been read; an early return still carries
    // the vendor and comments gathered so far.
    VorbisCommentBlock out;
    out.complete = false;
    std::uint64_t at = 0;
    auto take_length = [&](std::uint32_t& n) {
        if (at + 4 > body.size()) return false;
        n = le32(body.data() + at);
        at += 4;
        // The position is 64 bits wide, so adding a 32-bit length cannot overflow.
        return at + n <= body.size();
    };
    std::uint32_t n = 0;
    if (!take_length(n)) return out;
    out.vendor.assign(reinterpret_cast<const char*>(body.data() + at), n);
    at += n;
    std::uint32_t count = 0;
    // Read without take_length, which would take the count for a length and demand that many bytes
    // after it.
    if (at + 4 > body.size()) return out;
    count = le32(body.data() + at);
    at += 4;
    // A count far too large does no harm to the running time: each entry uses up at least four
    // bytes, so the loop stops when the body does.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!take_length(n)) return out;
        std::string entry(reinterpret_cast<const char*>(body.data() + at), n);
        at += n;
        const auto eq = entry.find('=');
        // Only the first '=' separates, so a value may contain more of them. An entry without one
        // is passed over and does not make the block incomplete.
        if (eq == std::string::npos) continue;
        out.comments.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
    }
    out.complete = true;
    return out;
}

std::vector<RawComment> parse_vorbis_comment(std::span<const std::uint8_t> body) {
    std::vector<RawComment> out = read_vorbis_comment_block(body).comments;
    std::erase_if(out, [](const RawComment& c) { return c.key.empty(); });
    return out;
}

std::optional<std::vector<std::uint8_t>> read_flac_comment_block(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return std::nullopt;
    return read_flac_comment_block([&f](std::uint64_t at, std::uint8_t* into, std::size_t n) {
        // fseek takes a long, so the range is checked before the cast.
        return at <= static_cast<std::uint64_t>(std::numeric_limits<long>::max()) &&
               std::fseek(f.get(), static_cast<long>(at), SEEK_SET) == 0 && read_exact(f.get(), into, n);
    });
}

// Steps from block header to block header until the comment block turns up. A failed read, a
// missing "fLaC" mark, an oversized comment block or the end of the list gives nothing.
std::optional<std::vector<std::uint8_t>> read_flac_comment_block(const ReadExactAt& read_at) {
    std::array<std::uint8_t, 10> head{};
    std::uint64_t at = 0;
    if (!read_at(at, head.data(), 4)) return std::nullopt;
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        if (!read_at(4, head.data() + 4, 6)) return std::nullopt;
        // Seven bits count in each byte: 00 00 02 01 is 2 * 128 + 1 = 257, so the "fLaC" mark is
        // expected at 267.
        const std::uint64_t size = (std::uint64_t{head[6]} & 0x7F) << 21 | (std::uint64_t{head[7]} & 0x7F) << 14 |
                                   (std::uint64_t{head[8]} & 0x7F) << 7 | (std::uint64_t{head[9]} & 0x7F);
        at = 10 + size;
        if (!read_at(at, head.data(), 4)) return std::nullopt;
    }
    if (head[0] != 'f' || head[1] != 'L' || head[2] != 'a' || head[3] != 'C') return std::nullopt;
    at += 4;
    for (;;) {
        std::array<std::uint8_t, 4> block{};
        if (!read_at(at, block.data(), block.size())) return std::nullopt;
        at += block.size();
        // The top bit marks the last block and the other seven give the type: 0x84 is a comment
        // block that is also the last.
        const bool last = (block[0] & 0x80) != 0;
        const std::uint8_t type = block[0] & 0x7F;
        const std::uint32_t length = std::uint32_t{block[1]} << 16 | std::uint32_t{block[2]} << 8 | block[3];
        if (type == kVorbisCommentBlock) {
            if (length > kMaxCommentBlock) return std::nullopt;
            std::vector<std::uint8_t> body(length);
            if (!read_at(at, body.data(), body.size())) return std::nullopt;
            return body;
        }
        // Tested after the type, so that a comment block in last place is still read.
        if (last) return std::nullopt;
        at += length;
    }
}

// One bad entry is enough for all values of its key to be taken from the raw list, in that list's
// order, replacing the earlier ones instead of adding to them.
void mend_ill_formed_comments(std::vector<Property>& properties, const std::vector<RawComment>& raw) {
    std::vector<std::string> broken_keys;
    for (const auto& c : raw)
        if (c.misread || !string::is_valid_utf8(c.key) || !string::is_valid_utf8(c.value)) {
            // Both passes fold keys the same way, so "artist" and "ARTIST" count as one key and
            // match the upper-case property names.
            auto key = string::ascii_upper(string::utf8_lossy(c.key));
            if (std::find(broken_keys.begin(), broken_keys.end(), key) == broken_keys.end())
                broken_keys.push_back(std::move(key));
        }
    for (const auto& key : broken_keys) {
        std::vector<std::string> values;
        for (const auto& c : raw)
            if (string::ascii_upper(string::utf8_lossy(c.key)) == key) values.push_back(string::utf8_lossy(c.value));
        auto it = std::find_if(properties.begin(), properties.end(), [&](const Property& p) { return p.key == key; });
        if (it != properties.end()) {
            it->values = std::move(values);
            continue;
        }
        // TagLib's property map is ordered by key.
        auto at = std::find_if(properties.begin(), properties.end(), [&](const Property& p) { return key < p.key; });
        properties.insert(at, Property{key, std::move(values)});
    }
}

}  // namespace tavrelo::helper::taglib
