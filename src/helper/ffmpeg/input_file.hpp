#pragma once
// A container opened from one local file with libavformat. The file is read
// through an I/O context of our own: the bytes FFmpeg reads are counted, and
// a demuxer can never open a second URL (playlists, references to other
// files), so probing a file touches that file and nothing else.
// Every call here blocks: run it on the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "helper/files/byte_source.hpp"

struct AVFormatContext;

namespace tavrelo::helper::ffmpeg {

// How the container of a stream is recognised.
struct ContainerChoice {
    // The short name of a demuxer used without probing ("mp3", "aac" …);
    // empty: the content is probed.
    std::string demuxer;
    // The most bytes the probe reads before it chooses; 0: FFmpeg's own
    // limit, which on a live stream can mean seconds of waiting.
    int probe_bytes = 0;
};

class InputFile {
public:
    // Opens `path` and probes its container; FFmpeg takes the file's
    // extension as a hint besides the content. Throws std::system_error when
    // the file cannot be opened or is not a regular file, FfmpegError when
    // FFmpeg cannot read it.
    explicit InputFile(const std::string& path);

    // Opens a container read from `source` through a `buffer_size` read-ahead
    // buffer; `hint` (a file-name extension, without its dot) helps FFmpeg
    // recognise the format. The source's length answers FFmpeg's size
    // queries. A source that cannot move is read as a stream. `choice`
    // names the demuxer or bounds the probe; a demuxer FFmpeg does not know
    // is probed for.
    InputFile(std::unique_ptr<files::ByteSource> source, const std::optional<std::string>& hint,
              int buffer_size = 64 * 1024, const ContainerChoice& choice = {});
    ~InputFile();
    InputFile(InputFile&&) noexcept;
    InputFile& operator=(InputFile&&) noexcept;

    // Reads as many packets as FFmpeg needs to complete the codec parameters
    // of every stream. Throws FfmpegError.
    void find_stream_info();

    // The opened container; owned by this object.
    AVFormatContext* get() const noexcept;
    AVFormatContext* operator->() const noexcept { return get(); }

    // The file's length when it was opened.
    std::uint64_t file_size() const noexcept;
    // Bytes FFmpeg has read from the file so far.
    std::uint64_t bytes_read() const noexcept;
    // The text of the last failure of the byte source's reads (a station
    // lost, a download broken off), which FFmpeg only sees as an I/O error;
    // empty when none failed.
    std::string source_error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavrelo::helper::ffmpeg
