#pragma once
// Onkyo, Pioneer and Integra amplifiers: ISCP messages in eISCP frames
// (TCP port 60128, and UDP broadcast for the search), and the driver that
// controls them over the session's connection.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/amp_remote/amp_driver.hpp"

namespace tavrelo::core::amp_remote {

// One eISCP frame around "!" + unit + message + CR: "ISCP", the header
// size 16, the data size, version 1 and three reserved bytes, all numbers
// big-endian.
std::string build_iscp_packet(char unit, std::string_view message);

// The first frame of `data`: bytes before its "ISCP" magic are consumed
// with it. `consumed` 0 asks for more data (no magic, or the frame is not
// complete yet). `message` is the text after "!" and the unit character,
// trailing LF, EOF (26), NUL and CR removed; none when the frame holds no
// message. A declared size is never allocated: the frame must be there.
struct IscpFrame {
    std::size_t consumed = 0;
    std::optional<std::string> message;
};
IscpFrame parse_iscp_frame(std::string_view data);

// The search datagrams: the "ECNQSTN" query for units "x" and "p".
std::vector<std::string> iscp_discovery_query();

// An amplifier from a search reply "!?ECN model/port/region/identifier";
// none for anything else. An unreadable port gives 60128.
std::optional<entity::Amp> parse_iscp_discovery_reply(std::string_view datagram, std::string_view sender_ip);

// The source and listening-mode tables a new Onkyo session starts with.
const std::vector<entity::IdName>& onkyo_source_table();
const std::vector<entity::IdName>& onkyo_mode_table();

// The name of a received listening-mode code ("Mode " + code when unknown).
std::string onkyo_mode_name(std::string_view code);

class IscpDriver final : public AmpDriver {
public:
    // The hexadecimal text of one picture kept while its pieces arrive; a
    // picture that grows past it is dropped.
    static constexpr std::size_t kMaxPictureHex = 16u * 1024 * 1024;

    std::vector<std::string> status_queries() override;
    std::string keepalive_query() override;
    std::chrono::milliseconds command_gap() const override;
    std::vector<std::string> encode_command(const entity::AmpCommand& command, const AmpSharedView& view) override;
    std::size_t parse_replies(std::string_view data, AmpSharedView& view) override;

private:
    void apply_message(std::string_view message, AmpSharedView& view);
    void apply_picture(std::string_view parameter, AmpSharedView& view);

    char art_kind_ = '1';
    std::optional<std::string> art_hex_;
    // Set while the pieces of a picture that outgrew its cap still arrive.
    bool art_dropped_ = false;
    // Reused while a now-playing time is rewritten.
    std::string time_scratch_;
};

}  // namespace tavrelo::core::amp_remote
