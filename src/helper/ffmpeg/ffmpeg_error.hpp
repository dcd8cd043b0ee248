#pragma once
// The one error type of the FFmpeg wrappers: a negative FFmpeg return code
// with FFmpeg's own text for it.

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrelo::helper::ffmpeg {

class FfmpegError : public std::runtime_error {
public:
    // The message is FFmpeg's own text for `code` (av_strerror), so that it
    // can be shown as it stands; `operation` names the call that failed.
    FfmpegError(std::string_view operation, int code);
    int code() const noexcept { return code_; }
    const std::string& operation() const noexcept { return operation_; }

private:
    int code_;
    std::string operation_;
};

// FFmpeg's text for an error code.
std::string error_text(int code);

// Throws FfmpegError when `code` is negative; answers it otherwise.
inline int check(int code, std::string_view operation) {
    if (code < 0) throw FfmpegError(operation, code);
    return code;
}

}  // namespace tavrelo::helper::ffmpeg
