// What devices on the network send to the local servers and the amplifier
// sessions, under the mutation driver: SSDP searches and answers, the path
// and Range header of a request for a served file, Denon reply lines and
// ISCP frames. Same budget and campaign as the other parsers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "core/amp_remote/denon.hpp"
#include "core/amp_remote/onkyo.hpp"
#include "core/amp_remote/yamaha.hpp"
#include "core/dlna_server/ssdp.hpp"
#include "core/network_player/airplay/rtsp.hpp"
#include "core/network_player/discovery.hpp"
#include "fuzz/mutation_driver.hpp"
#include "helper/http_server/http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test::fuzz {
namespace {

// Thrown (it is no std::exception, so the driver counts a finding) when a
// served answer reaches a file outside the served folder or past its end, or
// a driver claims more bytes than it was given.
struct DeviceFuzzBreach {};

// The folder tree behind the http_static_file target: one file that may be served, and one outside
// the root that may not. The paths are built from one another, so the declaration order of the
// members matters: dir, then root, then inside.
struct DeviceFuzzFiles {
    TempDir dir;
    std::filesystem::path root = dir / "racine";
    std::filesystem::path inside = root / "A b" / "piste.flac";
    std::filesystem::path secret = dir / "secret.txt";
    DeviceFuzzFiles() {
        // The parent of inside is "A b" under the root, so this one call creates the root as well.
        // It has to come first, since opening an ofstream does not create folders.
        std::filesystem::create_directories(inside.parent_path());
        std::ofstream(inside, std::ios::binary) << std::string(1000, 'a');
        std::ofstream(secret, std::ios::binary) << std::string(777, 's');
        // Two ways out of the root without any "..": a link that points straight at the outside
        // file, and below it a folder link to the parent, through which /haut/secret.txt names the
        // same file.
        std::filesystem::create_symlink(secret, root / "lien.flac");
        std::filesystem::create_directory_symlink(dir.path(), root / "haut");
    }
};

// The tree is built on the first call and shared by later inputs, so a target must only read from
// it.
const DeviceFuzzFiles& device_fuzz_files() {
    static const DeviceFuzzFiles files;  // kept for the whole run
    return files;
}

// Cuts the first line off the front of input and returns it without its newline. With "GET\n/x\n"
// it returns "GET" and leaves "/x\n". When there is no newline, find gives npos, which the min
// turns into the full size: the whole text is returned and input ends up empty. The second min
// keeps remove_prefix within the view in that case.
std::string device_fuzz_first_line(std::string_view& input) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    std::string line(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
    return line;
}

// A session hands the driver what arrived after what it left unread: the
// input comes in two pieces, the second appended to the first's rest.
template <typename Driver>
std::string feed_amp_driver(std::string_view input) {
    // The driver and the view live across both calls, so state left by the first piece is in place
    // when the second arrives.
    Driver driver;
    core::amp_remote::AmpSharedView view;
    // The cut falls at half the length, wherever that lands: 5 bytes split into 2 and 3. A reply
    // is therefore often broken in the middle, and the driver has to leave the unfinished part
    // unconsumed for the next call.
    std::string pending(input.substr(0, input.size() / 2));
    std::size_t used = driver.parse_replies(pending, view);
    // Checked before the erase, because erase(0, used) clips a count that is too large and would
    // hide the false claim.
    if (used > pending.size()) throw DeviceFuzzBreach{};
    pending.erase(0, used);
    pending += input.substr(input.size() / 2);
    used = driver.parse_replies(pending, view);
    if (used > pending.size()) throw DeviceFuzzBreach{};
    const auto& main = view.state.main;
    // The summary reports the volume in steps of ten, or "-" when none was read, so nearby volumes
    // give the same text.
    return std::string(main.power ? "allumé " : "éteint ") + (view.cover ? "image " : "") +
           (view.state.zone2 ? "zone 2 " : "") + (main.volume ? std::to_string(static_cast<int>(*main.volume / 10)) : "-");
}

// One Yamaha reply document given to every reader the session has (each
// reads the fields it knows and leaves the rest), then the commands that
// depend on what was read. The menu cursor must stay on a line.
std::string feed_yamaha_readers(std::string_view input) {
    namespace amp = core::amp_remote;
    // Text that is not valid JSON makes parse throw a std::exception, so the readers below only
    // see well-formed documents, though of any shape. The reply has to outlive zone2, which points
    // into it.
    const boost::json::value reply = boost::json::parse(input);
    amp::YamahaContext context;
    amp::AmpSharedView view;
    // Stays null when the document is not an object or has no "zone2" key, and the status reader
    // is handed that null as it is.
    const boost::json::value* zone2 = reply.is_object() ? reply.as_object().if_contains("zone2") : nullptr;
    // The one document stands in for both replies this reader takes. The context and view it fills
    // are then passed on to the later readers and to the commands.
    amp::yamaha_apply_features(reply, reply, context, view);
    amp::yamaha_apply_status(reply, zone2, context, view);
    amp::yamaha_apply_play_info(reply, view);
    amp::yamaha_apply_list_info(reply, context, view);
    const auto& net = view.state.net;
    // A cursor is an index into lines, so with 3 lines only 0 to 2 are valid, and with no lines
    // any cursor at all is a finding.
    if (net.cursor && *net.cursor >= net.lines.size()) throw DeviceFuzzBreach{};
    std::size_t sent = 0;
    // Built after the readers because the input command takes its id from the first input they
    // found, with "net radio" as the fallback when there is none. The volume is far beyond the 161
    // that the seed gives as its maximum, so the range handling is exercised.
    const entity::AmpCommand commands[] = {
        entity::AmpVolume{entity::AmpZone::Main, 1e9f}, entity::AmpNetSelect{7}, entity::AmpNav{entity::AmpNavKey::Down},
        entity::AmpInput{entity::AmpZone::Main, view.caps.inputs.empty() ? "net radio" : view.caps.inputs[0].id}};
    // Nothing is sent: a command counts when a path could be built for it from what was read.
    for (const auto& command : commands)
        if (amp::yamaha_command_path(command, context, view)) ++sent;
    return std::to_string(view.caps.inputs.size()) + " " + std::to_string(net.lines.size()) + " " +
           (amp::yamaha_net_mode(context, view) ? "réseau " : "") + std::to_string(sent) + " " + net.time;
}

std::string feed_rtsp_answer(std::string_view input) {
    namespace airplay = core::network_player::airplay;
    const auto answer = airplay::parse_rtsp_response(input, "SETUP");
    // The parser returns either a text, which ends the run here cut to 24 characters, or a
    // response. After this line the std::get below cannot throw.
    if (const auto* text = std::get_if<std::string>(&answer)) return text->substr(0, 24);
    const auto& response = std::get<airplay::RtspResponse>(answer);
    // Two separate bounds: the fixed limit on a body, and the input itself, since a Content-Length
    // may announce more bytes than arrived.
    if (response.body.size() > airplay::kMaxRtspBody || response.body.size() > input.size()) throw DeviceFuzzBreach{};
    // The pointer is null when the header is missing, and only its presence goes into the result.
    const auto* session = airplay::rtsp_header(response.headers, "Session");
    return std::to_string(response.headers.size()) + (session ? " session " : " ") + std::to_string(response.body.size());
}

// Each entry holds a name, the function run on an input, the starting inputs and the tokens
// offered to the mutation. A function returns a short text describing the outcome. The names must
// match those in the test instantiation at the end.
std::vector<FuzzTarget> device_fuzz_targets() {
    return {
        {"ssdp",
         [](std::string_view input) {
             // Static because the function runs once per input and the entries do not depend on
             // it.
             static const auto entries = core::dlna_server::ssdp_nt_entries("4d696e69-444c-164e-9d41-b827eb000001");
             std::string shape;
             // An input that is not a search leaves shape empty. The same bytes then go through
             // the answer parser as well, so both parsers see requests, answers and mixtures of
             // the two.
             if (const auto target = core::dlna_server::ssdp_search_target(input))
                 shape = std::to_string(core::dlna_server::ssdp_answered_entries(entries, *target).size());
             const auto location = core::network_player::parse_ssdp_answer(
                 input, {"urn:schemas-upnp-org:device:MediaRenderer:1", "ssdp:all"});
             return shape + (location ? " adresse" : " -");
         },
         {"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all\r\n\r\n",
          "M-SEARCH * HTTP/1.1\r\nst:   urn:schemas-upnp-org:device:MediaServer:1  \r\nST: upnp:rootdevice\r\n\r\n",
          "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://127.0.0.3:49494/description.xml\r\n"
          "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\nUSN: uuid:a1b2::urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n"},
         {"M-SEARCH", "HTTP/1.1 200 OK\r\n", "\r\n", "ST:", "st: ", "LOCATION:", "Location: ", "ssdp:all",
          "upnp:rootdevice", "uuid:", "urn:schemas-upnp-org:service:ContentDirectory:1", "\xC3", "\xFF", ":"}},
        {"http_static_file",
         [](std::string_view input) {
             // Three lines: the method, the path under the route, the Range header.
             const DeviceFuzzFiles& files = device_fuzz_files();
             helper::http_server::Request request;
             // For the first seed the method is "GET", the rest "/A%20b/piste.flac" and the range
             // "bytes=0-99". The order of these reads is the input format, as each call consumes
             // its line.
             request.method = device_fuzz_first_line(input);
             const std::string rest = device_fuzz_first_line(input);
             // The path is given twice, whole in the request and without the route as an argument,
             // and both must come from the same text.
             request.path = "/media" + rest;
             // With nothing left after the second line the range stays unset, which is a different
             // request from one with an empty Range header.
             if (!input.empty()) request.range = std::string(input);
             const auto response = helper::http_server::serve_static_file(
                 files.root, request, rest,
                 [](std::string_view, const std::filesystem::path&) { return std::string("audio/flac"); });
             // An answer without a file, such as a refusal, has nothing to compare and just
             // reports its status.
             if (response.file) {
                 struct stat served {};
                 struct stat allowed {};
                 // Compares inode numbers, taken from the descriptor that was really opened, so a
                 // link or an encoded path that leads elsewhere is noticed whatever name was asked
                 // for. The range must also end inside the file: on the 1000 bytes of piste.flac,
                 // bytes=0-99 gives offset 0 and length 100.
                 if (::fstat(response.file->file->fd(), &served) != 0 || ::stat(files.inside.c_str(), &allowed) != 0 ||
                     served.st_ino != allowed.st_ino ||
                     response.file->offset + response.file->length > static_cast<std::uint64_t>(served.st_size))
                     throw DeviceFuzzBreach{};
             }
             return std::to_string(response.status);
         },
         {"GET\n/A%20b/piste.flac\nbytes=0-99", "HEAD\n/A b/piste.flac\nbytes=-5", "GET\n/A%20b/piste.flac\nbytes=10-",
          "GET\n/lien.flac\n", "GET\n/haut/secret.txt\nbytes=0-1", "GET\n/../secret.txt\n", "POST\n/A%20b/piste.flac\n"},
         {"%2e%2e", "%2F", "%5C", "%00", "../", "./", "//", "/A%20b", "/piste.flac", "/haut", "/lien.flac",
          "bytes=", "-", ",", "0", "999", "18446744073709551615", "-0", " ", "\n"}},
        {"denon_replies",
         [](std::string_view input) { return feed_amp_driver<core::amp_remote::DenonDriver>(input); },
         {"PWON\rMV455\rMVMAX 80\rMUOFF\rSIHDMI1\rMSSTEREO\rZ2ON\rZ250\rZ2MUON\rPSBAS 52\rPSTRE 48\r",
          "SSFUNCD Platine\rSSFUNBD Lecteur\rSSSODTV DEL\rSSSODEND\rNSE0Lecture en cours\rNSE1Titre\rNSE2Artiste\r"
          "NSE3Album\rNSE4 0:12 50%\rNSA1\xE9t\xE9\rPWSTANDBY\r"},
         {"PW", "MV", "MVMAX ", "MU", "SI", "MS", "Z2", "PS", "SSFUN", "SSSOD", " DEL", "NSE", "NSA", "ON", "OFF",
          "\r", "99", "00", "5", "\xC3", "\xFF", " "}},
        {"iscp_frames",
         [](std::string_view input) { return feed_amp_driver<core::amp_remote::IscpDriver>(input); },
         {core::amp_remote::build_iscp_packet('1', "PWR01") + core::amp_remote::build_iscp_packet('1', "MVL3A") +
              core::amp_remote::build_iscp_packet('1', "AMT00") + core::amp_remote::build_iscp_packet('1', "SLI2B") +
              core::amp_remote::build_iscp_packet('1', "LMD0C") + core::amp_remote::build_iscp_packet('1', "NTCPLAY"),
          core::amp_remote::build_iscp_packet('1', "NJA0-89504e470d0a1a0a") +
              core::amp_remote::build_iscp_packet('1', "NJA1-0000000d49484452") +
              core::amp_remote::build_iscp_packet('1', "NJA2-") + core::amp_remote::build_iscp_packet('1', "ZPW01") +
              core::amp_remote::build_iscp_packet('1', "ZVL20") + core::amp_remote::build_iscp_packet('1', "NLTtitre"),
          core::amp_remote::build_iscp_packet('x', "ECNTX-NR656/60128/DX/0009B0123456")},
         {"ISCP", std::string("\0\0\0\x10", 4), std::string("\0\0\0\x0a", 4), std::string("\xff\xff\xff\xff", 4),
          std::string("\x01\0\0\0", 4), "!1", "PWR", "MVL", "AMT", "SLI", "LMD", "NJA0-", "NJA1-", "NJA2-", "NTC",
          "NLT", "ZPW", "ZVL", "\x1a", "\r\n", "N/A", "QSTN"}},
        {"yamaha_replies", feed_yamaha_readers,
         {R"({"response_code":0,"system":{"input_list":[{"id":"net_radio","play_info_type":"netusb"},{"id":"hdmi1",)"
          R"("play_info_type":"none"}]},"zone":[{"id":"main","input_list":["hdmi1","net_radio"],"sound_program_list":)"
          R"(["straight"],"func_list":["power","volume","tone_control"],"range_step":[{"id":"volume","min":0,"max":161,)"
          R"("step":1},{"id":"tone_control","min":-12,"max":12,"step":1}]},{"id":"zone2"}],"input_list":[{"id":"hdmi1",)"
          R"("text":"Télé"}],"sound_program_list":[{"id":"straight","text":"Direct"}]})",
          R"({"response_code":0,"power":"on","volume":80,"mute":false,"input":"net_radio","sound_program":"straight",)"
          R"("tone_control":{"mode":"manual","bass":-2,"treble":3},"max_volume":161,"zone2":{"power":"standby"}})",
          R"({"response_code":0,"playback":"play","artist":"Artiste","album":"Album","track":"Titre été",)"
          R"("play_time":75,"total_time":215,"albumart_url":"/YamahaRemoteControl/AlbumART/AlbumART.jpg"})",
          R"({"response_code":0,"menu_name":"Radio","max_line":3,"index":0,"list_info":[{"text":"France Inter",)"
          R"("attribute":2},{"text":"Dossier","attribute":1},{"text":"Lecture","attribute":18}]})"},
         {"\"response_code\":", "\"system\":", "\"input_list\":", "\"zone\":", "\"id\":", "\"main\"", "\"zone2\"",
          "\"range_step\":", "\"volume\":", "\"max\":", "\"step\":", "\"func_list\":", "\"tone_control\"",
          "\"play_info_type\":", "\"netusb\"", "\"list_info\":", "\"attribute\":", "\"max_line\":", "\"play_time\":",
          "\"total_time\":", "-9223372036854775808", "18446744073709551615", "1e308", "-1", "null", "[]", "{}",
          "\"\xC3\"", ","}},
        {"rtsp_answers", feed_rtsp_answer,
         {"RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 1\r\nTransport: RTP/AVP/UDP;unicast;mode=record;server_port=6001;"
          "control_port=6002;timing_port=6003\r\nAudio-Jack-Status: connected; type=analog\r\n\r\n",
          "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: text/parameters\r\nContent-Length: 15\r\n\r\nvolume: -20.5\r\n",
          "RTSP/1.0 453 Not Enough Bandwidth\r\nCSeq: 3\r\n\r\n"},
         {"RTSP/1.0 ", "200", "\r\n", "\n", "Content-Length: ", "Session: ", "CSeq: ", ":", " ", "+",
          "18446744073709551615", "99999999999999999999", "\xC3", "\xFF", "\xE2\x80\xA8"}},
    };
}

// The parameter is a target's name, not the target itself, so each one becomes a test that can be
// run by its own name.
class DeviceParserFuzz : public ::testing::TestWithParam<std::string> {};

// The full list is rebuilt for each test, and the name picks the entry to run.
TEST_P(DeviceParserFuzz, MutatedMessagesEndWithoutFinding) { run_named_target(device_fuzz_targets(), GetParam()); }

// A target missing from this list is never run, even if it is defined above. The names also become
// test name suffixes, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, DeviceParserFuzz,
                         ::testing::Values("ssdp", "http_static_file", "denon_replies", "iscp_frames", "yamaha_replies",
                                           "rtsp_answers"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tavrelo::test::fuzz
