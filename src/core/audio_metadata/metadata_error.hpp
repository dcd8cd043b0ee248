#pragma once
// The error of the low-level format readers (ID3v2, DSF, DSDIFF): one kind
// and a detail text; what() is the English display text.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavrelo::core::audio_metadata {

class AudioMetadataError : public std::runtime_error {
public:
    enum class Kind : std::uint8_t { Io, UnsupportedFormat, InvalidHeader, InvalidTags, Truncated };

    AudioMetadataError(Kind kind, std::string detail)
        : std::runtime_error(display(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

    static AudioMetadataError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static AudioMetadataError unsupported(std::string text) { return {Kind::UnsupportedFormat, std::move(text)}; }
    static AudioMetadataError invalid_header(std::string text) { return {Kind::InvalidHeader, std::move(text)}; }
    static AudioMetadataError invalid_tags(std::string text) { return {Kind::InvalidTags, std::move(text)}; }
    static AudioMetadataError truncated() { return {Kind::Truncated, {}}; }

    Kind kind() const { return kind_; }
    // The text the variant carries, without its prefix.
    const std::string& detail() const { return detail_; }

private:
    static std::string display(Kind kind, const std::string& detail) {
        switch (kind) {
            case Kind::Io: return "I/O error: " + detail;
            case Kind::UnsupportedFormat: return "Unsupported format: " + detail;
            case Kind::InvalidHeader: return "Invalid header: " + detail;
            case Kind::InvalidTags: return "Invalid tags: " + detail;
            case Kind::Truncated: return "File truncated unexpectedly";
        }
        return detail;
    }

    Kind kind_;
    std::string detail_;
};

}  // namespace tavrelo::core::audio_metadata
