/*
 * Builds the two texts of a DsdError from its kind and detail: the message that what() returns and
 * the variant form for the logs. Both leave the detail out for Truncated.
 */
#include "core/audio_decoder/dsd/dsd_decoder.hpp"

#include <fmt/format.h>

namespace tavrelo::core::audio_decoder::dsd {

// Static because it runs in the initialiser of the runtime_error base, before kind_ and detail_
// exist.
std::string DsdError::display(Kind kind, const std::string& detail) {
    switch (kind) {
        case Kind::Io: return "I/O error: " + detail;
        case Kind::InvalidFormat: return "Invalid format: " + detail;
        case Kind::UnsupportedFormat: return "Unsupported format: " + detail;
        case Kind::Truncated: return "File truncated unexpectedly";
        case Kind::InvalidConfig: return "Invalid decoder config: " + detail;
    }
    return detail;
}

std::string DsdError::debug() const {
    switch (kind_) {
        // The {:?} form quotes and escapes the detail, so a line break inside it stays on one log
        // line.
        case Kind::Io: return fmt::format("Io({:?})", detail_);
        case Kind::InvalidFormat: return fmt::format("InvalidFormat({:?})", detail_);
        case Kind::UnsupportedFormat: return fmt::format("UnsupportedFormat({:?})", detail_);
        case Kind::Truncated: return "Truncated";
        case Kind::InvalidConfig: return fmt::format("InvalidConfig({:?})", detail_);
    }
    return detail_;
}

}  // namespace tavrelo::core::audio_decoder::dsd
