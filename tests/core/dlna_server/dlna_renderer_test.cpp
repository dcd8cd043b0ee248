// A real renderer plays from the media server: gmediarender, inside the
// test's network namespace on a private link (libupnp refuses loopback),
// is told a /media link by SOAP through curl and fetches it.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/dlna_server/server.hpp"
#include "dlna_catalogue.hpp"
#include "helper/task/runtime.hpp"
#include "platform/net/local_addresses.hpp"
#include "support/log_capture.hpp"
#include "support/net_namespace.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace core::dlna_server;

// Serves as the track's id in the catalogue, as the last part of the media link and in the log
// line waited for, so the three must stay the same.
constexpr const char* kTrack = "0123456789abcdef0123456789abcdef";

// Posts one AVTransport action to the renderer and returns the body of the answer. The arguments
// go into the envelope as raw XML, so the caller has to escape them. Curl's exit code is not
// looked at: a failed action shows later, when the streaming line does not appear.
std::string soap(const std::string& url, const std::string& action, const std::string& arguments) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action +
        " xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>" + arguments + "</u:" +
        action + "></s:Body></s:Envelope>";
    // The action named in this header has to match the element in the body. The limit of 10
    // seconds keeps a silent renderer from hanging the test.
    auto r = run_process({"curl", "-s", "-m", "10", "-H", "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                          "SOAPAction: \"urn:schemas-upnp-org:service:AVTransport:1#" + action + "\"",
                          "--data-binary", body, url});
    return r.out;
}

TEST(DlnaRenderer, GmediarenderPlaysAMediaLink) {
    TAVRELO_IN_NET_NAMESPACE();
    if (run_process({"sh", "-c", "command -v gmediarender"}).exit_code != 0) GTEST_SKIP() << "no gmediarender";
    const std::string link_error = add_namespace_link("tavdms", "10.204.0.1");
    if (!link_error.empty()) GTEST_SKIP() << link_error;
    // The same address as the link made above, so that the server sees this link as its network
    // adapter. The last line of the test takes the override back.
    platform::net::set_test_adapters(std::vector<platform::net::AdapterAddress>{{true, {10, 204, 0, 1}}});

    DlnaCatalogue cat;
    const std::string audio = (cat.dir() / "tone.wav").string();
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", audio})
                  .exit_code,
              0);
    // The library_dirs row is needed because the provider refuses a track whose file lies outside
    // the shared folders.
    cat.exec("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique');"
             "INSERT INTO library_dirs (id, library_id, path, name) VALUES ('d1', 1, '" + cat.dir().path().string() +
             "', 'music');"
             "INSERT INTO library_files (id, library_id, path, filename, extension) VALUES ('f1', 1, '" + audio +
             "', 'tone.wav', 'wav');"
             "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) VALUES ('" +
             std::string(kTrack) + "', 1, 'f1', 'Tone', 'tone');");

    helper::task::Runtime runtime{2, 2};
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Tavrelo", "uuid-r", port));
    DlnaServerHandle handle(config, tavrelo::service::dlna::make_library_provider(cat.pool()));
    // Starts before the server, so the check of levels at the end covers its startup lines too.
    LogCapture log;
    runtime.block_on(run_dlna_server(handle, runtime));

    PeerProcess peer;
    // The fake sink discards the sound, so no audio device is needed. Port 49494 appears again in
    // the control address below.
    ASSERT_TRUE(peer.start({"gmediarender", "-I", "tavdms", "-p", "49494", "-f", "Renderer", "-u",
                            "5ee1c0de-0000-4000-8000-000000000042", "--gstout-audiosink=fakesink", "--logfile=stderr"},
                           cat.dir() / "gmediarender.log"));
    if (!peer.wait_ready([&] { return peer.log().find("Ready for rendering") != std::string::npos; }))
        GTEST_SKIP() << "gmediarender did not start on the namespace's link:\n" << peer.log();

    const std::string control = "http://10.204.0.1:49494/upnp/control/rendertransport1";
    const std::string media = "http://10.204.0.1:" + std::to_string(port) + "/media/" + kTrack;
    // The link must be set before Play, which starts whatever was set last.
    soap(control, "SetAVTransportURI", "<CurrentURI>" + media + "</CurrentURI><CurrentURIMetaData></CurrentURIMetaData>");
    soap(control, "Play", "<Speed>1</Speed>");
    // The proof is the server's own log line for the track. The fetch happens after the Play call,
    // in the renderer's time, hence the wait.
    EXPECT_TRUE(eventually([&] { return log.contains(std::string("Streaming track id=") + kTrack); },
                           std::chrono::seconds(20)))
        << peer.log();
    // Less severe levels have higher numbers here, so a line at Warn or worse fails the test.
    for (const auto& line : log.lines())
        EXPECT_GT(static_cast<int>(line.level), static_cast<int>(log::Level::Warn)) << line.message;
    peer.stop();
    runtime.block_on(stop_dlna_server(handle));
    platform::net::set_test_adapters(std::nullopt);
}

}  // namespace
}  // namespace tavrelo::test
