/*
 * Finds the comment block of a FLAC or Ogg file, rewrites it in memory at the same length and
 * answers the changed bytes as patches keyed by file offset. `bounded_comment_patches` picks the
 * FLAC or the Ogg walk from the first bytes; both hand the comment body to
 * `bounded_vorbis_comment`, whose empty answer means there is nothing to patch. `apply_patches`
 * then lays the patches over a buffer of file bytes. Reads use pread, so the descriptor's position
 * does not move.
 */
#include "helper/ffmpeg/comment_bound.hpp"
#include "helper/string/ascii.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>

namespace tavrelo::helper::ffmpeg {

namespace {

// A comment block larger than this is left to FFmpeg as it is.
constexpr std::uint64_t kMaxBoundedBlock = 64ULL << 20;
// Ogg pages looked through for the comment packet.
constexpr int kMaxOggPages = 4096;

std::uint32_t comment_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void put_comment_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool pread_exact(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t n) {
    while (n > 0) {
        ssize_t got = ::pread(fd, into, n, static_cast<off_t>(offset));
        if (got <= 0) return false;
        into += got, offset += static_cast<std::uint64_t>(got), n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Ogg's page checksum: CRC-32, polynomial 0x04C11DB7, no reflection, 0 start.
std::uint32_t ogg_page_crc(std::span<const std::uint8_t> page) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b) r = (r & 0x80000000U) ? (r << 1) ^ 0x04C11DB7U : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (auto byte : page) crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    return crc;
}

std::vector<BytePatch> flac_patches(int fd, std::uint64_t file_size, std::uint64_t at) {
    at += 4;  // "fLaC"
    for (int blocks = 0; blocks < 128 && at + 4 <= file_size; ++blocks) {
        std::uint8_t head[4];
        if (!pread_exact(fd, at, head, 4)) return {};
        // The top bit of the first byte marks the last block and the other seven give the type, 4
        // being the comments. The length is 24 bits, high byte first: 00 10 04 is 4100.
        const std::uint32_t length = std::uint32_t{head[1]} << 16 | std::uint32_t{head[2]} << 8 | head[3];
        if ((head[0] & 0x7F) == 4) {
            // A comment block small enough cannot hold enough comments to matter.
            if (length < kMaxCommentValues * 4 || length > kMaxBoundedBlock || at + 4 + length > file_size) return {};
            std::vector<std::uint8_t> body(length);
            if (!pread_exact(fd, at + 4, body.data(), body.size())) return {};
            auto bounded = bounded_vorbis_comment(body);
            if (bounded.empty()) return {};
            return {BytePatch{at + 4, std::move(bounded)}};
        }
        // Tested after the type, so that a comment block that is also the last block is still
        // handled.
        if (head[0] & 0x80) return {};
        at += 4 + length;
    }
    return {};
}

struct OggPage {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;  // header and payload
    std::size_t header_size = 0;
};

std::vector<BytePatch> ogg_patches(int fd, std::uint64_t file_size) {
    // The pages of the first stream up to the end of its second packet, the
    // comment header, and where each byte of that packet lies in them.
    std::vector<OggPage> pages;
    struct Span {
        std::size_t page, in_page, length;
    };
    std::vector<Span> spans;  // where the packet's bytes lie, in order
    std::size_t packet_size = 0;
    std::uint32_t serial = 0;
    int packet = 0;
    bool done = false;
    std::uint64_t at = 0;
    for (int n = 0; n < kMaxOggPages && !done && at + 27 <= file_size; ++n) {
        std::uint8_t head[27];
        if (!pread_exact(fd, at, head, 27) || std::memcmp(head, "OggS", 4) != 0) return {};
        // The fixed header is 27 bytes; its last byte counts the lacing values that follow, and
        // their sum is the payload's length.
        const std::size_t segments = head[26];
        OggPage page{at, std::vector<std::uint8_t>(27 + segments), 27 + segments};
        if (!pread_exact(fd, at, page.bytes.data(), page.bytes.size())) return {};
        std::size_t payload = 0;
        for (std::size_t i = 0; i < segments; ++i) payload += page.bytes[27 + i];
        if (at + page.header_size + payload > file_size) return {};
        page.bytes.resize(page.header_size + payload);
        if (!pread_exact(fd, at + page.header_size, page.bytes.data() + page.header_size, payload)) return {};
        at += page.bytes.size();
        const std::uint32_t page_serial = comment_le32(head + 14);
        if (pages.empty()) serial = page_serial;
        if (page_serial != serial) continue;
        pages.push_back(std::move(page));
        const auto& p = pages.back();
        std::size_t in_page = p.header_size;
        for (std::size_t i = 0; i < segments && !done; ++i) {
            const std::size_t lace = p.bytes[27 + i];
            if (packet == 1 && lace > 0) {
                // Segments that touch on one page merge into one span; a packet that goes on to a
                // later page starts a new span there.
                if (!spans.empty() && spans.back().page == pages.size() - 1 &&
                    spans.back().in_page + spans.back().length == in_page)
                    spans.back().length += lace;
                else
                    spans.push_back({pages.size() - 1, in_page, lace});
                packet_size += lace;
            }
            in_page += lace;
            // A lacing value below 255 ends a packet: 600 bytes are laced 255, 255, 90 and 510
            // bytes 255, 255, 0. The zero adds no span but must still reach this test.
            if (lace < 255) {
                if (packet == 1) done = true;
                ++packet;
            }
        }
        // Checked after each page, so a comment packet that does not end stops the collecting soon
        // after 64 MiB.
        if (packet_size > kMaxBoundedBlock) return {};
        // Pages before the comment packet are not needed again.
        if (packet == 0 || (packet == 1 && spans.empty())) pages.back().bytes.clear();
    }
    if (!done) return {};

    std::vector<std::uint8_t> packet_data;
    packet_data.reserve(packet_size);
    for (const auto& sp : spans) {
        const auto& bytes = pages[sp.page].bytes;
        packet_data.insert(packet_data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sp.in_page),
                           bytes.begin() + static_cast<std::ptrdiff_t>(sp.in_page + sp.length));
    }
    std::size_t body_start = 0, body_end = packet_data.size();
    auto starts_with = [&](std::string_view magic) {
        return packet_data.size() >= magic.size() && std::memcmp(packet_data.data(), magic.data(), magic.size()) == 0;
    };
    if (starts_with("\x03vorbis")) {
        body_start = 7;
        if (body_end > body_start) --body_end;  // the framing bit
    } else if (starts_with("OpusTags")) {
        body_start = 8;
    } else {
        return {};
    }
    // Each comment takes at least its 4-byte length, so a body under 4000 bytes cannot hold more
    // than 1000 of them and no key can pass its limit.
    if (body_end <= body_start || body_end - body_start < kMaxCommentValues * 4) return {};
    auto bounded = bounded_vorbis_comment(std::span(packet_data).subspan(body_start, body_end - body_start));
    if (bounded.empty()) return {};
    // The rewritten body is as long as the old one, so the spans still map to the same bytes; the
    // magic before it and the framing byte after it stay as they were.
    std::copy(bounded.begin(), bounded.end(), packet_data.begin() + static_cast<std::ptrdiff_t>(body_start));

