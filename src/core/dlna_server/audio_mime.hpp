#pragma once
// The MIME type of an audio file from its extension, as the media servers
// (the DLNA server and the one for renderers) announce and send it.

#include <string>
#include <string_view>

namespace tavrelo::core::dlna_server {

// `extension` without its dot, any letter case: "audio/mpeg", "audio/flac",
// …; "application/octet-stream" for any other, the empty one included.
// Every value is a valid HTTP header value.
std::string audio_mime_for_extension(std::string_view extension);

}  // namespace tavrelo::core::dlna_server
