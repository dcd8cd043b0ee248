#pragma once
// The decoding library's process-wide set-up, made once on first use from
// any thread: FFmpeg's own log goes into ours (target "ffmpeg") from then on,
// and no single allocation of FFmpeg's may exceed kMaxFfmpegAllocation.
// FFmpeg 5 registers its codecs statically; what is left to do once is ours.

#include <cstddef>

namespace tavrelo::helper::ffmpeg {

// FFmpeg sizes many buffers by what a file declares: a 432-byte WAV whose
// INFO list claims 2 GB made it zero 1.8 GB for one tag value. 256 MiB is
// the largest an ID3v2 tag (and so any frame of it) can be, and more than
// any other block of a real audio file; a larger request fails as memory
// exhausted, which the demuxers take as an unreadable tag or file.
inline constexpr std::size_t kMaxFfmpegAllocation = 256u * 1024 * 1024;

struct CodecRegistry {};

// Never fails; safe to call from any number of threads.
const CodecRegistry& codec_registry();

}  // namespace tavrelo::helper::ffmpeg
