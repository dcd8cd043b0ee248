#pragma once
// Files the user chose, read whole with a bound fitting their kind: the
// file is opened, checked to be a regular file and measured before a byte
// is read, so a device (/dev/zero), a folder or a FIFO is refused at once
// and a file past the bound costs no memory.

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace tavrelo::helper::files {

// Playlists, subscription lists, export files and lyrics.
inline constexpr std::uint64_t kMaxDocumentBytes = 64ull * 1024 * 1024;
// Picture files: the most memory the decoders let a decoded picture take
// (helper::vips::kMaxDecodedBytes); a file they take is never larger.
inline constexpr std::uint64_t kMaxPictureFileBytes = 512ull * 1024 * 1024;

// The refusal of a bounded read. what() and code().message() are the
// reason alone, without the path: the system's text for a failed open or
// read (generic category: "No such file or directory"), or, in a category
// of its own, "n'est pas un fichier ordinaire" / "fichier trop volumineux
// (plus de N Mio)".
class BoundedReadError : public std::system_error {
public:
    explicit BoundedReadError(std::error_code code) : std::system_error(code) {}
};

// The whole file, at most `max_bytes` long. Throws BoundedReadError.
std::string read_bounded_text(const std::string& path, std::uint64_t max_bytes);
std::vector<std::uint8_t> read_bounded_bytes(const std::string& path, std::uint64_t max_bytes);

}  // namespace tavrelo::helper::files
