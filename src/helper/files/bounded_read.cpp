/*
 * Reads a whole regular file into a string or a byte vector, with a limit on its size. Both public
 * functions run the same template, which opens without blocking, checks kind and size on the open
 * descriptor, then reads in chunks until the end. Refusals leave as a BoundedReadError that
 * carries either errno or a value of the category defined here.
 */
#include "helper/files/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::helper::files {

namespace {

// Value 1: not a regular file; N + 1: larger than N MiB.
class BoundedReadCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "tavrelo.bounded_read"; }
    std::string message(int value) const override {
        if (value == 1) return "n'est pas un fichier ordinaire";
        return "fichier trop volumineux (plus de " + std::to_string(value - 1) + " Mio)";
    }
};

// Error codes compare categories by address, so one static instance is needed for equal refusals
// to compare equal.
const std::error_category& bounded_read_category() {
    static const BoundedReadCategory category;
    return category;
}

[[noreturn]] void fail_with_errno(int error) { throw BoundedReadError({error, std::generic_category()}); }

template <class Buffer>
Buffer read_bounded(const std::string& path, std::uint64_t max_bytes) {
    // c_str() would end at an embedded NUL and open a different, shorter path.
    if (path.find('\0') != std::string::npos) fail_with_errno(EINVAL);
    // O_NONBLOCK: opening a FIFO must not wait for a writer before the
    // kind check refuses it.
    const platform::files::UniqueFd file = platform::files::open_file(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (file.get() < 0) fail_with_errno(errno);
    const auto st_status = platform::files::descriptor_status(file.get());
    if (!st_status) fail_with_errno(errno);
    const struct stat& st = *st_status;
    if (!S_ISREG(st.st_mode)) throw BoundedReadError({1, bounded_read_category()});
    auto too_large = [max_bytes] {
        // The limit travels inside the error value: 64 MiB gives 64 + 1 = 65, and message() prints
        // 65 - 1 = 64.
        return BoundedReadError({static_cast<int>(max_bytes >> 20) + 1, bounded_read_category()});
    };
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw too_large();
    Buffer out;
    // The size is just a starting capacity; the loop reads on to the end of the file, so one that
    // changed size since the check is returned as it was read.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_with_errno(errno);
        }
        if (n == 0) break;
        // A file that grows while it is read stops at the bound too.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) throw too_large();
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

}  // namespace

std::string read_bounded_text(const std::string& path, std::uint64_t max_bytes) {
    return read_bounded<std::string>(path, max_bytes);
}

std::vector<std::uint8_t> read_bounded_bytes(const std::string& path, std::uint64_t max_bytes) {
    return read_bounded<std::vector<std::uint8_t>>(path, max_bytes);
}

}  // namespace tavrelo::helper::files
