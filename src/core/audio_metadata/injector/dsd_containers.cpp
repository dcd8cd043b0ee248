// DSF and DFF carry an ID3v2 tag inside their container: DSF in the
// metadata chunk that ends the file (its header points to it), DFF in an
// "ID3 " chunk of the FRM8 form. The tag is written over the old one when
// the new one fits its exact size; otherwise the file is rewritten with its
// size fields brought up to date, the audio streamed from the old file and
// never held in memory.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/audio_metadata/file_format/dff.hpp"
#include "core/audio_metadata/injector/id3v2_writer.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "helper/log/log.hpp"
#include "platform/files/file_replace.hpp"

namespace tavrelo::core::audio_metadata::injector {

namespace dsd_tag_writing {

constexpr std::string_view kDsfTarget = "tavrelo_lib::core::audio_metadata::injector::dsf_container";
constexpr std::string_view kDffTarget = "tavrelo_lib::core::audio_metadata::injector::dff_container";

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kDsfHeaderSize = 28;
constexpr std::size_t kDffHeaderSize = 16;
constexpr std::uint64_t kDffChunkHeaderSize = 12;

std::uint64_t read_le64(const std::uint8_t* b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}
void store_le64(std::uint8_t* b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t read_be64(const std::uint8_t* b) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}
void append_be64(Bytes& out, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
bool starts_with(const Bytes& bytes, std::string_view text) {
    return bytes.size() >= text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// A tag region larger than any ID3v2 tag can be is refused before it is
// read, so a size field cannot make us allocate what the file does not hold.
void check_tag_region(std::uint64_t size, const std::string& what) {
    if (size > kLargestId3Tag + 10)
        throw InjectError::malformed(what + " de " + std::to_string(size) + " octets : trop grand pour un tag ID3v2");
}

// One piece of the new DFF form: bytes copied from the old file, the place
// of the new "ID3 " chunk, or the zero pad byte an odd last chunk lacked.
struct DffSegment {
    enum class Kind { copy, tag_slot, pad } kind = Kind::copy;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Where the chunk ends with its pad byte, and whether that pad byte lies
// past `form_end` (an odd chunk that ends the form without it).
std::uint64_t padded_end(const file_format::DffChunk& chunk) {
    return chunk.data_offset + chunk.data_size + (chunk.data_size % 2);
}
bool lacks_pad(const file_format::DffChunk& chunk, std::uint64_t form_end) { return padded_end(chunk) > form_end; }

}  // namespace dsd_tag_writing

std::vector<std::uint8_t> build_dff_id3_chunk(std::span<const std::uint8_t> tag) {
    dsd_tag_writing::Bytes out{'I', 'D', '3', ' '};
    dsd_tag_writing::append_be64(out, tag.size());
    out.insert(out.end(), tag.begin(), tag.end());
    if (tag.size() % 2 == 1) out.push_back(0);
    return out;
}

void write_dsf_tags(const std::string& path, const PreparedTagEdit& edit) {
    using namespace dsd_tag_writing;
    using platform::files::FileError;
    try {
        platform::files::ReadOnlyFile source(path);
        Bytes header = source.read_at(0, kDsfHeaderSize);
        if (header.size() < kDsfHeaderSize) throw InjectError::malformed("fichier trop court pour un en-tête DSF");
        if (!starts_with(header, "DSD ")) throw InjectError::malformed("signature DSF absente (« DSD » attendu)");
        const std::uint64_t length = source.size();
        const std::uint64_t pointer = read_le64(header.data() + 20);
        // 0 (no metadata), a pointer into the header or past the end: the
        // new tag goes after the last byte.
        const std::uint64_t meta = pointer >= kDsfHeaderSize && pointer <= length ? pointer : length;
        // A tag pointer that lies inside the sample data would make us
        // write the new tag over the audio: the data chunk, where the file
        // shows one, must end before it.
        if (meta < length) {
            const std::uint64_t fmt_size = read_le64(source.read_at(kDsfHeaderSize + 4, 8).data());
            for (const std::uint64_t data_at : {kDsfHeaderSize + fmt_size, std::uint64_t{kDsfHeaderSize + 52}}) {
                if (data_at < kDsfHeaderSize || data_at > length || length - data_at < 12) continue;
                const Bytes data_head = source.read_at(data_at, 12);
                if (!starts_with(data_head, "data")) continue;
                const std::uint64_t data_size = read_le64(data_head.data() + 4);
                if (data_size > length - data_at || meta < data_at + data_size)
                    throw InjectError::malformed("le pointeur de métadonnées DSF (" + std::to_string(meta) +
                                                 ") tombe dans les échantillons, qui finissent à la position " +
                                                 std::to_string(data_at + data_size) + " ; fichier laissé intact");
                break;
            }
        }
        Bytes existing;
        if (meta < length) {
            if (!starts_with(source.read_at(meta, 10), "ID3") || length - meta < 10)
                throw InjectError::malformed("le chunk de métadonnées DSF ne contient pas de tag ID3v2");
            check_tag_region(length - meta, "chunk de métadonnées DSF");
            existing = source.read_at(meta, static_cast<std::size_t>(length - meta));
            if (existing.size() < length - meta) throw InjectError::io(std::strerror(EIO));
            if (edit.capture) return capture_id3v2_fields(existing, *edit.capture);
            if (auto fitted = fit_id3v2_tag(existing, edit, existing.size())) {
                write_bytes_at(path, {{meta, *fitted}}, source.identity());
                LOG_INFO(kDsfTarget, "🏷  Tags DSF réécrits sur place : {}", path);
                return;
            }
        }
        if (edit.capture) return capture_id3v2_fields(existing, *edit.capture);
        const Bytes tag = build_id3v2_tag(existing, edit);
        store_le64(header.data() + 12, meta + tag.size());
        store_le64(header.data() + 20, meta);
        platform::files::write_atomically(
            path,
            [&](int fd) {
                platform::files::write_all(fd, header);
                platform::files::copy_range(source.fd(), kDsfHeaderSize, meta - kDsfHeaderSize, fd);
                platform::files::write_all(fd, tag);
            },
            &source.identity());
        LOG_INFO(kDsfTarget, "🏷  Tags DSF réécrits : {} (audio {} octets, tag {} octets)", path, meta, tag.size());
    } catch (const FileError& e) {
        throw InjectError::io(e.what());
    }
}

void write_dff_tags(const std::string& path, const PreparedTagEdit& edit) {
    using namespace dsd_tag_writing;
    using platform::files::FileError;
    try {
        platform::files::ReadOnlyFile source(path);
        const Bytes head = source.read_at(0, kDffHeaderSize);
        if (head.size() < kDffHeaderSize) throw InjectError::malformed("fichier trop court pour un en-tête DFF");
        if (!starts_with(head, "FRM8")) throw InjectError::malformed("signature DFF absente (« FRM8 » attendu)");
        if (!std::equal(head.begin() + 12, head.end(), "DSD "))
            throw InjectError::malformed("formulaire DFF inattendu (« DSD » attendu)");
        const std::uint64_t length = source.size();
        const std::uint64_t declared = read_be64(head.data() + 4);
        // A form that claims more than the file holds ends with the file.
        const std::uint64_t form_end = declared > length ? length : std::min(length, declared + 12);

        std::ifstream stream(path, std::ios::binary);
        if (!stream) throw InjectError::io(std::strerror(errno));
        std::vector<file_format::DffChunk> chunks;
        try {
            chunks = file_format::list_dff_chunks(stream, kDffHeaderSize, form_end);
        } catch (const AudioMetadataError& e) {
            throw InjectError::io(e.detail());
        }
        // A chunk that runs past the end of the file is a file cut short:
        // rewriting it would hide the loss behind a valid-looking form.
        {
            const std::uint64_t walked = chunks.empty() ? kDffHeaderSize : padded_end(chunks.back());
            if (walked < form_end && form_end - walked >= kDffChunkHeaderSize) {
                const Bytes next = source.read_at(walked, kDffChunkHeaderSize);
                const std::uint64_t size = next.size() == kDffChunkHeaderSize ? read_be64(next.data() + 4) : 0;
                if (size > length - walked - kDffChunkHeaderSize)
                    throw InjectError::malformed("fichier DFF tronqué : le chunk à la position " + std::to_string(walked) +
                                                 " annonce " + std::to_string(size) + " octets, le fichier n'en contient que " +
                                                 std::to_string(length - walked - kDffChunkHeaderSize));
            }
        }
        // The new form, in file order; every "ID3 " chunk becomes a slot for
        // the new one, and the edit applies to the tag of the last.
        std::vector<DffSegment> segments;
        std::uint64_t copy_from = kDffHeaderSize;
        Bytes existing;
        const file_format::DffChunk* tag_chunk = nullptr;
        for (const auto& chunk : chunks) {
            if (!file_format::is_chunk(chunk.chunk_id, "ID3 ")) continue;
            const std::uint64_t start = chunk.data_offset - kDffChunkHeaderSize;
            if (start > copy_from) segments.push_back({DffSegment::Kind::copy, copy_from, start - copy_from});
            check_tag_region(chunk.data_size, "chunk « ID3 » DFF");
            existing = source.read_at(chunk.data_offset, static_cast<std::size_t>(chunk.data_size));
            if (existing.size() < chunk.data_size) throw InjectError::io(std::strerror(EIO));
            tag_chunk = &chunk;
            segments.push_back({DffSegment::Kind::tag_slot, 0, 0});
            // A last chunk without its pad byte ends at the form's end: what
            // follows the form is not eaten.
            copy_from = std::min(form_end, padded_end(chunk));
        }
        // A chunk cut short stays inside the form; bytes after the form stay
        // after it, outside the form size.
        if (form_end > copy_from) segments.push_back({DffSegment::Kind::copy, copy_from, form_end - copy_from});
        const std::uint64_t trailer_from = std::max(copy_from, form_end);
        if (edit.capture) return capture_id3v2_fields(existing, *edit.capture);
        if (tag_chunk) {
            const bool missing_pad = lacks_pad(*tag_chunk, form_end);
            // The missing pad byte can be added in place only where the
            // chunk ends the file; before other bytes it takes a rewrite.
            const bool pad_in_place = !missing_pad || padded_end(*tag_chunk) == length + 1;
            if (auto fitted = pad_in_place ? fit_id3v2_tag(existing, edit, existing.size()) : std::nullopt) {
                // The pad byte first, then the form size that counts it: a
                // reader never sees a form longer than the file.
                const std::uint8_t zero = 0;
                Bytes size;
                append_be64(size, declared + 1);
                const bool grow_form = missing_pad && declared + 12 == length;
                const platform::files::PlacedBytes pad{length, missing_pad ? std::span(&zero, 1) : std::span<const std::uint8_t>()};
                const platform::files::PlacedBytes form{4, grow_form ? std::span<const std::uint8_t>(size) : std::span<const std::uint8_t>()};
                write_bytes_at(path, {pad, form, {tag_chunk->data_offset, *fitted}}, source.identity());
                LOG_INFO(kDffTarget, "🏷  Tags DFF réécrits sur place : {}", path);
                return;
            }
        }
        const Bytes tag = build_id3v2_tag(existing, edit);
        const Bytes chunk = build_dff_id3_chunk(tag);
        if (!tag_chunk) {
            // The new chunk follows the last whole chunk, where a reader
            // walking the form finds it: not after a chunk cut short, nor
            // after bytes that are not chunks; an odd last chunk gets the pad
            // byte it lacked first.
            std::uint64_t after_chunks = kDffHeaderSize;
            bool pad_first = false;
            if (!chunks.empty()) {
                const auto& last = chunks.back();
                after_chunks = std::min(form_end, padded_end(last));
                pad_first = lacks_pad(last, form_end);
            }
            segments.clear();
            if (after_chunks > kDffHeaderSize)
                segments.push_back({DffSegment::Kind::copy, kDffHeaderSize, after_chunks - kDffHeaderSize});
            if (pad_first) segments.push_back({DffSegment::Kind::pad, 0, 1});
            segments.push_back({DffSegment::Kind::tag_slot, 0, 0});
            if (form_end > after_chunks)
                segments.push_back({DffSegment::Kind::copy, after_chunks, form_end - after_chunks});
        }
        std::uint64_t form_size = 4;
        for (const auto& s : segments) form_size += s.kind == DffSegment::Kind::tag_slot ? chunk.size() : s.length;
        Bytes form{'F', 'R', 'M', '8'};
        append_be64(form, form_size);
        form.insert(form.end(), {'D', 'S', 'D', ' '});
        platform::files::write_atomically(
            path,
            [&](int fd) {
                platform::files::write_all(fd, form);
                const Bytes pad{0};
                for (const auto& s : segments) {
                    if (s.kind == DffSegment::Kind::tag_slot) platform::files::write_all(fd, chunk);
                    else if (s.kind == DffSegment::Kind::pad) platform::files::write_all(fd, pad);
                    else platform::files::copy_range(source.fd(), s.offset, s.length, fd);
                }
                if (length > trailer_from)
                    platform::files::copy_range(source.fd(), trailer_from, length - trailer_from, fd);
            },
            &source.identity());
        LOG_INFO(kDffTarget, "🏷  Tags DFF réécrits : {} (tag {} octets)", path, tag.size());
    } catch (const FileError& e) {
        throw InjectError::io(e.what());
    }
}

}  // namespace tavrelo::core::audio_metadata::injector
