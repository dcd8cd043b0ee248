/*
 * Reads the header facts, tags and cover of DSF and DFF files straight from their bytes, without
 * decoding audio. read_dsd_file_info picks the reader by extension, and then adds the file size,
 * path, folder cover and fallback title that both formats share. DSF has a fixed layout with
 * little-endian numbers; DFF is a big-endian chunk tree, first listed by list_dff_chunks and then
 * searched by name. The helpers share one stream and its position, so a read has to follow a seek
 * or continue exactly where the previous read ended. Failures are thrown as AudioMetadataError.
 */
#include "core/audio_metadata/file_format/dff.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/audio_metadata/audio_format.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "core/audio_metadata/probe_tags.hpp"
#include "core/audio_metadata/tag_format/id3v2.hpp"
#include "core/audio_metadata/text_rules.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/taglib/file_tags.hpp"

namespace tavrelo::core::audio_metadata::file_format {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_metadata::file_format::dff";
namespace fs = std::filesystem;
using entity::FileTagDetails;
using entity::TrackFormatInfo;

// A tag or a DIIN text larger than this is not a tag: refused before any
// allocation, so a forged size cannot exhaust memory.
constexpr std::uint64_t kMaxTagBytes = 256ULL << 20;

std::uint64_t be64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t le64(const unsigned char* p) {
    // Starts at p[7], the most significant byte, so that p[0] ends up lowest.
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Clears the state first, because a short read leaves failbit set and seekg would then fail. A
// position past the end of the file is usually accepted here and only shows as a short read
// afterwards.
void seek_to(std::istream& file, std::uint64_t pos) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(pos));
    if (!file) throw AudioMetadataError::io(fmt::format("cannot seek to byte {}", pos));
}

// Reads exactly n bytes or throws Io.
void read_exact(std::istream& file, void* out, std::size_t n) {
    file.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(file.gcount()) != n) throw AudioMetadataError::io("failed to fill whole buffer");
}

ChunkId id_at(const unsigned char* p) { return {char(p[0]), char(p[1]), char(p[2]), char(p[3])}; }

std::ifstream open_binary(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A stream is not bound to set errno, so a zero falls back to ENOENT rather than giving the
    // text for success.
    if (!file.is_open()) throw AudioMetadataError::io(std::strerror(errno ? errno : ENOENT));
    return file;
}

// Leaves the position at the end of the file: callers have to seek again before they read.
std::uint64_t stream_length(std::istream& file) {
    file.clear();
    file.seekg(0, std::ios::end);
    auto end = file.tellg();
    if (!file || end < 0) throw AudioMetadataError::io("cannot seek to the end of the file");
    return static_cast<std::uint64_t>(end);
}

// The ID3v2 tag at `offset`: its 10-byte header, then only the size that
// header declares (a footer included), cut where the file ends, so that a
// tag is never taken for more than it says. Anything else: the bytes read
// of the header, which the caller does not take for a tag.
std::vector<std::uint8_t> read_id3_tag_at(std::istream& file, std::uint64_t offset) {
    const auto end = stream_length(file);
    if (offset >= end) return {};
    seek_to(file, offset);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(10, end - offset)));
    read_exact(file, bytes.data(), bytes.size());
    if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return bytes;
    std::uint64_t declared = 10;
    // The size is four bytes of 7 bits each, highest first, and does not count the header. Bytes
    // 0, 0, 2, 1 give 2 * 128 + 1 = 257, so declared becomes 267, or 277 with a footer.
    for (int i = 6; i < 10; ++i) declared += std::uint64_t{bytes[i] & 0x7Fu} << (7 * (9 - i));
    if ((bytes[5] & 0x10) != 0) declared += 10;  // footer
    const std::uint64_t n = std::min({declared, end - offset, kMaxTagBytes});
    bytes.resize(static_cast<std::size_t>(n));
    // The first 10 bytes are already in place and the stream stands just after them, so only the
    // rest is read. n is at least 10 here, since both the declared size and the bytes left in the
    // file are.
    read_exact(file, bytes.data() + 10, bytes.size() - 10);
    return bytes;
}

// The length test also rules out a header cut short by the end of the file, which read_id3_tag_at
// returns as it is.
bool starts_as_id3(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3';
}

// The tag through our own ID3v2 reader, whose refusals (a tag declaring
// more than it holds, an unknown version) fail the whole read.
FileTagDetails details_of_id3(const std::vector<std::uint8_t>& bytes) {
    return tag_format::map_id3v2_to_details(tag_format::read_id3v2_tag(bytes));
}

