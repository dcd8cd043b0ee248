#pragma once
// FFmpeg appends every repeated Vorbis comment to one dictionary value,
// copying the whole value each time: a FLAC or Ogg file whose tag holds
// 100,000 values of one key takes about a minute to open. The demuxer is
// shown a copy of the comment block in which each key keeps its first
// `kMaxCommentValues` values and the block at most `kMaxComments` comments;
// the rest of the block's bytes become one comment without "=", which every
// reader skips, so no offset in the file moves. Ogg pages that carry a
// changed byte get their checksum again. The file itself is never written.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrelo::helper::ffmpeg {

inline constexpr std::size_t kMaxCommentValues = 1000;
inline constexpr std::size_t kMaxComments = 10000;

// Bytes that replace the file's own at `offset` while FFmpeg reads it.
struct BytePatch {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// The Vorbis comment body (vendor length first) with the comments past the
// bounds folded into one filler, the same length; none when nothing is
// past them or the body does not read.
std::vector<std::uint8_t> bounded_vorbis_comment(std::span<const std::uint8_t> body);

// The patches that bound the comment block of the native FLAC or Ogg
// (Vorbis, Opus) file open at `fd`, read with pread; none for other files,
// or when the block is within the bounds.
std::vector<BytePatch> bounded_comment_patches(int fd, std::uint64_t file_size);

// Copies over `out`, which holds the file's bytes from `offset`, the parts
// of the patches it overlaps.
void apply_patches(const std::vector<BytePatch>& patches, std::uint64_t offset, std::span<std::uint8_t> out);

}  // namespace tavrelo::helper::ffmpeg
