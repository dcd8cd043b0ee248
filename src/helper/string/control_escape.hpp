#pragma once
// Outside text made safe for one log line: control characters (below 0x20,
// and DEL) written as \n, \r, \t or \xNN, and the backslash doubled, so that
// a client cannot forge or split log lines.

#include <string>
#include <string_view>

namespace tavrelo::helper::string {

inline std::string escape_controls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tavrelo::helper::string
