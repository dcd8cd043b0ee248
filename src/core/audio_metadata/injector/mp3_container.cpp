/*
 * Replaces the ID3v2 tag at the head of an MP3 and refreshes a trailing ID3v1 block from the bytes
 * of the new tag. write_mp3_tags splits the file into old tag and audio; a capture request gets
 * the old tag and ends there, with nothing written. An edit first tries a tag fitted to the old
 * one's length, so that only the tag and the last 128 bytes are written; failing that, it builds a
 * new tag and replaces the whole file. Both paths take the ID3v1 bytes from the audio buffer, so
 * mirror_id3v1 has to run before the write.
 */
#include "core/audio_metadata/injector/mp3_container.hpp"

#include <algorithm>

#include "core/audio_metadata/injector/id3v2_writer.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "core/audio_metadata/tag_format/id3v2.hpp"
#include "helper/log/log.hpp"
#include "platform/files/file_replace.hpp"

namespace tavrelo::core::audio_metadata::injector {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_metadata::injector::mp3_container";

// One byte per character: Latin-1 as is, anything else "?".
void put_field(std::vector<std::uint8_t>& block, std::size_t at, std::size_t length,
               const std::optional<std::string>& value) {
    // Zeroing the whole field first pads a short value and wipes the old one, which is also how an
    // absent value clears it.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(at), block.begin() + static_cast<std::ptrdiff_t>(at + length), 0);
    if (!value) return;
    std::size_t written = 0;
    const std::string& s = *value;
    for (std::size_t i = 0; i < s.size() && written < length;) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        std::uint32_t cp = c;
        std::size_t n = 1;
        // The lead byte gives the length of the UTF-8 sequence and its top bits. For "é" (C3 A9),
        // n is 2 and cp starts at 3; the loop below makes (3 << 6) | 0x29 = 0xE9, stored as one
        // byte.
        if (c >= 0xF0) n = 4, cp = c & 0x07;
        else if (c >= 0xE0) n = 3, cp = c & 0x0F;
        else if (c >= 0xC0) n = 2, cp = c & 0x1F;
        // A sequence cut off by the end of the string becomes a single "?", which keeps s[i + k]
        // within bounds.
        if (i + n > s.size()) n = 1, cp = '?';
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
        block[at + written++] = cp < 256 ? static_cast<std::uint8_t>(cp) : '?';
        i += n;
    }
}

}  // namespace

bool mirror_id3v1(std::vector<std::uint8_t>& audio, std::span<const std::uint8_t> new_tag) {
    if (audio.size() < 128) return false;
    const std::size_t start = audio.size() - 128;
    if (audio[start] != 'T' || audio[start + 1] != 'A' || audio[start + 2] != 'G') return false;
    entity::FileTagDetails details;
    try {
        details = tag_format::map_id3v2_to_details(tag_format::read_id3v2_tag(new_tag));
    } catch (const AudioMetadataError&) {
        // an unreadable new tag cannot be mirrored into ID3v1; the ID3v1 tag is left as it is
        return false;
    }
    std::vector<std::uint8_t> block(audio.begin() + static_cast<std::ptrdiff_t>(start), audio.end());
    put_field(block, 3, 30, details.title);
    put_field(block, 33, 30, details.artist);
    put_field(block, 63, 30, details.album);
    put_field(block, 93, 4, details.year);
    // A track number from 1 to 255 takes the last two comment bytes: 125 must be zero to mark 126
    // as a track, leaving 28 for the text. Any other number does not fit in one byte, so the
    // comment gets all 30.
    if (details.track_number && *details.track_number >= 1 && *details.track_number <= 255) {
        put_field(block, 97, 30, std::nullopt);
        put_field(block, 97, 28, details.comment);
        block[125] = 0;
        block[126] = static_cast<std::uint8_t>(*details.track_number);
    } else {
        put_field(block, 97, 30, details.comment);
    }
    std::copy(block.begin(), block.end(), audio.begin() + static_cast<std::ptrdiff_t>(start));
    return true;
}

void write_mp3_tags(const std::string& path, const PreparedTagEdit& edit) {
    using platform::files::FileError;
    std::vector<std::uint8_t> file;
    platform::files::FileIdentity read;
    try {
        platform::files::ReadOnlyFile source(path);
        // A read of the stored fields needs the tag alone, not the audio.
        std::size_t wanted = static_cast<std::size_t>(source.size());
        if (edit.capture) {
            const auto head = source.read_at(0, 10);
            // Without an ID3 marker nothing more is read and the capture sees an empty tag.
            // Otherwise 20 covers the 10-byte header and a possible 10-byte footer.
            wanted = 0;
            if (head.size() == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3')
                wanted = static_cast<std::size_t>(
                    std::min<std::uint64_t>(source.size(), 20 + std::uint64_t{checked_synchsafe(head.data() + 6, "l'en-tête ID3v2")}));
        }
        file = source.read_at(0, wanted);
        read = source.identity();
    } catch (const FileError& e) {
        throw InjectError::io(e.what());
    }
    std::uint64_t old_length = 0;
    if (file.size() >= 10 && file[0] == 'I' && file[1] == 'D' && file[2] == '3') {
        // The stored size leaves out the header and the footer that flag 0x10 announces: a size of
        // 1000 gives 1010, or 1020 with a footer.
        old_length = 10 + std::uint64_t{checked_synchsafe(file.data() + 6, "l'en-tête ID3v2")} + ((file[5] & 0x10) ? 10 : 0);
        // A tag that claims more than the file holds leaves no audio to
        // keep: writing a new tag over that region would destroy the file.
        if (old_length > file.size())
            throw InjectError::malformed("l'en-tête ID3v2 annonce " + std::to_string(old_length) +
                                         " octets, le fichier n'en contient que " + std::to_string(file.size()));
    }
    const std::span<const std::uint8_t> old_tag(file.data(), static_cast<std::size_t>(old_length));
    if (edit.capture) return capture_id3v2_fields(old_tag, *edit.capture);
    std::vector<std::uint8_t> audio(file.begin() + static_cast<std::ptrdiff_t>(old_length), file.end());
    try {
        if (old_length > 0) {
            if (auto fitted = fit_id3v2_tag(old_tag, edit, old_length)) {
                const bool mirrored = mirror_id3v1(audio, *fitted);
                // The offset counts from the start of the file: a 1010-byte tag and 5000 bytes of
                // audio put the block at 5882. The span stays empty when no ID3v1 block was
                // rewritten.
                const platform::files::PlacedBytes id3v1{
                    old_length + audio.size() - 128,
                    mirrored ? std::span<const std::uint8_t>(audio).subspan(audio.size() - 128) : std::span<const std::uint8_t>()};
                write_bytes_at(path, {{0, *fitted}, id3v1}, read);
                LOG_INFO(kTarget, "🏷  Tags MP3 réécrits sur place : {}", path);
                return;
            }
        }
        // Reached when the file had no tag or the edited one could not be fitted; the audio then
        // moves to wherever the new tag ends.
        std::vector<std::uint8_t> tag = build_id3v2_tag(old_tag, edit);
        mirror_id3v1(audio, tag);
        platform::files::write_atomically(
            path,
            [&](int fd) {
                platform::files::write_all(fd, tag);
                platform::files::write_all(fd, audio);
            },
            &read);
        LOG_INFO(kTarget, "🏷  Tags MP3 réécrits : {} (tag {} → {} octets)", path, old_length, tag.size());
    } catch (const FileError& e) {
        throw InjectError::io(e.what());
    }
}

}  // namespace tavrelo::core::audio_metadata::injector
