/*
 * Serves bytes through a cursor, from an open file or from memory, and also reads a whole regular
 * file in one call. Both sources keep their own position, send seeks through resolve_seek and
 * advance by what a read delivered. File opens go through open_regular_file, which checks the kind
 * on the descriptor it got. Neither source locks, so calls on one object must not overlap.
 */
#include "helper/files/byte_source.hpp"
#include "platform/files/posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace tavrelo::helper::files {

std::uint64_t resolve_seek(SeekOrigin origin, std::int64_t offset, std::uint64_t position, std::uint64_t length) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Clamping to the largest signed value keeps the base from turning negative in the cast, so
    // the sum can overflow upwards alone, and then stops at the maximum. From position 100,
    // Current with -30 gives 70; with -101 it gives -1, which throws.
    const std::int64_t base = static_cast<std::int64_t>(
        std::min(origin == SeekOrigin::Start ? 0 : origin == SeekOrigin::Current ? position : length, kMax));
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) {
        if (offset < 0) throw std::invalid_argument(kNegativePosition);
        target = std::numeric_limits<std::int64_t>::max();
    }
    if (target < 0) throw std::invalid_argument(kNegativePosition);
    return static_cast<std::uint64_t>(target);
}

int open_regular_file(const std::string& path, std::uint64_t& size) {
    platform::files::UniqueFd fd = platform::files::open_file(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (!fd.valid()) throw std::system_error(errno, std::generic_category(), path);
    const auto st_status = platform::files::descriptor_status(fd.get());
    if (!st_status) throw std::system_error(errno, std::generic_category(), path);
    const struct stat& st = *st_status;
    if (!S_ISREG(st.st_mode))
        throw std::system_error(
            std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument), path);
    size = static_cast<std::uint64_t>(st.st_size);
    // Ownership passes to the caller here; on the throwing paths above, the UniqueFd still closes
    // the descriptor.
    return fd.release();
}

// The open runs in the body because fd_ is declared before size_: in the initializer list, size_'s
// own "= 0" would come later and wipe the size just written.
FileByteSource::FileByteSource(const std::string& path) : path_(path) { fd_.reset(open_regular_file(path, size_)); }

FileByteSource::~FileByteSource() = default;

std::size_t FileByteSource::read(std::span<std::uint8_t> out) {
    for (;;) {
        // The offset is passed explicitly, so the descriptor's own file offset plays no part.
        ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(position_));
        if (n >= 0) {
            position_ += static_cast<std::uint64_t>(n);
            read_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), path_);
    }
}

std::uint64_t FileByteSource::seek(SeekOrigin origin, std::int64_t offset) {
    // resolve_seek throws before the assignment, which leaves the position as it was.
    return position_ = resolve_seek(origin, offset, position_, size_);
}

std::size_t MemoryByteSource::read(std::span<std::uint8_t> out) {
    // A seek may have gone past the end; without this test the subtraction below would wrap to a
    // huge count.
    if (position_ >= bytes_.size()) return 0;
    std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - position_);
    std::memcpy(out.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
}

std::uint64_t MemoryByteSource::seek(SeekOrigin origin, std::int64_t offset) {
    return position_ = resolve_seek(origin, offset, position_, bytes_.size());
}

std::vector<std::uint8_t> read_regular_file(const std::string& path) {
    std::uint64_t size = 0;
    const platform::files::UniqueFd fd(open_regular_file(path, size));
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), path);
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the zeroed tail when the file gave fewer bytes than its size promised.
    bytes.resize(done);
    return bytes;
}

}  // namespace tavrelo::helper::files
