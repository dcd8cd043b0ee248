// The receiver's remote-control requests: what each asks of the slider, and
// who is answered at all. The server runs on the loopback; the "receiver"
// is 127.0.0.2, and a stranger calls from 127.0.0.3.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/network_player/airplay/dacp.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player::airplay {
namespace {

using namespace std::chrono_literals;

TEST(DacpVolumeRequest, EachFormTheReceiversSendAndWhatIsRefused) {
    struct Case {
        const char* command;
        std::uint8_t current;
        // Empty when the command asks for no level: not a number, trailing text, an empty value,
        // another property, or a command that doesn't set the volume.
        std::optional<std::uint8_t> wanted;
    };
    const std::vector<Case> cases = {
        {"setproperty?dmcp.device-volume=-15.000000", 80, 50},
        {"setproperty?dmcp.device-volume=0.000000", 10, 100},
        {"setproperty?dmcp.device-volume=-30.000000", 60, 0},
        {"setproperty?dmcp.device-volume=-144.000000", 60, 0},
        {"setproperty?dmcp.device-volume=3", 60, 100},
        {"setproperty?dmcp.device-volume=-29.7", 60, 1},
        {"setproperty?include-speaker-id=123&dmcp.volume=42", 60, 42},
        {"setproperty?dmcp.volume=42.6", 60, 43},
        {"setproperty?dmcp.volume=250", 60, 100},
        {"volumeup", 60, 65},
        {"volumeup", 98, 100},
        {"volumedown", 3, 0},
        {"setproperty?dmcp.device-volume=nan", 60, std::nullopt},
        {"setproperty?dmcp.device-volume=-15dB", 60, std::nullopt},
        {"setproperty?dmcp.device-volume=", 60, std::nullopt},
        {"setproperty?dacp.shufflestate=1", 60, std::nullopt},
        {"playpause", 60, std::nullopt},
        {"getproperty?properties=dmcp.volume", 60, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dacp_volume_request(c.command, c.current), c.wanted) << c.command;
}

using Bytes = std::vector<std::uint8_t>;

// The receiver's two reads before it sets its own speaker, byte for byte as
// shairport-sync walks them, and its speaker number from its announced name.
TEST(DacpAnswers, TheVolumePropertyAndTheOneSpeakerList) {
    // The outer length counts what follows it: two entries of 8 header bytes and 4 value bytes
    // make 24. Numbers are big-endian, with status 200 first and the level 60 after it.
    EXPECT_EQ(dacp_volume_answer(60), (Bytes{'c', 'm', 'g', 't', 0, 0, 0, 24,                      //
                                             'm', 's', 't', 't', 0, 0, 0, 4, 0, 0, 0, 200,       //
                                             'c', 'm', 'v', 'o', 0, 0, 0, 4, 0, 0, 0, 60}));
    // The lengths nest. Inside mdcl the entries take 9, 13, 12 and 16 bytes, which makes 50; casp
    // holds the 12-byte status plus mdcl with its header, 12 + 58 = 70. A longer name would change
    // both sums. The speaker number fills eight bytes, so its 48 bits come after two zeros.
    EXPECT_EQ(dacp_speakers_answer("Salon", 0x244F660A7DB6),
              (Bytes{'c', 'a', 's', 'p', 0, 0, 0, 70,                                              //
                     'm', 's', 't', 't', 0, 0, 0, 4, 0, 0, 0, 200,                                 //
                     'm', 'd', 'c', 'l', 0, 0, 0, 50,                                              //
                     'c', 'a', 'i', 'a', 0, 0, 0, 1, 1,                                            //
                     'm', 'i', 'n', 'm', 0, 0, 0, 5, 'S', 'a', 'l', 'o', 'n',                      //
                     'c', 'm', 'v', 'o', 0, 0, 0, 4, 0, 0, 0, 100,                                 //
                     'm', 's', 'm', 'a', 0, 0, 0, 8, 0, 0, 0x24, 0x4F, 0x66, 0x0A, 0x7D, 0xB6}));
    // The number is the twelve hex digits before the '@', in either case. Without an '@', with
    // eleven digits, with a letter outside hex or with nothing in front, the result is 0.
    const std::pair<const char*, std::uint64_t> names[] = {
        {"244F660A7DB6@Salon", 0x244F660A7DB6}, {"244f660a7db6@Salon", 0x244F660A7DB6},
        {"Salon", 0},  {"244F660A7DB@Salon", 0}, {"244F660A7DBZ@Salon", 0}, {"@Salon", 0}};
    for (const auto& [name, id] : names) EXPECT_EQ(airplay_speaker_id(name), id) << name;
}

// One request from `from`, the status line of the answer ("" when the
// server closed without one).
std::string dacp_call(std::uint16_t port, const char* from, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[512];
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            // Bounds each wait at 5 seconds, so a server that neither answers nor closes can't
            // hang the test.
            if (::poll(&ready, 1, 5000) <= 0) break;
            const auto got = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative value an error such as a reset; either ends
            // the answer with what has arrived so far.
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    // Without a line end, find returns npos and substr keeps the whole text, so an empty answer
    // stays "".
    return answer.substr(0, answer.find("\r\n"));
}

// An empty `remote` leaves the Active-Remote header out altogether, which is a different case from
// sending a wrong one.
std::string dacp_get(const std::string& path, const std::string& remote) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (remote.empty() ? "" : "Active-Remote: " + remote + "\r\n") +
           "\r\n";
}

TEST(DacpServer, AnswersOnlyTheReceiverWithTheSessionsActiveRemote) {
    // The callbacks below hold these locals by reference. They are declared before the server and
    // therefore destroyed after it.
    std::atomic<std::uint8_t> slider{60};
    std::vector<std::uint8_t> asked;
    std::mutex asked_mutex;
    DacpSettings settings{{127, 0, 0, 1}, {127, 0, 0, 2}, "0123456789ABCDEF", "1986535575",
                          [&]() -> std::optional<std::uint8_t> { return slider.load(); },
                          [&](std::uint8_t level) {
                              // The test thread reads the same list, so both sides take the mutex.
                              std::lock_guard lock(asked_mutex);
                              asked.push_back(level);
                              slider.store(level);
                          },
                          false};
    auto started = DacpServer::start(std::move(settings));
    // The error text is read only if the check fails; on success the variant holds no string and
    // std::get would throw.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DacpServer>>(started)) << std::get<std::string>(started);
    const auto& server = std::get<std::unique_ptr<DacpServer>>(started);
    // The settings name no port, so the one in use is asked of the server.
    const std::uint16_t port = server->port();
    const std::string volume = "/ctrl-int/1/setproperty?dmcp.device-volume=-15.000000";

    // A caller from another address gets no status line at all, even with the right number.
    EXPECT_EQ(dacp_call(port, "127.0.0.3", dacp_get(volume, "1986535575")), "");
    // The right address is not enough: a number that is off by one and a missing header are both
    // refused with 403.
    EXPECT_EQ(dacp_call(port, "127.0.0.2", dacp_get(volume, "1986535576")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(dacp_call(port, "127.0.0.2", dacp_get(volume, "")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(dacp_call(port, "127.0.0.2", dacp_get("/ctrl-int/1/playpause", "1986535575")), "HTTP/1.1 400 Bad Request");
    // The two reads are answered with 200 and must not reach the level callback, as the check for
    // an empty list below confirms.
    EXPECT_EQ(dacp_call(port, "127.0.0.2", dacp_get("/ctrl-int/1/getspeakers", "1986535575")), "HTTP/1.1 200 OK");
    EXPECT_EQ(dacp_call(port, "127.0.0.2", dacp_get("/ctrl-int/1/getproperty?properties=dmcp.volume", "1986535575")),
              "HTTP/1.1 200 OK");
    // Only paths under /ctrl-int/1/ are served; the property alone, though valid, does not count.
    EXPECT_EQ(dacp_call(port, "127.0.0.2", dacp_get("/other/setproperty?dmcp.volume=3", "1986535575")),
              "HTTP/1.1 404 Not Found");
    // The path and number would be accepted with GET, so the 400 here comes from the method.
    EXPECT_EQ(dacp_call(port, "127.0.0.2", "POST /ctrl-int/1/volumeup HTTP/1.1\r\nActive-Remote: 1986535575\r\n\r\n"),
              "HTTP/1.1 400 Bad Request");
    // Headers that never end are cut off at the size bound.
    EXPECT_EQ(dacp_call(port, "127.0.0.2", "GET /ctrl-int/1/volumeup HTTP/1.1\r\nX: " + std::string(20000, 'a')), "");
    {
        std::lock_guard lock(asked_mutex);
        // None of the requests so far may have moved the slider. The lock sits in its own block
        // because the next accepted request takes the same mutex in the callback.
        EXPECT_TRUE(asked.empty());
    }

    // The callback stores 50 in the slider, so the volumedown that follows starts from there and
    // asks for 45. From the first level, 60, it would have asked for 55.
    EXPECT_EQ(dacp_call(port, "127.0.0.2", dacp_get(volume, "1986535575")), "HTTP/1.1 204 No Content");
    EXPECT_EQ(dacp_call(port, "127.0.0.2", dacp_get("/ctrl-int/1/volumedown", "1986535575")), "HTTP/1.1 204 No Content");
    std::lock_guard lock(asked_mutex);
    EXPECT_EQ(asked, (std::vector<std::uint8_t>{50, 45}));
}

// A peer that connects and sends nothing holds the server for the request
// bound at most; the receiver is answered after it.
TEST(DacpServer, ASilentPeerIsDroppedAfterTheRequestBound) {
    DacpSettings settings{{127, 0, 0, 1}, {127, 0, 0, 2}, "0123456789ABCDEF", "7",
                          []() -> std::optional<std::uint8_t> { return 60; }, [](std::uint8_t) {}, false};
    auto started = DacpServer::start(std::move(settings));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DacpServer>>(started));
    const std::uint16_t port = std::get<std::unique_ptr<DacpServer>>(started)->port();
    const auto begin = std::chrono::steady_clock::now();
    // The blank line that ends the headers is missing, so the server keeps waiting for more until
    // its bound runs out, then closes without a status.
    EXPECT_EQ(dacp_call(port, "127.0.0.2", "GET /ctrl-int/1/volumeup HTTP/1.1\r\n"), "");
    // dacp_call gives up by itself after 5 seconds and would return "" as well. Staying under 4
    // seconds shows that it was the server that closed.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
    // The same server must still take a complete request after dropping the unfinished one.
    EXPECT_EQ(dacp_call(port, "127.0.0.2", dacp_get("/ctrl-int/1/volumeup", "7")), "HTTP/1.1 204 No Content");
}

}  // namespace
}  // namespace tavrelo::core::network_player::airplay
