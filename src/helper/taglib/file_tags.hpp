#pragma once
// Reads the tag of one audio file with TagLib into plain values: every value
// of every key (TagLib's property map), the ID3v2 popularimeter ratings that
// the property map leaves out, and the embedded pictures.
//
// FFmpeg's metadata dictionary is no substitute: it joins repeated Vorbis
// comments with ";", keeps one value of a multi-value ID3v2.4 frame and drops
// POPM frames. Reads only; blocking.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::helper::taglib {

// The container to read the file as. The caller names it from the file's
// content (its demuxer), so that a file with a wrong extension is read right.
enum class Container : std::uint8_t {
    Mpeg,       // ID3v2, APE or ID3v1 around an MPEG or ADTS stream
    Flac,       // native FLAC
    OggVorbis,
    OggOpus,
    OggFlac,
    Mp4,
    Wav,
    Aiff,
};

// One key of the property map with all its values, texts in UTF-8. Keys are
// TagLib's format-independent names ("TITLE", "ALBUMARTIST", the description
// of an ID3v2 user text frame, the name of a Vorbis comment…), in upper case.
struct Property {
    std::string key;
    std::vector<std::string> values;
};

struct Picture {
    // The ID3v2 / FLAC picture type number; absent for MP4 cover art, which
    // declares none.
    std::optional<std::uint8_t> type;
    std::string mime_type;  // as declared; may be empty
    std::string description;
    std::vector<std::uint8_t> data;
};

struct FileTags {
    std::vector<Property> properties{};
    // The rating byte (0-255) of every ID3v2 POPM frame, in frame order.
    std::vector<std::uint8_t> popularimeter_ratings{};
    std::vector<Picture> pictures{};
};

// Reads `path` as `container`. At most `max_pictures` pictures are copied.
// Answers nothing when TagLib cannot read the file as that container.
std::optional<FileTags> read_file_tags(const std::string& path, Container container,
                                       std::size_t max_pictures = static_cast<std::size_t>(-1));

// The ID3v2 tag whose bytes start at `tag[0]` (a tag kept inside another
// container, as DSF and DSDIFF files keep theirs). An unreadable tag gives
// no tags.
FileTags read_id3v2_bytes(const std::vector<std::uint8_t>& tag,
                          std::size_t max_pictures = static_cast<std::size_t>(-1));

}  // namespace tavrelo::helper::taglib
