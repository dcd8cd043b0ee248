#pragma once
// The downloads in progress, by destination path, and the reader of a file
// that is still being written: playback starts on an episode (or a
// media-server copy) before its download has finished.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "helper/download/progressive_download.hpp"
#include "helper/files/byte_source.hpp"

namespace tavrelo::core::podcast {

using helper::download::ProgressiveDownload;

// Registers the download writing `destination`; its bytes go first into
// `partial_path` (renamed to `destination` at the end). A second
// registration of the same destination replaces the first.
void register_active_download(const std::string& destination, std::shared_ptr<ProgressiveDownload> download,
                              const std::string& partial_path);
void unregister_active_download(const std::string& destination);

// The download in progress whose destination is exactly `path`, or none.
std::shared_ptr<ProgressiveDownload> find_active_download(const std::string& path);

struct OpenedDownload {
    std::shared_ptr<ProgressiveDownload> download;
    std::unique_ptr<helper::files::ByteSource> reader;
};

// None when no download of `path` is active; otherwise its state and a reader
// over its partial file, or over its final file when the partial one cannot
// be opened. Throws the last open error when neither opens. `cancel`, when
// given, ends a wait for data (the read then fails).
std::optional<OpenedDownload> open_active_download(const std::string& path,
                                                   std::shared_ptr<std::atomic<bool>> cancel = nullptr);

// The reader over a growing file. Reads wait for bytes that have not arrived
// yet; the length is the final size once finished, else the announced total,
// else the bytes received so far.
class ProgressiveReader final : public helper::files::ByteSource {
public:
    // Throws std::system_error when `file` is no regular file or cannot be opened.
    ProgressiveReader(const std::string& file, std::shared_ptr<ProgressiveDownload> download,
                      std::shared_ptr<std::atomic<bool>> cancel = nullptr);
    ~ProgressiveReader() override;
    ProgressiveReader(const ProgressiveReader&) = delete;
    ProgressiveReader& operator=(const ProgressiveReader&) = delete;

    std::size_t read(std::span<std::uint8_t> out) override;
    std::uint64_t seek(helper::files::SeekOrigin origin, std::int64_t offset) override;
    std::optional<std::uint64_t> length() override { return stream_length(); }

    // Position rules of the growing file; each fails with "position négative"
    // (std::invalid_argument) when the position is negative.
    std::uint64_t stream_position() const;
    std::uint64_t seek_relative(std::int64_t offset);
    // Seeks to the end to learn the length, then puts the position back.
    std::uint64_t stream_length();

private:
    int fd_ = -1;
    std::string file_;
    std::shared_ptr<ProgressiveDownload> download_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::int64_t position_ = 0;
};

}  // namespace tavrelo::core::podcast
