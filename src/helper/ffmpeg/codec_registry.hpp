#pragma once
// The decoding library's process-wide set-up, made once on first use from
// any thread: FFmpeg's own log goes into ours (target "ffmpeg") from then on.
// FFmpeg 5 registers its codecs statically; what is left to do once is ours.

namespace tavrelo::helper::ffmpeg {

struct CodecRegistry {};

// Never fails; safe to call from any number of threads.
const CodecRegistry& codec_registry();

}  // namespace tavrelo::helper::ffmpeg