// A name that starts with its only dot, such as ".dsf", has no extension, while "a.DSF" gives
// "dsf". A name ending in a dot gives an empty extension, which matches neither format.
std::optional<std::string> lower_extension_of(const fs::path& path) {
    auto name = path.filename().string();
    if (name == ".." || name == ".") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    auto ext = name.substr(dot + 1);
    if (!helper::string::is_valid_utf8(ext)) return std::nullopt;
    for (auto& c : ext) c = text::ascii_lower_char(c);
    return ext;
}

// Opens the file on its own, so the reader that follows starts again from byte 0. The array of 5
// is four characters and the terminator, which is not compared.
void check_dsd_magic(const std::string& path, const char (&magic)[5], std::string_view name) {
    auto file = open_binary(path);
    unsigned char head[4];
    read_exact(file, head, 4);
    if (std::memcmp(head, magic, 4) != 0)
        throw AudioMetadataError::invalid_header(fmt::format("Expected {} magic {}, got {}", name,
                                                             byte_list(magic, 4),
                                                             byte_list(reinterpret_cast<char*>(head), 4)));
}

void read_dsf(const std::string& path, TrackFormatInfo& info) {
    auto file = open_binary(path);
    unsigned char header[28];
    read_exact(file, header, sizeof header);
    if (std::memcmp(header, "DSD ", 4) != 0)
        throw AudioMetadataError::invalid_header(
            "Expected DSD magic 'DSD ', got " + byte_list(reinterpret_cast<char*>(header), 4));
    if (auto size = le64(header + 4); size != 28)
        throw AudioMetadataError::invalid_header(fmt::format("Expected DSD chunk size 28, got {}", size));
    std::uint64_t metadata_offset = le64(header + 20);
    // Relies on the stream standing at byte 28, right after the header just read.
    auto fmt_chunk = read_dsf_fmt_chunk(file);

    // A header may claim more samples than follow it (a file cut short, a
    // writer that never came back to the count): the duration is what the
    // data chunk holds, at most what the file holds of it.
    const std::uint64_t data_start = 28 + 52 + 12;
    // Moves the stream to the end, hence the seek back to byte 80 before the data chunk's header
    // is read.
    const std::uint64_t length = stream_length(file);
    std::uint64_t data_bytes = length > data_start ? length - data_start : 0;
    seek_to(file, 28 + 52);
    unsigned char data_head[12];
    file.read(reinterpret_cast<char*>(data_head), sizeof data_head);
    // The size in a DSF data chunk includes its own 12-byte header, unlike a DFF chunk size. The
    // test for at least 12 keeps the subtraction from wrapping. A missing or damaged header leaves
    // data_bytes at what the file holds past byte 92.
    if (file.gcount() == sizeof data_head && std::memcmp(data_head, "data", 4) == 0 && le64(data_head + 4) >= 12)
        data_bytes = std::min(data_bytes, le64(data_head + 4) - 12);
    std::uint64_t samples = fmt_chunk.sample_count;
    // One byte holds 8 one-bit samples of one channel: 1000 data bytes in stereo are 500 per
    // channel, thus at most 4000 samples. Without channels the claimed count stands, as there is
    // nothing to divide by.
    if (fmt_chunk.channel_count > 0) samples = std::min(samples, data_bytes / fmt_chunk.channel_count * 8);
    info.duration = fmt_chunk.sampling_frequency == 0
                        ? 0.0F
                        : static_cast<float>(static_cast<double>(samples) /
                                             static_cast<double>(fmt_chunk.sampling_frequency));
    info.bitrate = static_cast<std::uint32_t>(std::uint64_t{fmt_chunk.sampling_frequency} * fmt_chunk.channel_count *
                                              fmt_chunk.bits_per_sample / 1000);
    info.channels = fmt_chunk.channel_count;
    info.sample_rate = fmt_chunk.sampling_frequency;
    info.bits_per_sample = fmt_chunk.bits_per_sample;
    info.audio_format = AudioFormat::DSF;

    // An offset of zero means the file has no tag; the stream facts are already filled in by then.
    if (metadata_offset == 0) return;
    auto bytes = read_id3_tag_at(file, metadata_offset);
    if (starts_as_id3(bytes)) info.tags = details_of_id3(bytes);
}

