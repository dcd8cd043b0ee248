#pragma once
// The one error of the DLNA media server: every failure of starting,
// stopping or serving. Its display text reaches the user verbatim, inside
// the text of the command that met it.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace tavrelo::core::dlna_server {

class DlnaServerError : public std::exception {
public:
    enum class Kind : std::uint8_t { Io, Config, NotRunning, AlreadyRunning, Library, Http, Internal };

    // A socket, file or network operation failed.
    static DlnaServerError io(std::error_code error);
    // The server's name, port or identifier is unusable.
    static DlnaServerError config(std::string text);
    // An operation needs the running server, and none runs.
    static DlnaServerError not_running();
    // A start was asked while the server runs.
    static DlnaServerError already_running();
    // Reading the library content for the server failed.
    static DlnaServerError library(std::string text);
    // The HTTP side of the server failed.
    static DlnaServerError http(std::string text);
    // Any other failure inside the server.
    static DlnaServerError internal(std::string text);

    Kind kind() const noexcept { return kind_; }
    // The system error of an Io error; none for the other kinds.
    std::error_code io_error() const noexcept;

    // "I/O error: <system message>", "Invalid config: <text>", "DLNA server
    // is not running", "DLNA server is already running", "Library access
    // error: <text>", "HTTP error: <text>" or "Internal error: <text>". An
    // empty payload keeps its prefix, colon and space.
    const std::string& display() const noexcept { return display_; }
    const char* what() const noexcept override { return display_.c_str(); }

private:
    DlnaServerError(Kind kind, std::variant<std::monostate, std::string, std::error_code> payload);

    Kind kind_;
    std::variant<std::monostate, std::string, std::error_code> payload_;
    std::string display_;
};

// The prefixes of the DLNA commands' failures; the error's display text
// follows each of them.
inline constexpr std::string_view kDlnaStartFailed = "DLNA start failed: ";
inline constexpr std::string_view kDlnaStopFailed = "DLNA stop failed: ";
inline constexpr std::string_view kDlnaRestartStopFailed = "DLNA restart (stop) failed: ";
inline constexpr std::string_view kDlnaRestartStartFailed = "DLNA restart (start) failed: ";

// `prefix` followed by the display text of `error`.
std::string dlna_command_failure(std::string_view prefix, const DlnaServerError& error);

}  // namespace tavrelo::core::dlna_server
