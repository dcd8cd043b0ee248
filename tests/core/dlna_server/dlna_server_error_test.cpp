/*
 * Checks the texts users see when the media server fails, from a single error up to the message of
 * a failed command. The first test goes through the kinds of error and the four command prefixes
 * with fixed inputs. The second takes a real error code from the system by binding a port twice,
 * and follows it through the same two steps. The texts are compared whole, so a changed word or
 * separator fails.
 */
#include "core/dlna_server/dlna_server_error.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tavrelo::core::dlna_server {
namespace {

TEST(DlnaServerError, DisplayTexts) {
    struct Case {
        DlnaServerError error;
        std::string display;
    };
    // The last two cases have an empty detail and show that the prefix stays, with its colon and
    // space.
    const Case cases[] = {
        {DlnaServerError::io(std::make_error_code(std::errc::permission_denied)), "I/O error: Permission denied"},
        {DlnaServerError::config("port 0"), "Invalid config: port 0"},
        {DlnaServerError::not_running(), "DLNA server is not running"},
        {DlnaServerError::already_running(), "DLNA server is already running"},
        {DlnaServerError::library("database is locked"), "Library access error: database is locked"},
        {DlnaServerError::http("bad request"), "HTTP error: bad request"},
        {DlnaServerError::internal(""), "Internal error: "},
        {DlnaServerError::config(""), "Invalid config: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        // what() must give the same text as display(), so that code catching a plain
        // std::exception reports the same message.
        EXPECT_STREQ(c.error.what(), c.display.c_str());
    }
    EXPECT_EQ(dlna_command_failure(kDlnaStopFailed, DlnaServerError::not_running()),
              "DLNA stop failed: DLNA server is not running");
    EXPECT_EQ(dlna_command_failure(kDlnaStartFailed, DlnaServerError::already_running()),
              "DLNA start failed: DLNA server is already running");
    EXPECT_EQ(dlna_command_failure(kDlnaRestartStartFailed, DlnaServerError::http("x")),
              "DLNA restart (start) failed: HTTP error: x");
    EXPECT_EQ(dlna_command_failure(kDlnaRestartStopFailed, DlnaServerError::internal("y")),
              "DLNA restart (stop) failed: Internal error: y");
}

// A port that another socket holds: the start prefix, the I/O prefix and the
// system's own message, in this order.
TEST(DlnaServerError, TakenPortIsAnIoError) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    // The port stays 0, so the system picks a free one. getsockname then writes it back into this
    // address, and the second bind asks for exactly that port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const int second = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(second, 0);
    ASSERT_NE(::bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Read before the sockets are closed, as close may overwrite errno.
    const std::error_code taken(errno, std::system_category());
    ::close(second);
    ::close(holder);

    const auto error = DlnaServerError::io(taken);
    EXPECT_EQ(error.kind(), DlnaServerError::Kind::Io);
    // The code is from the system category; it equals the portable condition because the standard
    // library maps EADDRINUSE to it.
    EXPECT_EQ(error.io_error(), std::errc::address_in_use);
    EXPECT_EQ(dlna_command_failure(kDlnaStartFailed, error), "DLNA start failed: I/O error: Address already in use");
}

}  // namespace
}  // namespace tavrelo::core::dlna_server