    std::vector<bool> changed(pages.size(), false);
    std::size_t from = 0;
    for (const auto& sp : spans) {
        auto& bytes = pages[sp.page].bytes;
        auto target = bytes.begin() + static_cast<std::ptrdiff_t>(sp.in_page);
        auto source = packet_data.begin() + static_cast<std::ptrdiff_t>(from);
        if (!std::equal(source, source + static_cast<std::ptrdiff_t>(sp.length), target)) {
            std::copy(source, source + static_cast<std::ptrdiff_t>(sp.length), target);
            changed[sp.page] = true;
        }
        from += sp.length;
    }
    std::vector<BytePatch> patches;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Pages whose bytes were cleared above have no span, so they are never marked and are
        // skipped here.
        if (!changed[i]) continue;
        auto& bytes = pages[i].bytes;
        // The checksum covers the whole page with its own field, bytes 22 to 25, taken as zero, so
        // the old value is cleared first.
        std::fill(bytes.begin() + 22, bytes.begin() + 26, 0);
        put_comment_le32(bytes.data() + 22, ogg_page_crc(bytes));
        patches.push_back({pages[i].offset, std::move(bytes)});
    }
    return patches;
}

}  // namespace

std::vector<std::uint8_t> bounded_vorbis_comment(std::span<const std::uint8_t> body) {
    if (body.size() < 8) return {};
    const std::uint64_t vendor = comment_le32(body.data());
    if (vendor > body.size() - 8) return {};
    std::size_t at = 4 + vendor;
    const std::uint32_t count = comment_le32(body.data() + at);
    at += 4;
    const std::size_t list_start = at;
    std::vector<std::uint8_t> out(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(list_start));
    out.reserve(body.size());
    std::unordered_map<std::string, std::size_t> per_key;
    std::uint32_t kept = 0;
    bool dropped = false;
    std::uint32_t i = 0;
    // `count` is only what the block declares, so the loop also stops when fewer than 4 bytes
    // remain or a length runs past the end. The bytes from there on are copied unchanged after the
    // list.
    for (; i < count && body.size() - at >= 4; ++i) {
        const std::uint32_t n = comment_le32(body.data() + at);
        if (n > body.size() - at - 4) break;
        const auto* text = body.data() + at + 4;
        const auto* eq = static_cast<const std::uint8_t*>(std::memchr(text, '=', n));
        // Keys are counted without regard to case, so "Title=" and "TITLE=" share one limit; a
        // comment without "=" is counted under its whole text.
        const std::string key = string::ascii_upper(
            std::string_view(reinterpret_cast<const char*>(text), eq ? static_cast<std::size_t>(eq - text) : n));
        // The total is tested first, so `per_key` stops growing once 10,000 comments are kept. A
        // key over its own limit loses only its later values; other keys are still kept.
        if (kept < kMaxComments && ++per_key[key] <= kMaxCommentValues) {
            out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                       body.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
            ++kept;
        } else {
            dropped = true;
        }
        at += 4 + n;
    }
    if (!dropped) return {};
    // The dropped comments' bytes (at least 4 each) become one filler
    // comment; whatever followed the list stays where it was.
    const std::size_t filler = at - list_start - (out.size() - list_start);
    const std::size_t filler_at = out.size();
    out.resize(filler_at + filler, 0);
    // The filler's length field counts itself out: 40 dropped bytes become a length of 36 and 36
    // zero bytes.
    put_comment_le32(out.data() + filler_at, static_cast<std::uint32_t>(filler - 4));
    // The count field lies just before the list. With 1500 values of one key, 1000 are kept and
    // the count becomes 1001, the filler included.
    put_comment_le32(out.data() + list_start - 4, kept + 1);
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
    return out;
}

