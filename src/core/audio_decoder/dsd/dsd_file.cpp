/*
 * Opens, reads and repositions the binary streams of the DSD readers, turning a stream failure
 * into a DsdError of kind Io.
 */
#include "core/audio_decoder/dsd/dsd_file.hpp"

#include <cerrno>
#include <cstring>

namespace tavrelo::core::audio_decoder::dsd {

std::ifstream open_dsd_stream(const std::string& path) {
    // Cleared so that a value left by an earlier call is not reported; if the open fails without
    // setting it, ENOENT supplies the text.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) throw DsdError::io(std::strerror(errno ? errno : ENOENT));
    return file;
}

void read_stream_exact(std::istream& file, void* out, std::size_t n) {
    file.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(file.gcount()) != n) throw DsdError::io("failed to fill whole buffer");
}

void seek_stream(std::istream& file, std::uint64_t pos) {
    if (pos > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()))
        throw DsdError::io("seek position out of range");
    auto before = file.tellg();
    // A short read leaves the end and fail bits set, and seekg does nothing on a failed stream.
    file.clear();
    file.seekg(static_cast<std::streamoff>(pos));
    if (!file) {
        file.clear();
        file.seekg(before);
        throw DsdError::io("seek failed");
    }
}

}  // namespace tavrelo::core::audio_decoder::dsd
