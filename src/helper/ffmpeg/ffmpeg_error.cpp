/*
 * Turns FFmpeg codes into message text: `av_strerror` fills a zeroed buffer, and a negative answer
 * from it makes the text the bare number, as in "FFmpeg error -12345".
 */
#include "helper/ffmpeg/ffmpeg_error.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <array>

namespace tavrelo::helper::ffmpeg {

std::string error_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE * 2> buf{};
    if (av_strerror(code, buf.data(), buf.size()) < 0) return "FFmpeg error " + std::to_string(code);
    return buf.data();
}

FfmpegError::FfmpegError(std::string_view operation, int code)
    : std::runtime_error(error_text(code)), code_(code), operation_(operation) {}

}  // namespace tavrelo::helper::ffmpeg
