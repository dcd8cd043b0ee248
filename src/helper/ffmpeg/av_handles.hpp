/*
 * Each deleter passes FFmpeg's free function the address of its own copy of the pointer, so only
 * that copy is nulled; `unique_ptr` calls no deleter when it holds null.
 */
#pragma once
// Owning handles of the FFmpeg objects a decoding loop uses.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>

namespace tavrelo::helper::ffmpeg {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

}  // namespace tavrelo::helper::ffmpeg