void read_edited_master(std::istream& file, const DffChunk& diin, FileTagDetails& tags) {
    for (const auto& sub : list_dff_chunks(file, diin.data_offset, diin.data_offset + diin.data_size)) {
        std::optional<std::string>* field = nullptr;
        if (is_chunk(sub.chunk_id, "DITI")) field = &tags.title;
        else if (is_chunk(sub.chunk_id, "DIAR")) field = &tags.artist;
        else if (is_chunk(sub.chunk_id, "DICP")) field = &tags.copyright;
        if (!field || sub.data_size < 4) continue;
        try {
            seek_to(file, sub.data_offset);
            unsigned char count_bytes[4];
            read_exact(file, count_bytes, 4);
            std::uint64_t count = be32(count_bytes);
            // count is 64 bits wide, so adding 4 cannot wrap even for the largest 32-bit length.
            // Bytes after the text, such as padding, are ignored.
            if (count + 4 > sub.data_size) continue;
            std::string text(count, '\0');
            read_exact(file, text.data(), count);
            text = helper::string::utf8_lossy(text);
            if (!text.empty()) *field = std::move(text);
        } catch (const AudioMetadataError&) {
            // An unreadable text skips that text only.
        }
    }
}

void merge_id3_chunk(std::istream& file, const DffChunk& chunk, FileTagDetails& tags) {
    // A size the file cannot hold fails as a short read, before allocating it.
    if (chunk.data_size > kMaxTagBytes || chunk.data_size > stream_length(file))
        throw AudioMetadataError::io("failed to fill whole buffer");
    seek_to(file, chunk.data_offset);
    std::vector<std::uint8_t> bytes(chunk.data_size);
    read_exact(file, bytes.data(), bytes.size());
    if (!starts_as_id3(bytes)) return;
    // Every field of the tag counts, as for the other containers; the
    // edited-master texts only fill what the tag leaves out.
    auto merged = details_of_id3(bytes);
    auto fill = [](auto& into, auto& from) {
        if (!into && from) into = std::move(from);
    };
    fill(merged.title, tags.title);
    fill(merged.artist, tags.artist);
    fill(merged.copyright, tags.copyright);
    if (merged.attached_images.empty()) merged.attached_images = std::move(tags.attached_images);
    tags = std::move(merged);
}

void read_dff(const std::string& path, TrackFormatInfo& info) {
    auto file = open_binary(path);
    auto chunks = read_dff_sound_form(file);
    const auto* prop = find_dff_chunk(chunks, "PROP");
    // PROP comes first because the audio chunk means nothing without its channel count and rate,
    // and because its compression decides whether the file can be read.
    if (!prop) throw AudioMetadataError::invalid_header("DFF: missing PROP chunk");
    auto props = read_dff_prop(file, prop->data_offset, prop->data_size);
    if (!is_chunk(props.compression, "DSD "))
        throw AudioMetadataError::invalid_tags("DFF compression " + chunk_id_text(props.compression) +
                                               " not supported (only raw DSD)");
    const auto* audio = find_dff_chunk(chunks, "DSD ");
    if (!audio) {
        // Tells a file whose sound is compressed from one that has no sound chunk, so that the
        // message names the real cause.
        if (find_dff_chunk(chunks, "DST ")) throw AudioMetadataError::invalid_tags("DFF: DST-compressed audio not supported");
        throw AudioMetadataError::invalid_header("DFF: missing DSD audio chunk");
    }
    // A chunk cut short by the end of the file holds only what is there.
    const std::uint64_t length = stream_length(file);
    // Zero when the chunk would start at or past the end of the file, where the subtraction would
    // wrap.
    const std::uint64_t held = audio->data_offset < length ? length - audio->data_offset : 0;
    std::uint64_t bytes_per_channel = std::min(audio->data_size, held) / props.channel_count;
    info.bitrate = static_cast<std::uint32_t>(std::uint64_t{props.channel_count} * props.sample_rate / 1000);
    // Eight samples per byte: in stereo at 2822400 Hz, 705600 bytes are 352800 per channel, or
    // 2822400 samples, thus 1 second. The bitrate above is 5644. read_dff_prop has refused a zero
    // rate or channel count, so neither division meets one.
    info.duration = static_cast<float>(static_cast<double>(bytes_per_channel) * 8.0 / props.sample_rate);
    info.channels = props.channel_count;
    info.sample_rate = props.sample_rate;
    info.bits_per_sample = 1;
    info.audio_format = AudioFormat::DFF;

    // DIIN has to be read before ID3: merge_id3_chunk gives the tag priority over what is already
    // in tags, whereas read_edited_master overwrites.
    if (const auto* diin = find_dff_chunk(chunks, "DIIN")) read_edited_master(file, *diin, info.tags);
    if (const auto* id3 = find_dff_chunk(chunks, "ID3 ")) merge_id3_chunk(file, *id3, info.tags);
}

