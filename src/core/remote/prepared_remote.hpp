#pragma once
// Media-server tracks prepared for playback: `remote://` paths whose track
// has been downloaded or copied to a local file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "helper/files/byte_source.hpp"

namespace tavrelo::core::remote {

struct PreparedRemote {
    std::string local_path;
    std::uint8_t flag = 0;
};

void register_prepared_remote(const std::string& remote_path, PreparedRemote entry);
void forget_prepared_remote(const std::string& remote_path);

// A copy of the entry of exactly `path`, or none.
std::optional<PreparedRemote> lookup_prepared_remote(const std::string& path);

struct NotRemote {};
struct OpenedRemote {
    std::unique_ptr<helper::files::ByteSource> source;
    std::optional<std::string> hint;  // the local copy's extension, lower case
    bool downloading = false;         // read through the growing-file reader
};

// NotRemote for a text that is not valid UTF-8, shorter than 9 bytes or not
// beginning with "remote://"; otherwise a source over the local copy (the
// growing-file reader while it downloads). Throws std::runtime_error
// "morceau distant non préparé" when no copy is known, and the open error
// when the copy cannot be opened.
std::variant<NotRemote, OpenedRemote> open_prepared_remote_track(const std::string& path,
                                                                 std::shared_ptr<std::atomic<bool>> cancel = nullptr);

}  // namespace tavrelo::core::remote
