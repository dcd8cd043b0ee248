/*
 * Drives the RTSP client over real loopback TCP against a scripted FakeRtspServer, which records
 * the requests it gets and answers through a callback. The tests go from the inside out: the
 * identity derived from a client id, the text of one request, the judgement of an answer, then the
 * control thread that owns the connection and serves a queue of notifications and calls. Results
 * come back as a variant or an optional in which text stands for a failure, and these texts are
 * compared exactly where the wording is fixed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "core/network_player/airplay/rtsp.hpp"
#include "support/fake_rtsp_server.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player::airplay {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::FakeRtspServer;
using test::RtspAnswer;
using test::RtspRequestSeen;

// Returns nullptr when the connect fails, so callers assert the pointer before using it. The
// default client id has sixteen different hex digits, which makes a shifted or swapped part
// visible in the derived headers.
std::unique_ptr<RtspConnection> connect_to(const FakeRtspServer& server, std::uint64_t client_id = 0x0123456789ABCDEFull) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return nullptr;
    // Bounds a read to 5 s, so a missing answer fails a test instead of hanging it. The option
    // belongs to the socket, so the duplicate made below shares it.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The connection gets two descriptors of the same socket.
    return std::make_unique<RtspConnection>(fd, ::dup(fd), "127.0.0.1", client_id);
}

TEST(RtspIdentity, DerivesTheHeadersFromTheClientId) {
    const auto identity = rtsp_identity(0x0123456789ABCDEFull);
    EXPECT_EQ(identity.client_instance, "0123456789ABCDEF");
    // The DACP-ID is the client id rotated left by 17 bits: the 17 bits shifted out at the top
    // come back at the bottom through the shift by 47.
    EXPECT_EQ(identity.dacp_id, fmt::format("{:016X}", (0x0123456789ABCDEFull << 17) | (0x0123456789ABCDEFull >> 47)));
    // Active-Remote is the upper half of the id in decimal (0x01234567 is 19088743), and the URL
    // number is the lower half.
    EXPECT_EQ(identity.active_remote, std::to_string(0x01234567u));
    EXPECT_EQ(identity.url_number, std::to_string(0x89ABCDEFu));
    // Bits 12 to 15 of a drawn id must be 4; several draws make a chance hit unlikely.
    for (int i = 0; i < 8; ++i) EXPECT_EQ((draw_client_id() >> 12) & 0xF, 4u);
    // A DACP-ID that would start with 0 starts with 1 instead (the rest
    // kept), as the receiver's DNS-SD match needs.
    const std::uint64_t leading_zero = (0x0123456789ABCDEFull >> 17) | (0x0123456789ABCDEFull << 47);
    // The input is the default id rotated right by 17, so the derivation rotates it back to
    // 0123456789ABCDEF, whose first digit then becomes 1.
    EXPECT_EQ(rtsp_identity(leading_zero).dacp_id, "1123456789ABCDEF");
}

TEST(RtspRequest, WritesTheRequestAndCountsTheSequence) {
    FakeRtspServer server([](const RtspRequestSeen&) { return RtspAnswer{FakeRtspServer::ok("Audio-Latency:   11025  \r\nno colon here\r\n")}; });
    auto connection = connect_to(server);
    ASSERT_TRUE(connection);
    auto first = write_rtsp_request(*connection, "OPTIONS", "*", {}, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<RtspResponse>(first));
    // The whole header list is compared: the blanks around 11025 must be trimmed, and the line
    // without a colon must leave no entry.
    EXPECT_EQ(std::get<RtspResponse>(first).headers, (RtspHeaders{{"Audio-Latency", "11025"}}));
    // Set by hand here, since no SETUP runs. The first request went out before it and must
    // therefore show no Session line.
    connection->session = "1A2B";
    const std::vector<std::uint8_t> body = {'h', 'i'};
    ASSERT_TRUE(std::holds_alternative<RtspResponse>(
        write_rtsp_request(*connection, "SET_PARAMETER", std::nullopt, {{"RTP-Info", "rtptime=5"}}, RtspBody{"text/parameters", body})));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The complete head is compared, so the header order counts, and so does the absence of
    // Session and Content-Length in a request that has neither.
    EXPECT_EQ(seen[0].head,
              "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: iTunes/7.6.2 (Windows; N;)\r\nClient-Instance: 0123456789ABCDEF\r\n"
              "DACP-ID: " + connection->identity.dacp_id + "\r\nActive-Remote: " + connection->identity.active_remote + "\r\n");
    EXPECT_EQ(seen[1].url, "rtsp://127.0.0.1/" + std::to_string(0x89ABCDEFu));
    EXPECT_EQ(seen[1].header("CSeq"), "2");
    EXPECT_EQ(seen[1].header("Session"), "1A2B");
    // The order from Session on is fixed too: the caller's own headers come before the two that
    // describe the body.
    EXPECT_EQ(seen[1].head.substr(seen[1].head.find("Session")),
              "Session: 1A2B\r\nRTP-Info: rtptime=5\r\nContent-Type: text/parameters\r\nContent-Length: 2\r\n");
    EXPECT_EQ(seen[1].body, "hi");
}

TEST(RtspRequest, JudgesTheAnswers) {
    struct Case {
        std::string answer;
        std::string error;           // empty: success
        std::string body = {};       // the body read on success
        bool close_after = false;
    };
    // Ten bytes over the limit, to show that a longer body is cut at kMaxRtspBody and still counts
    // as success.
    const std::string big(kMaxRtspBody + 10, 'z');
    // With two Content-Length lines the first one decides, and "abc" counts as no body: had the 3
    // been taken, the read would wait for bytes that do not come. A status of +200 is read as 200,
    // while 70000 makes the line unreadable rather than refused.
    const std::vector<Case> cases = {
        {"RTSP/1.0 200 OK\r\n\r\n", ""},
        {"RTSP/1.0 453 Not Enough Bandwidth\r\n\r\n", "SETUP refusé (453)"},
        {"RTSP1.0 200 OK\r\n\r\n", "SETUP : réponse illisible : RTSP1.0 200 OK"},
        {"RTSP/1.0 70000 X\r\n\r\n", "SETUP : réponse illisible : RTSP/1.0 70000 X"},
        {"RTSP/1.0\r\n\r\n", "SETUP : réponse illisible : RTSP/1.0"},
        {"RTSP/1.0 +200 OK\r\n\r\n", ""},
        {"RTSP/1.0 - OK\r\n\r\n", "SETUP : réponse illisible : RTSP/1.0 - OK"},
        {"RTSP/1.0 \xFF\xFE 200\r\n\r\n", "SETUP : stream did not contain valid UTF-8"},
        {"RTSP/1.0 200 OK\r\ncontent-length: 5\r\n\r\nhello", "", "hello"},
        {"RTSP/1.0 200 OK\r\nContent-Length: abc\r\nContent-Length: 3\r\n\r\n", "", ""},
        {"RTSP/1.0 500 Oops\r\nContent-Length: 4\r\n\r\nbody", "SETUP refusé (500)"},
        {"RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", "SETUP : failed to fill whole buffer", "", true},
        {"RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, "", big.substr(0, kMaxRtspBody), true},
        {"RTSP/1.0 200 OK\r\n" + std::string(70'000, 'h') + "\r\n\r\n", "SETUP : réponse illisible : en-têtes trop longs", "", true},
        {"", "SETUP : réponse illisible : ", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 40));
        // A fresh server and connection for each case, as some cases close the connection and
        // others leave unread bytes behind.
        FakeRtspServer server([&](const RtspRequestSeen&) { return RtspAnswer{c.answer, c.close_after}; });
        auto connection = connect_to(server);
        ASSERT_TRUE(connection);
        // The answer read from the receiver, and the same bytes held whole
        // (the fuzz target's entry), are judged alike.
        for (const auto& result : {write_rtsp_request(*connection, "SETUP", std::nullopt, {}, std::nullopt),
                                   parse_rtsp_response(c.answer, "SETUP")}) {
            if (c.error.empty()) {
                // The streamed std::get runs only when the assertion fails; on a success it would
                // throw, because the variant then holds no string.
                ASSERT_TRUE(std::holds_alternative<RtspResponse>(result)) << std::get<std::string>(result);
                const auto& body = std::get<RtspResponse>(result).body;
                EXPECT_EQ(std::string(body.begin(), body.end()), c.body);
            } else {
                ASSERT_TRUE(std::holds_alternative<std::string>(result));
                EXPECT_EQ(std::get<std::string>(result), c.error);
            }
        }
    }
}

TEST(RtspRequest, ReportsASilentReceiverAfterTheTimeOut) {
    FakeRtspServer server([](const RtspRequestSeen&) { return RtspAnswer{std::nullopt}; });
    auto connection = connect_to(server);
    ASSERT_TRUE(connection);
    // Replaces the 5 s of connect_to by 200 ms to keep the test short.
    timeval tv{0, 200'000};
    ::setsockopt(connection->socket(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto result = write_rtsp_request(*connection, "FLUSH", std::nullopt, {}, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_TRUE(std::get<std::string>(result).starts_with("FLUSH : ")) << std::get<std::string>(result);
}

TEST(RtspControlThread, CoalescesNotificationsAndAnswersCalls) {
    const auto notify = [](std::string key, std::string method) {
        return RtspCommand{RtspNotify{std::move(key), std::move(method), std::nullopt, {}, std::nullopt, false}};
    };
    // A and B share a key, so the later B replaces A. The call between them has no key and must
    // survive, which leaves FLUSH, B, C, D.
    std::deque<RtspCommand> batch = {notify("text/parameters", "A"), RtspCommand{RtspCall{"FLUSH", {}, nullptr}},
                                     notify("text/parameters", "B"), notify("image/jpeg", "C"),
                                     notify("application/x-dmap-tagged", "D")};
    coalesce_rtsp_batch(batch);
    std::vector<std::string> kept;
    for (const auto& c : batch)
        kept.push_back(std::visit([](const auto& v) { return v.method; }, c));
    EXPECT_EQ(kept, (std::vector<std::string>{"FLUSH", "B", "C", "D"}));

    // The thread continues the set-up's numbering; failed notifications
    // with record_failure leave the latest text.
    FakeRtspServer server([](const RtspRequestSeen& r) {
        // CSeq 2 gets 401 and a later OPTIONS gets 403, so the two failures can be told apart
        // below.
        if (r.method == "OPTIONS") return RtspAnswer{"RTSP/1.0 " + std::string(r.header("CSeq") == "2" ? "401" : "403") + " No\r\n\r\n"};
        if (r.method == "GET_PARAMETER") return RtspAnswer{std::nullopt};
        return RtspAnswer{FakeRtspServer::ok()};
    });
    auto connection = connect_to(server);
    ASSERT_TRUE(connection);
    // Uses up CSeq 1 before the thread takes over the connection; the thread's first request must
    // then be number 2.
    ASSERT_TRUE(std::holds_alternative<RtspResponse>(write_rtsp_request(*connection, "RECORD", std::nullopt, {}, std::nullopt)));
    auto started = start_rtsp_thread(std::move(connection));
    ASSERT_TRUE(std::holds_alternative<RtspControl>(started));
    auto control = std::move(std::get<RtspControl>(started));
    LogCapture log;
    rtsp_notify(control.queue, "a", "OPTIONS", {}, std::nullopt, true);
    // A call waits for its answer and returns nullopt on success. As the queue is served in order,
    // its return also shows that the notification before it has been dealt with.
    EXPECT_EQ(rtsp_call(control.queue, "FLUSH", {{"RTP-Info", "seq=1;rtptime=2"}}), std::nullopt);
    rtsp_notify(control.queue, "b", "OPTIONS", {}, std::nullopt, true);
    EXPECT_EQ(rtsp_call(control.queue, "TEARDOWN", {}), std::nullopt);
    // The 401 was overwritten by the later 403; the log still has the first.
    EXPECT_EQ(control.last_error->take(), std::optional<std::string>("OPTIONS refusé (403)"));
    EXPECT_TRUE(log.contains("📡 AirPlay : OPTIONS sans succès (OPTIONS refusé (401))"));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 5u);
    // 28 characters reach to the carriage return after the 2, so a number such as 20 would not
    // match.
    EXPECT_EQ(seen[1].head.substr(0, 28), "OPTIONS * RTSP/1.0\r\nCSeq: 2\r");
    EXPECT_EQ(seen[2].header("RTP-Info"), "seq=1;rtptime=2");
    EXPECT_EQ(seen[4].method, "TEARDOWN");

    // A call the receiver never answers; a call after the stop.
    const auto asked = std::chrono::steady_clock::now();
    // The caller gives up after 300 ms, but the thread is still reading, which is the state the
    // stop below has to break.
    EXPECT_EQ(rtsp_call(control.queue, "GET_PARAMETER", {}, 300ms), std::optional<std::string>("GET_PARAMETER : pas de réponse"));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
    // Keeps a handle to the queue, to try a call after the control was stopped.
    const auto queue = control.queue;
    const auto stopping = std::chrono::steady_clock::now();
    stop_rtsp_thread(control);
    // Left alone, the read could last the 5 s set in connect_to.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);  // the shutdown cut the pending read short
    EXPECT_EQ(rtsp_call(queue, "FLUSH", {}), std::optional<std::string>("connexion fermée"));
    EXPECT_EQ(rtsp_call(nullptr, "FLUSH", {}), std::optional<std::string>("connexion fermée"));
}

}  // namespace
}  // namespace tavrelo::core::network_player::airplay
