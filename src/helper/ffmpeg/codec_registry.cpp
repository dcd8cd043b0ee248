/*
 * Sends FFmpeg's log lines to the player's log and caps its allocations, once per process.
 * `codec_registry()` does both inside `call_once`, so threads that arrive together wait until the
 * set-up is done; FFmpeg then calls `forward_log` on whichever thread is logging.
 */
#include "helper/ffmpeg/codec_registry.hpp"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "helper/log/log.hpp"

namespace tavrelo::helper::ffmpeg {

namespace {

void forward_log(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_VERBOSE) return;
    log::Level ours = level <= AV_LOG_ERROR     ? log::Level::Error
                      : level <= AV_LOG_WARNING ? log::Level::Warn
                      : level <= AV_LOG_INFO    ? log::Level::Info
                                                : log::Level::Debug;
    if (!log::enabled(ours)) return;
    char line[1024];
    // Set to 1 for each call, so each piece of text gets its context prefix, even one that
    // continues an earlier line.
    int print_prefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &print_prefix);
    va_end(copy);
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    if (n == 0) return;
    log::write(ours, log::target::kDecoder, std::string_view(line, n), __FILE__, __LINE__);
}

}  // namespace

const CodecRegistry& codec_registry() {
    static std::once_flag once;
    static CodecRegistry registry;
    std::call_once(once, [] {
        av_log_set_callback(&forward_log);
        av_max_alloc(kMaxFfmpegAllocation);
    });
    return registry;
}

}  // namespace tavrelo::helper::ffmpeg