// True for no text, an empty one or one made of whitespace only, so that a title of spaces also
// gets the file name.
bool blank(const std::optional<std::string>& text) {
    if (!text) return true;
    for (char c : *text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// Decimal values, so unprintable bytes stay legible in an error: "DSD " becomes [68, 83, 68, 32].
// The cast keeps bytes above 127 from showing as negative.
std::string byte_list(const char* bytes, std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return out + "]";
}

std::string chunk_id_text(const ChunkId& id) { return helper::string::utf8_lossy({id.data(), id.size()}); }

// Walks sibling chunks from start up to end, each an id of 4 bytes, a big-endian size of 8 and the
// data. Offsets in the result point at the data, past the header, and nothing is read of the data
// itself. Nested chunks need another call over the parent's range, as for PROP and DIIN.
std::vector<DffChunk> list_dff_chunks(std::istream& file, std::uint64_t start, std::uint64_t end,
                                      bool keep_overflowing) {
    std::vector<DffChunk> chunks;
    std::uint64_t pos = start;
    // The pad byte can carry pos one past end, so pos is compared before the unsigned subtraction.
    while (pos <= end && end - pos >= 12) {
        seek_to(file, pos);
        unsigned char head[12];
        file.read(reinterpret_cast<char*>(head), sizeof head);
        // end comes from a declared size and may lie beyond the file; the list then stops quietly
        // with the chunks found so far.
        if (file.gcount() != sizeof head) break;
        ChunkId id = id_at(head);
        std::uint64_t size = be64(head + 4);
        // The loop condition leaves at least 12 bytes, so this side cannot wrap, whereas adding
        // pos to a huge size could.
        if (size > end - pos - 12) {
            LOG_WARN(kTarget, "DFF: chunk {} at {} declares size {} that overflows form end {}", chunk_id_text(id), pos,
                     size, end);
            // The kept entry is cut at end: a chunk at 100 that declares 5000 bytes in a form
            // ending at 1000 is listed with offset 112 and size 888. The walk stops either way, as
            // the next chunk's position is unknown.
            if (keep_overflowing) chunks.push_back({pos + 12, end - pos - 12, id});
            break;
        }
        chunks.push_back({pos + 12, size, id});
        // Data of odd length is followed by one pad byte that its size leaves out: size 5 moves
        // pos by 18.
        pos += 12 + size + (size & 1);
    }
    return chunks;
}

namespace {

std::vector<DffChunk> read_form(std::istream& file, bool keep_overflowing) {
    seek_to(file, 0);
    unsigned char head[16];
    read_exact(file, head, sizeof head);
    if (std::memcmp(head, "FRM8", 4) != 0)
        throw AudioMetadataError::invalid_header("Expected FRM8 magic, got " +
                                                 byte_list(reinterpret_cast<char*>(head), 4));
    if (std::memcmp(head + 12, "DSD ", 4) != 0)
        throw AudioMetadataError::invalid_header("Expected FORM type 'DSD ', got " +
                                                 byte_list(reinterpret_cast<char*>(head + 12), 4));
    std::uint64_t form_size = be64(head + 4);
    // The form size counts from byte 12, after the id and the size itself, so 100 gives an end of
    // 112. A size too large for the sum is held at the maximum instead of wrapping to a small end.
    std::uint64_t end = form_size > UINT64_MAX - 12 ? UINT64_MAX : form_size + 12;
    // Chunks start at 16, after the form type. That type is also spelled "DSD ", so starting
    // earlier would confuse it with the audio chunk.
    return list_dff_chunks(file, 16, end, keep_overflowing);
}

}  // namespace

std::vector<DffChunk> read_dff_form(std::istream& file) { return read_form(file, false); }

// Lists the form strictly first, and accepts a chunk that overflows it only when no sound chunk
// was found, as when the audio itself declares too much. An overflowing chunk after the sound is
// therefore still dropped. The second list may lack sound too, which is left to the caller to
// check.
std::vector<DffChunk> read_dff_sound_form(std::istream& file) {
    auto chunks = read_form(file, false);
    if (find_dff_chunk(chunks, "DSD ") || find_dff_chunk(chunks, "DST ")) return chunks;
    file.clear();
    return read_form(file, true);
}

DffProperties read_dff_prop(std::istream& file, std::uint64_t offset, std::uint64_t size) {
    if (size < 4) throw AudioMetadataError::invalid_header("DFF: PROP chunk too small");
    seek_to(file, offset);
    unsigned char type[4];
    read_exact(file, type, 4);
    if (std::memcmp(type, "SND ", 4) != 0)
        throw AudioMetadataError::invalid_header("Expected PROP type 'SND ', got " +
                                                 byte_list(reinterpret_cast<char*>(type), 4));
    DffProperties props;
    // Sub-chunks may come in any order, and a repeated one replaces the earlier value. The first 4
    // bytes hold the type, so the list starts after them.
    for (const auto& sub : list_dff_chunks(file, offset + 4, offset + size)) {
        unsigned char data[4];
        if (is_chunk(sub.chunk_id, "FS  ")) {
            seek_to(file, sub.data_offset);
            read_exact(file, data, 4);
            props.sample_rate = be32(data);
        } else if (is_chunk(sub.chunk_id, "CHNL")) {
            seek_to(file, sub.data_offset);
            read_exact(file, data, 2);
            props.channel_count = data[1];
        } else if (is_chunk(sub.chunk_id, "CMPR")) {
            seek_to(file, sub.data_offset);
            read_exact(file, data, 4);
            props.compression = id_at(data);
        }
    }
    // Also guards read_dff, which divides by both values.
    if (props.sample_rate == 0 || props.channel_count == 0)
        throw AudioMetadataError::invalid_header("DFF: PROP missing sample_rate or channel_count");
    return props;
}

// Returns the first match, or null. The pointer goes into the vector, so it is valid only while
// that vector lives unchanged. Names are padded with spaces to four characters, as in "FS  ".
const DffChunk* find_dff_chunk(const std::vector<DffChunk>& chunks, const char (&name)[5]) {
    for (const auto& chunk : chunks)
        if (is_chunk(chunk.chunk_id, name)) return &chunk;
    return nullptr;
}

// Reads 52 bytes from the current position, which has to be the start of the fmt chunk. Its values
// are passed on unchecked beyond id, size and format, so the caller has to handle a zero rate or
// channel count, as read_dsf does.
DsfFmtChunk read_dsf_fmt_chunk(std::istream& file) {
    unsigned char b[52];
    read_exact(file, b, sizeof b);
    if (std::memcmp(b, "fmt ", 4) != 0)
        throw AudioMetadataError::invalid_header("Expected fmt magic 'fmt ', got " +
                                                 byte_list(reinterpret_cast<char*>(b), 4));
    if (auto size = le64(b + 4); size != 52)
        throw AudioMetadataError::invalid_header(fmt::format("Expected fmt chunk size 52, got {}", size));
    if (auto id = le32(b + 16); id != 0)
        throw AudioMetadataError::invalid_header(
            fmt::format("Unsupported DSF format ID {} (only raw DSD = 0 is handled)", id));
    DsfFmtChunk out;
    out.channel_type = le32(b + 20);
    out.channel_count = le32(b + 24);
    out.sampling_frequency = le32(b + 28);
    out.bits_per_sample = le32(b + 32);
    out.sample_count = le64(b + 36);
    out.block_size = le32(b + 44);
    return out;
}

entity::TrackFormatInfo read_dsd_file_info(const std::string& path, bool title_from_name) {
    fs::path fs_path(path);
    auto ext = lower_extension_of(fs_path);
    TrackFormatInfo info;
    // An absent extension compares unequal to both names and ends in the unsupported error.
    if (ext == "dsf") {
        check_dsd_magic(path, "DSD ", "DSF");
        read_dsf(path, info);
    } else if (ext == "dff") {
        check_dsd_magic(path, "FRM8", "DFF");
        read_dff(path, info);
    } else {
        throw AudioMetadataError::unsupported("Unknown");
    }

    std::error_code ec;
    auto size = fs::file_size(fs_path, ec);
    if (ec) throw AudioMetadataError::io(ec.message());
    info.file_size = size;
    // This copy may have bytes replaced when the path is not UTF-8, so the file itself is always
    // opened through the original path.
    info.path = helper::string::utf8_lossy(path);

    // An embedded picture wins over the folder's. A bare file name has no parent path, so no
    // folder is searched for it.
    if (info.tags.attached_images.empty() && fs_path.has_parent_path())
        if (auto cover = find_folder_cover(fs_path.parent_path().string())) try {
                info.tags.attached_images.push_back(load_folder_cover(*cover, true));
            } catch (const std::system_error&) {
                // An unreadable cover leaves the file without a picture.
            }

    // Comes after the tags are read, since it only replaces a missing or blank title: "01
    // Intro.dsf" gives "01 Intro". A name that is not valid UTF-8 leaves the title as it was.
    if (title_from_name && blank(info.tags.title)) {
        auto name = fs_path.filename().string();
        auto dot = name.rfind('.');
        auto stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
        if (helper::string::is_valid_utf8(stem)) info.tags.title = stem;
    }
    return info;
}

}  // namespace tavrelo::core::audio_metadata::file_format
