/*
 * Turns an output failure into text in two forms: a French sentence for its kind followed by the
 * detail, and the kind's identifier with the detail quoted in parentheses. Both pick their opening
 * by a switch over the kind, then append the message.
 */
#include "core/audio_player/output/audio_output.hpp"

namespace tavrelo::core::audio_player {

namespace {
std::string_view prefix(OutputError::Kind kind) {
    switch (kind) {
        case OutputError::Kind::DeviceNotFound: return "sortie audio introuvable : ";
        case OutputError::Kind::BuildFailed: return "ouverture de la sortie audio impossible : ";
        case OutputError::Kind::StartFailed: return "démarrage de la sortie audio impossible : ";
        case OutputError::Kind::NegotiationFailed: return "format refusé par la sortie audio : ";
    }
    return "";
}
std::string_view variant_name(OutputError::Kind kind) {
    switch (kind) {
        case OutputError::Kind::DeviceNotFound: return "DeviceNotFound";
        case OutputError::Kind::BuildFailed: return "BuildFailed";
        case OutputError::Kind::StartFailed: return "StartFailed";
        case OutputError::Kind::NegotiationFailed: return "NegotiationFailed";
    }
    return "";
}
}  // namespace

std::string OutputError::display() const {
    std::string text(prefix(kind));
    text += message;
    return text;
}

std::string OutputError::debug() const {
    std::string text(variant_name(kind));
    text += "(\"";
    for (char c : message) {
        // Quotes and backslashes alone gain a backslash: a"b is written a\"b, while a line break
        // or an accented letter passes unchanged.
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += "\")";
    return text;
}

}  // namespace tavrelo::core::audio_player
