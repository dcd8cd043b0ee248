#pragma once
// The cover server of the media controls: the desktop's media overlay
// fetches the current cover from a URL, so the cover cache is served
// read-only over HTTP on 127.0.0.1 at a port the system chooses, and cover
// file paths are turned into URLs of that server.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::core::media_controls {

inline constexpr std::string_view kLogTarget = "tavrelo_lib::core::media_controls";

// Starts the server over `covers_dir` (created when missing) on the current
// task runtime. A server already running is kept and nothing else happens.
// Answers the error text, or none: "create covers dir: …", "bind: …",
// "local_addr: …".
std::optional<std::string> start_smtc_cover_server(const std::filesystem::path& covers_dir);

// Stops the running server, if any: its port is free on return and open
// connections finish their exchange.
void stop_smtc_cover_server();

// "http://127.0.0.1:<port>/cover" while a server runs.
std::optional<std::string> smtc_cover_base_url();

// The URL under which the running server serves the file at `path`, each
// segment percent-encoded; none when no server runs, or `path` is not a
// file below the served folder (compared by whole components).
std::optional<std::string> smtc_cover_url(std::string_view path);

}  // namespace tavrelo::core::media_controls
