#pragma once
// A readable, seekable stream of bytes: what the demuxer reads a track from,
// whatever holds the bytes (a local file, a file read into memory, a file
// still being downloaded, a live stream).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/unique_fd.hpp"

namespace tavrelo::helper::files {

enum class SeekOrigin { Start, Current, End };

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes copied into `out`; 0 only at the end of the stream. Throws
    // std::runtime_error (std::system_error for the operating system's
    // failures) when the bytes cannot be read.
    virtual std::size_t read(std::span<std::uint8_t> out) = 0;
    // Moves the position and answers it. A position before the start throws
    // std::invalid_argument("position négative") and leaves the position.
    virtual std::uint64_t seek(SeekOrigin origin, std::int64_t offset) = 0;
    // The length in bytes when it is known.
    virtual std::optional<std::uint64_t> length() = 0;
    // False for a stream that cannot move (a live stream).
    virtual bool seekable() const { return true; }
};

// The one text of a move before the start of a stream.
inline constexpr const char* kNegativePosition = "position négative";

// The new position of a move from `origin`, or the invalid-input error.
std::uint64_t resolve_seek(SeekOrigin origin, std::int64_t offset, std::uint64_t position, std::uint64_t length);

// A regular file opened for reading. Directories, FIFOs and devices are
// refused at open (std::system_error), and so is a file that cannot be opened.
class FileByteSource final : public ByteSource {
public:
    explicit FileByteSource(const std::string& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    std::size_t read(std::span<std::uint8_t> out) override;
    std::uint64_t seek(SeekOrigin origin, std::int64_t offset) override;
    std::optional<std::uint64_t> length() override { return size_; }
    std::uint64_t bytes_read() const noexcept { return read_; }

private:
    platform::files::UniqueFd fd_;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t read_ = 0;
};

// Opens `path` as a regular file with O_NONBLOCK (so that a FIFO cannot hang
// the open) and answers the descriptor and its size. Throws std::system_error.
int open_regular_file(const std::string& path, std::uint64_t& size);

// Bytes held in memory, read through a cursor starting at 0.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(std::span<std::uint8_t> out) override;
    std::uint64_t seek(SeekOrigin origin, std::int64_t offset) override;
    std::optional<std::uint64_t> length() override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

// The whole regular file at `path`. Throws std::system_error.
std::vector<std::uint8_t> read_regular_file(const std::string& path);

}  // namespace tavrelo::helper::files
