#pragma once
// The media types of the DLNA media server: the one announced for an audio
// file in the browse answers, and the Content-Type with which the media and
// cover routes send a file. The two tables differ on purpose (m4a, dsf, dff
// and ape): renderers match the first against their sink list, while the
// second is what players have long been sent.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrelo::core::dlna_server {

// The announced type of an audio extension (without the dot, any ASCII
// case); "application/octet-stream" for any other.
std::string audio_mime_for_extension(std::string_view extension);

// The Content-Type of a served file, from the extension of its name.
std::string served_content_type(const std::filesystem::path& file);

// The extension of a file name: the text after its last dot, none for a
// name whose only dot is its first character, nor for "..".
std::string_view file_name_extension(std::string_view name);

}  // namespace tavrelo::core::dlna_server
