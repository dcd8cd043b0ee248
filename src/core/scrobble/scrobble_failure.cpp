/*
 * Renders a ScrobbleFailure as one line of log text, escaping whatever would break the line or the
 * quoting.
 */
#include "core/scrobble/scrobble_failure.hpp"

#include <fmt/format.h>

namespace tavrelo::core::scrobble {

std::string debug_text(const ScrobbleFailure& failure) {
    std::string out = failure.kind == ScrobbleFailure::Kind::Retry ? "Retry(\"" : "Rejected(\"";
    for (const char ch : failure.text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += ch;
        }
    }
    out += "\")";
    return out;
}

}  // namespace tavrelo::core::scrobble