std::vector<BytePatch> bounded_comment_patches(int fd, std::uint64_t file_size) {
    std::uint8_t head[10];
    if (file_size < 10 || !pread_exact(fd, 0, head, sizeof head)) return {};
    if (std::memcmp(head, "OggS", 4) == 0) return ogg_patches(fd, file_size);
    std::uint64_t at = 0;
    if (std::memcmp(head, "ID3", 3) == 0) {
        // The tag's size holds 7 bits per byte and leaves out the 10-byte header: 00 00 02 01 is
        // 257, so the audio starts at 267, or at 277 when the flag tested next announces a footer.
        at = 10 + (std::uint64_t{head[6] & 0x7Fu} << 21 | std::uint64_t{head[7] & 0x7Fu} << 14 |
                   std::uint64_t{head[8] & 0x7Fu} << 7 | (head[9] & 0x7Fu));
        if ((head[5] & 0x10) != 0) at += 10;
        if (at + 4 > file_size || !pread_exact(fd, at, head, 4)) return {};
    }
    if (std::memcmp(head, "fLaC", 4) == 0) return flac_patches(fd, file_size, at);
    return {};
}

// Works on the overlap of the two ranges. A patch of 50 bytes at 100 and a buffer of 100 bytes
// read from 120 overlap from 120 to 150, so 30 bytes go from the patch's index 20 to the buffer's
// start. Ranges that only touch copy nothing.
void apply_patches(const std::vector<BytePatch>& patches, std::uint64_t offset, std::span<std::uint8_t> out) {
    const std::uint64_t end = offset + out.size();
    for (const auto& patch : patches) {
        const std::uint64_t from = std::max(offset, patch.offset);
        const std::uint64_t to = std::min(end, patch.offset + patch.bytes.size());
        if (from >= to) continue;
        std::memcpy(out.data() + (from - offset), patch.bytes.data() + (from - patch.offset), to - from);
    }
}

}  // namespace tavrelo::helper::ffmpeg
