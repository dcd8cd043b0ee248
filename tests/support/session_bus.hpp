#pragma once
// A private D-Bus session bus for tests: a dbus-daemon of the test's own
// that starts no services, stopped by its PID when the object goes away.
// Code and programs under test reach it through DBUS_SESSION_BUS_ADDRESS.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tavrelo::test {

// The session bus every test process starts with: an address nothing listens
// on, so that a test that names no bus of its own never reaches the
// desktop's (support/test_support.cpp).
inline constexpr const char* kNoSessionBus = "unix:path=/nonexistent/tavrelo-tests-have-no-session-bus";

// A dbus-daemon session bus of the test's own.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    const std::string& address() const noexcept { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::filesystem::path dir_, config_;
};

}  // namespace tavrelo::test
