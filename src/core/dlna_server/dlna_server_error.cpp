/*
 * Creates the server's errors and their display text. Each factory pairs a kind with the payload
 * that fits it, and the private constructor composes the text once, so that display() and what()
 * only hand out the stored string.
 */
#include "core/dlna_server/dlna_server_error.hpp"

#include <utility>

namespace tavrelo::core::dlna_server {

namespace {

std::string display_of(DlnaServerError::Kind kind, const std::variant<std::monostate, std::string, std::error_code>& payload) {
    using Kind = DlnaServerError::Kind;
    // A payload without text or system error yields an empty string, so the prefixes below stay as
    // they are.
    const auto text = [&]() -> std::string {
        if (const auto* s = std::get_if<std::string>(&payload))
            return *s;
        if (const auto* e = std::get_if<std::error_code>(&payload))
            return e->message();
        return {};
    };
    switch (kind) {
    case Kind::Io:
        return "I/O error: " + text();
    case Kind::Config:
        return "Invalid config: " + text();
    case Kind::NotRunning:
        return "DLNA server is not running";
    case Kind::AlreadyRunning:
        return "DLNA server is already running";
    case Kind::Library:
        return "Library access error: " + text();
    case Kind::Http:
        return "HTTP error: " + text();
    case Kind::Internal:
        return "Internal error: " + text();
    }
    // Reached only by a value outside the enumerators, which is then shown as an internal error.
    return "Internal error: " + text();
}

}  // namespace

// The members are initialised in the order of their declaration: display_ is built last and reads
// payload_, since the parameter has already been moved from.
DlnaServerError::DlnaServerError(Kind kind, std::variant<std::monostate, std::string, std::error_code> payload)
    : kind_(kind), payload_(std::move(payload)), display_(display_of(kind_, payload_)) {}

DlnaServerError DlnaServerError::io(std::error_code error) { return {Kind::Io, error}; }
DlnaServerError DlnaServerError::config(std::string text) { return {Kind::Config, std::move(text)}; }
DlnaServerError DlnaServerError::not_running() { return {Kind::NotRunning, std::monostate{}}; }
DlnaServerError DlnaServerError::already_running() { return {Kind::AlreadyRunning, std::monostate{}}; }
DlnaServerError DlnaServerError::library(std::string text) { return {Kind::Library, std::move(text)}; }
DlnaServerError DlnaServerError::http(std::string text) { return {Kind::Http, std::move(text)}; }
DlnaServerError DlnaServerError::internal(std::string text) { return {Kind::Internal, std::move(text)}; }

// For the other kinds the result is a default error code, which tests as false.
std::error_code DlnaServerError::io_error() const noexcept {
    if (const auto* e = std::get_if<std::error_code>(&payload_))
        return *e;
    return {};
}

// With kDlnaStartFailed and an already_running() error the result is "DLNA start failed: DLNA
// server is already running".
std::string dlna_command_failure(std::string_view prefix, const DlnaServerError& error) {
    std::string text(prefix);
    text += error.display();
    return text;
}

}  // namespace tavrelo::core::dlna_server
