#pragma once
// The DSD containers' headers: the DSDIFF ("FRM8") chunk walkers, the DSF
// "fmt " chunk, and the facts and tags of one DSF or DFF file. The walkers
// are shared by the file facts reader, the DSD players and the tag writers.
// Blocking; every reader takes an open binary stream and throws
// AudioMetadataError (Io for a failed read or seek, InvalidHeader for a
// header that is not what it must be).

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "core/audio_metadata/metadata_error.hpp"
#include "entity/track_format.hpp"

namespace tavrelo::core::audio_metadata::file_format {

using ChunkId = std::array<char, 4>;

struct DffChunk {
    std::uint64_t data_offset = 0;  // position of the chunk's data
    std::uint64_t data_size = 0;
    ChunkId chunk_id{};
};

struct DffProperties {
    std::uint32_t sample_rate = 0;
    std::uint8_t channel_count = 0;
    ChunkId compression{'D', 'S', 'D', ' '};
};

struct DsfFmtChunk {
    std::uint64_t sample_count = 0;  // per channel, in DSD samples (bits)
    std::uint32_t channel_type = 0;
    std::uint32_t channel_count = 0;
    std::uint32_t sampling_frequency = 0;
    std::uint32_t bits_per_sample = 0;
    std::uint32_t block_size = 0;  // bytes per channel and block
};

// "[68, 83, 68, 32]": a magic's bytes as the header messages show them.
std::string byte_list(const char* bytes, std::size_t n);
inline std::string byte_list(const ChunkId& id) { return byte_list(id.data(), id.size()); }
// The identifier as text, ill-formed UTF-8 replaced.
std::string chunk_id_text(const ChunkId& id);
inline bool is_chunk(const ChunkId& id, const char (&name)[5]) {
    return id[0] == name[0] && id[1] == name[1] && id[2] == name[2] && id[3] == name[3];
}

// The chunks between `start` and `end`, in file order. A chunk whose size
// runs past `end` is logged as a warning and ends the list (with
// `keep_overflowing`, it ends it kept for what lies before `end`); a header
// that cannot be read ends it quietly; a failed seek throws Io.
std::vector<DffChunk> list_dff_chunks(std::istream& file, std::uint64_t start, std::uint64_t end,
                                      bool keep_overflowing = false);

// The "FRM8" form header at byte 0 (form type "DSD ") and its chunk list.
std::vector<DffChunk> read_dff_form(std::istream& file);

// read_dff_form for the readers of the sound: when no sound chunk ("DSD "
// or "DST ") is whole, the one that claims more than the form holds is kept
// for what the form holds, so its data is read as far as it goes.
std::vector<DffChunk> read_dff_sound_form(std::istream& file);

// The "PROP" chunk whose data is at `offset` (`size` bytes).
DffProperties read_dff_prop(std::istream& file, std::uint64_t offset, std::uint64_t size);

// The first chunk named `name`, or nullptr.
const DffChunk* find_dff_chunk(const std::vector<DffChunk>& chunks, const char (&name)[5]);

// The 52-byte DSF "fmt " chunk at the stream's position (right after the
// 28-byte "DSD " header).
DsfFmtChunk read_dsf_fmt_chunk(std::istream& file);

// Stream facts, tags and pictures of a DSF or DFF file, chosen by its
// extension (any ASCII case); a file without a picture takes its folder's
// cover, and one without a title its file name unless `title_from_name` is
// off. Throws AudioMetadataError.
entity::TrackFormatInfo read_dsd_file_info(const std::string& path, bool title_from_name = true);

}  // namespace tavrelo::core::audio_metadata::file_format
