#include "core/podcast/download_registry.hpp"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "helper/log/log.hpp"

namespace tavrelo::core::podcast {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::podcast::download";

struct Entry {
    std::shared_ptr<ProgressiveDownload> download;
    std::string partial_path;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Entry> entries;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_active_download(const std::string& destination, std::shared_ptr<ProgressiveDownload> download,
                              const std::string& partial_path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries[destination] = Entry{std::move(download), partial_path};
}

void unregister_active_download(const std::string& destination) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.erase(destination);
}

std::shared_ptr<ProgressiveDownload> find_active_download(const std::string& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(path);
    return it == r.entries.end() ? nullptr : it->second.download;
}

std::optional<OpenedDownload> open_active_download(const std::string& path, std::shared_ptr<std::atomic<bool>> cancel) {
    Entry entry;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.entries.find(path);
        if (it == r.entries.end()) return std::nullopt;
        entry = it->second;
    }
    try {
        return OpenedDownload{entry.download,
                              std::make_unique<ProgressiveReader>(entry.partial_path, entry.download, cancel)};
    } catch (const std::system_error&) {
        // The download may have just finished and renamed its file.
        return OpenedDownload{entry.download, std::make_unique<ProgressiveReader>(path, entry.download, cancel)};
    }
}

ProgressiveReader::ProgressiveReader(const std::string& file, std::shared_ptr<ProgressiveDownload> download,
                                     std::shared_ptr<std::atomic<bool>> cancel)
    : file_(file), download_(std::move(download)), cancel_(std::move(cancel)) {
    std::uint64_t size = 0;
    fd_ = helper::files::open_regular_file(file, size);
}

ProgressiveReader::~ProgressiveReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t ProgressiveReader::read(std::span<std::uint8_t> out) {
    if (position_ < 0) throw std::invalid_argument(helper::files::kNegativePosition);
    if (out.empty()) return 0;
    const auto at = static_cast<std::uint64_t>(position_);
    bool told = false;
    for (;;) {
        auto progress = download_->progress();
        if (at < progress.bytes_written || progress.finished) {
            // Finished: the file on disk is the whole body.
            std::size_t want = out.size();
            if (!progress.finished) want = std::min<std::uint64_t>(want, progress.bytes_written - at);
            for (;;) {
                ssize_t n = ::pread(fd_, out.data(), want, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw std::system_error(errno, std::generic_category(), file_);
                position_ += n;
                return static_cast<std::size_t>(n);
            }
        }
        if (progress.error) throw std::runtime_error(*progress.error);
        if (cancel_ && cancel_->load()) throw std::runtime_error("lecture interrompue");
        if (!told) {
            LOG_DEBUG(kTarget, "épisode en attente de données");
            told = true;
        }
        helper::download::wait_for_download(*download_, at + 1, std::chrono::milliseconds(100));
    }
}

std::uint64_t ProgressiveReader::seek(helper::files::SeekOrigin origin, std::int64_t offset) {
    std::uint64_t length = 0;
    if (origin == helper::files::SeekOrigin::End) {
        auto p = download_->progress();
        length = p.finished ? p.bytes_written : p.expected_total.value_or(p.bytes_written);
    }
    if (origin == helper::files::SeekOrigin::Current) return seek_relative(offset);
    const std::uint64_t at = helper::files::resolve_seek(origin, offset, 0, length);
    position_ = static_cast<std::int64_t>(at);
    return at;
}

std::uint64_t ProgressiveReader::stream_position() const {
    if (position_ < 0) throw std::invalid_argument(helper::files::kNegativePosition);
    return static_cast<std::uint64_t>(position_);
}

std::uint64_t ProgressiveReader::seek_relative(std::int64_t offset) {
    std::int64_t target = 0;
    if (__builtin_add_overflow(position_, offset, &target) || target < 0)
        throw std::invalid_argument(helper::files::kNegativePosition);
    position_ = target;
    return static_cast<std::uint64_t>(target);
}

std::uint64_t ProgressiveReader::stream_length() {
    const std::uint64_t here = stream_position();
    const std::uint64_t length = seek(helper::files::SeekOrigin::End, 0);
    position_ = static_cast<std::int64_t>(here);
    return length;
}

}  // namespace tavrelo::core::podcast
