#include "core/amp_remote/onkyo.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include <fmt/format.h>

#include "helper/string/hex.hpp"
#include "helper/string/unicode.hpp"
#include "helper/xml/xml.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::amp_remote {

namespace {

using entity::AmpZone;

constexpr std::uint16_t kIscpDefaultPort = 60128;

const std::vector<std::string_view> kIscpNetworkSources = {"2B", "29", "27", "28", "2A", "2C"};

std::uint32_t iscp_be32(std::string_view data, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

void iscp_put_be32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>((v >> 24) & 0xFF));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

// Whether `stored` is `text` in ASCII upper case.
bool iscp_is_upper_of(std::string_view stored, std::string_view text) {
    if (stored.size() != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (stored[i] != c) return false;
    }
    return true;
}

bool iscp_starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool iscp_is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Hexadecimal digits with an optional leading "+", as an unsigned 32-bit value.
std::optional<std::uint32_t> iscp_read_hex(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        int d = helper::string::hex_value(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<float> iscp_read_volume(std::string_view parameter, const entity::AmpCaps& caps) {
    auto v = iscp_read_hex(parameter);
    if (!v) return std::nullopt;
    double value = *v;
    if (caps.volume_step < 1) value /= 2;
    return static_cast<float>(value);
}

std::optional<std::int32_t> iscp_read_tone(std::string_view two) {
    if (two == "00") return 0;
    if (two.size() != 2 || (two[0] != '+' && two[0] != '-')) return std::nullopt;
    int d = helper::string::hex_value(two[1]);
    if (d < 0) return std::nullopt;
    return two[0] == '-' ? -d : d;
}

std::optional<std::int64_t> iscp_read_integer(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::int64_t v = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last) return std::nullopt;
    return v;
}

std::optional<double> iscp_read_real(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    double v = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string iscp_volume_text(float requested, const entity::AmpCaps& caps) {
    double max = std::isfinite(caps.volume_max) ? caps.volume_max : 80.0;
    double v = std::isfinite(requested) ? requested : 0.0;
    v = std::clamp(v, 0.0, std::max(max, 0.0));
    if (caps.volume_step < 1) v *= 2;
    return fmt::format("{:02X}", static_cast<std::uint64_t>(std::round(v)));
}

std::string iscp_tone_text(std::int32_t value) {
    if (value == 0) return "00";
    const std::int64_t magnitude = std::min<std::int64_t>(std::llabs(static_cast<std::int64_t>(value)), 15);
    return fmt::format("{}{:X}", value > 0 ? '+' : '-', magnitude);
}

std::string_view iscp_line_kind(char property) {
    switch (property) {
        case '0': return "playing";
        case 'A': return "artist";
        case 'B': return "album";
        case 'F': return "folder";
        case 'M': return "track";
        case 'P':
        case 'b': return "playlist";
        case 'S': return "search";
        case 'a': return "account";
        default: return "item";
    }
}

std::string iscp_frame1(std::string_view message) { return build_iscp_packet('1', message); }

void iscp_apply_capabilities(std::string_view xml, entity::AmpCaps& caps) {
    using helper::xml::xml_attribute;
    std::vector<entity::IdName> inputs;
    for (const auto& selector : helper::xml::xml_element_slices(xml, "selector")) {
        if (xml_attribute(selector.element, "value") != "1") continue;
        auto id = xml_attribute(selector.element, "id");
        if (!id) continue;
        std::string upper = helper::string::ascii_upper(*id);
        if (upper == "80") continue;
        inputs.push_back({std::move(upper), xml_attribute(selector.element, "name").value_or("")});
    }
    if (!inputs.empty()) caps.inputs = std::move(inputs);

    for (const auto& zone : helper::xml::xml_element_slices(xml, "zone")) {
        const bool enabled = xml_attribute(zone.element, "value") == "1";
        auto id = xml_attribute(zone.element, "id");
        if (id == "2") caps.zone2 = enabled;
        if (id == "1") {
            if (auto max = iscp_read_real(xml_attribute(zone.element, "volmax")); max && *max > 0)
                caps.volume_max = static_cast<float>(*max);
            caps.volume_step = xml_attribute(zone.element, "volstep") == "0" ? 0.5f : 1.0f;
        }
    }

    std::optional<entity::ToneRange> tone;
    for (const auto& control : helper::xml::xml_element_slices(xml, "control")) {
        if (xml_attribute(control.element, "id") != "Bass") continue;
        auto min = iscp_read_integer(xml_attribute(control.element, "min"));
        auto max = iscp_read_integer(xml_attribute(control.element, "max"));
        if (xml_attribute(control.element, "value") == "1" && min && max && *min >= INT32_MIN && *min <= INT32_MAX &&
            *max >= INT32_MIN && *max <= INT32_MAX) {
            auto step = iscp_read_integer(xml_attribute(control.element, "step"));
            const std::int32_t s = step && *step >= 2 && *step <= INT32_MAX ? static_cast<std::int32_t>(*step) : 1;
            tone = entity::ToneRange{static_cast<std::int32_t>(*min), static_cast<std::int32_t>(*max), s};
        }
        break;
    }
    caps.tone = tone;
}

void iscp_apply_title(std::string_view message, entity::NetState& net) {
    const char ui = message[5];
    net.playback = ui == '2';
    if (ui != '0' && ui != '1' && ui != '5') return;
    std::string_view digits = message.substr(11, 4);
    if (digits[0] == '+') digits = message.substr(12, 3);
    std::uint32_t count = 0;
    for (char c : digits) {
        const int d = helper::string::hex_value(c);
        if (d < 0) {
            count = 0;
            break;
        }
        count = count * 16 + static_cast<std::uint32_t>(d);
    }
    net.count = count;
    const std::string_view title = message.size() > 25 ? message.substr(25) : std::string_view{};
    if (net.title != title) net.title.assign(title);
}

void iscp_set_text_line(std::string& field, std::string_view value) {
    if (field != value) field.assign(value);
}

void iscp_apply_list(std::string_view message, entity::NetState& net) {
    const char type = message[3];
    const char number = message[4];
    const char property = message[5];
    const bool digit = number >= '0' && number <= '9';
    if (type == 'A' || type == 'U') {
        if (!digit) return;
        const auto n = static_cast<std::size_t>(number - '0');
        if (net.lines.size() < n + 1) net.lines.resize(n + 1);
        iscp_set_text_line(net.lines[n].text, message.substr(6));
        iscp_set_text_line(net.lines[n].kind, iscp_line_kind(property));
    } else if (type == 'C') {
        if (property == 'P') net.lines.clear();
        if (digit)
            net.cursor = static_cast<std::uint8_t>(number - '0');
        else
            net.cursor.reset();
    }
}

}  // namespace

std::string build_iscp_packet(char unit, std::string_view message) {
    const std::uint32_t size = static_cast<std::uint32_t>(message.size() + 3);
    std::string out = "ISCP";
    out.reserve(16 + size);
    iscp_put_be32(out, 16);
    iscp_put_be32(out, size);
    out.push_back('\x01');
    out.append(3, '\0');
    out.push_back('!');
    out.push_back(unit);
    out.append(message);
    out.push_back('\r');
    return out;
}

namespace {

// The first frame of `data` with its message as a view into `data`, or into
// `scratch` when the text had to be decoded lossily.
struct IscpFrameView {
    std::size_t consumed = 0;
    bool has_message = false;
    std::string_view message;
};

// `ascii`: the caller found the whole block ASCII, so no frame needs the
// UTF-8 check.
IscpFrameView iscp_frame_view(std::string_view data, std::string& scratch, bool ascii = false) {
    // Frames follow one another: the magic is nearly always right here.
    const std::size_t at = data.starts_with("ISCP") ? 0 : data.find("ISCP");
    if (at == std::string_view::npos || data.size() - at < 16) return {};
    std::uint64_t header = iscp_be32(data, at + 4);
    if (header < 16) header = 16;
    const std::uint64_t size = iscp_be32(data, at + 8);
    // 64-bit sums: a declared size near 2^32 only asks for more data, and
    // nothing of that size is ever allocated.
    const std::uint64_t end = static_cast<std::uint64_t>(at) + header + size;
    if (end > data.size()) return {};
    std::string_view text = data.substr(at + header, size);
    if (!ascii && !helper::string::is_valid_utf8(text)) {
        scratch = helper::string::utf8_lossy(text);
        text = scratch;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\x1A' || text.back() == '\0' || text.back() == '\r'))
        text.remove_suffix(1);
    IscpFrameView frame;
    frame.consumed = static_cast<std::size_t>(end);
    if (text.size() >= 2 && text[0] == '!') {
        frame.has_message = true;
        frame.message = text.substr(2);
    }
    return frame;
}

}  // namespace

IscpFrame parse_iscp_frame(std::string_view data) {
    std::string scratch;
    IscpFrameView view = iscp_frame_view(data, scratch);
    IscpFrame frame;
    frame.consumed = view.consumed;
    if (view.has_message) frame.message = std::string(view.message);
    return frame;
}

std::vector<std::string> iscp_discovery_query() {
    return {build_iscp_packet('x', "ECNQSTN"), build_iscp_packet('p', "ECNQSTN")};
}

std::optional<entity::Amp> parse_iscp_discovery_reply(std::string_view datagram, std::string_view sender_ip) {
    using helper::string::trim_white_space;
    IscpFrame frame = parse_iscp_frame(datagram);
    if (frame.consumed == 0 || !frame.message) return std::nullopt;
    const std::string& message = *frame.message;
    if (message.size() <= 2 || !iscp_starts(message, "ECN")) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(message).substr(3);
    for (;;) {
        auto slash = rest.find('/');
        fields.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (fields.size() < 4) return std::nullopt;
    entity::Amp amp;
    amp.model = std::string(trim_white_space(fields[0]));
    amp.port = kIscpDefaultPort;
    std::string_view port = trim_white_space(fields[1]);
    if (!port.empty() && port[0] == '+') port.remove_prefix(1);
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (!port.empty() && ec == std::errc() && end == port.data() + port.size()) amp.port = value;
    std::string_view id = trim_white_space(fields[3]);
    while (!id.empty() && !iscp_is_alnum(id.back())) id.remove_suffix(1);
    amp.id = "onkyo:" + std::string(id);
    amp.name = amp.model;
    amp.ip = std::string(sender_ip);
    amp.brand = entity::AmpBrand::Onkyo;
    return amp;
}

const std::vector<entity::IdName>& onkyo_source_table() {
    static const std::vector<entity::IdName> table = {
        {"10", "BD/DVD"}, {"01", "CBL/SAT"}, {"02", "GAME"}, {"12", "TV"}, {"03", "AUX"},
        {"23", "CD"},     {"22", "PHONO"},   {"24", "FM"},   {"2B", "NET"}, {"2E", "BLUETOOTH"}};
    return table;
}

const std::vector<entity::IdName>& onkyo_mode_table() {
    static const std::vector<entity::IdName> table = {{"00", "Stereo"},        {"01", "Direct"},   {"11", "Pure Audio"},
                                                      {"0C", "All Ch Stereo"}, {"MOVIE", "Movie/TV"}, {"MUSIC", "Music"},
                                                      {"GAME", "Game"}};
    return table;
}

std::string onkyo_mode_name(std::string_view code) {
    static const std::pair<std::string_view, std::string_view> names[] = {
        {"00", "Stereo"},          {"01", "Direct"},          {"02", "Surround"},
        {"03", "Film"},            {"04", "THX"},             {"05", "Action"},
        {"06", "Musical"},         {"07", "Mono Movie"},      {"08", "Orchestra"},
        {"09", "Unplugged"},       {"0A", "Studio-Mix"},      {"0B", "TV Logic"},
        {"0C", "All Ch Stereo"},   {"0D", "Theater-Dimensional"}, {"0E", "Enhanced"},
        {"0F", "Mono"},            {"11", "Pure Audio"},      {"12", "Multiplex"},
        {"13", "Full Mono"},       {"14", "Dolby Virtual"},   {"15", "DTS Surround Sensation"},
        {"16", "Audyssey DSX"},    {"17", "DTS Virtual:X"},   {"40", "Straight Decode"},
        {"41", "Dolby EX"},        {"42", "THX Cinema"},      {"43", "THX Surround EX"},
        {"44", "THX Music"},       {"45", "THX Games"},       {"80", "Dolby Surround"},
        {"81", "Dolby PLII Music"}, {"82", "DTS Neural:X"},   {"83", "DTS Neo:6 Music"},
        {"86", "Dolby PLII Game"}, {"87", "Neural Surround"}, {"FF", "Auto Surround"}};
    for (const auto& [c, name] : names)
        if (c == code) return std::string(name);
    return "Mode " + std::string(code);
}

std::vector<std::string> IscpDriver::status_queries() {
    static const char* const queries[] = {"NRIQSTN", "PWRQSTN", "MVLQSTN", "AMTQSTN", "SLIQSTN", "LMDQSTN",
                                          "TFRQSTN", "ZPWQSTN", "ZVLQSTN", "ZMTQSTN", "SLZQSTN", "NLTQSTN",
                                          "NSTQSTN", "NTIQSTN", "NATQSTN", "NALQSTN", "NTMQSTN"};
    std::vector<std::string> out;
    for (const char* q : queries) out.push_back(iscp_frame1(q));
    return out;
}

std::string IscpDriver::keepalive_query() { return iscp_frame1("PWRQSTN"); }

std::chrono::milliseconds IscpDriver::command_gap() const { return std::chrono::milliseconds(0); }

std::vector<std::string> IscpDriver::encode_command(const entity::AmpCommand& command, const AmpSharedView& view) {
    std::vector<std::string> frames;
    auto add = [&frames](std::string_view message) { frames.push_back(iscp_frame1(message)); };
    const entity::AmpState& state = view.state;
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            const auto is_main = [&](const auto& cmd) {
                if constexpr (requires { cmd.zone; }) return cmd.zone == AmpZone::Main;
                return true;
            };
            if constexpr (std::is_same_v<C, entity::AmpPower>) {
                add(std::string(is_main(c) ? "PWR" : "ZPW") + (c.on ? "01" : "00"));
            } else if constexpr (std::is_same_v<C, entity::AmpVolume>) {
                add((is_main(c) ? "MVL" : "ZVL") + iscp_volume_text(c.value, view.caps));
            } else if constexpr (std::is_same_v<C, entity::AmpVolumeStep>) {
                add(std::string(is_main(c) ? "MVL" : "ZVL") + (c.up ? "UP" : "DOWN"));
            } else if constexpr (std::is_same_v<C, entity::AmpMute>) {
                add(std::string(is_main(c) ? "AMT" : "ZMT") + (c.on ? "01" : "00"));
            } else if constexpr (std::is_same_v<C, entity::AmpInput>) {
                add((is_main(c) ? "SLI" : "SLZ") + helper::string::ascii_upper(c.id));
            } else if constexpr (std::is_same_v<C, entity::AmpMode>) {
                add("LMD" + c.id);
            } else if constexpr (std::is_same_v<C, entity::AmpBass> || std::is_same_v<C, entity::AmpTreble>) {
                add((std::is_same_v<C, entity::AmpBass> ? "TFRB" : "TFRT") + iscp_tone_text(c.value));
                add("TFRQSTN");
            } else if constexpr (std::is_same_v<C, entity::AmpNav>) {
                using K = entity::AmpNavKey;
                const bool net = state.main.input && std::find(kIscpNetworkSources.begin(), kIscpNetworkSources.end(),
                                                               *state.main.input) != kIscpNetworkSources.end();
                struct Row {
                    K key;
                    const char* net;
                    const char* menu;
                };
                static const Row rows[] = {{K::Up, "UP", "UP"},         {K::Down, "DOWN", "DOWN"},
                                           {K::Left, "LEFT", "LEFT"},   {K::Right, "RIGHT", "RIGHT"},
                                           {K::Enter, "SELECT", "ENTER"}, {K::Back, "RETURN", "EXIT"},
                                           {K::Home, "TOP", "HOME"},    {K::Menu, "MENU", "MENU"}};
                for (const Row& r : rows)
                    if (r.key == c.key) add(net ? std::string("NTC") + r.net : std::string("OSD") + r.menu);
            } else if constexpr (std::is_same_v<C, entity::AmpNetSelect>) {
                add("NLSL" + std::to_string(std::min<int>(c.line, 9)));
            } else if constexpr (std::is_same_v<C, entity::AmpTransport>) {
                using A = entity::AmpTransportAction;
                switch (c.action) {
                    case A::PlayPause: add(state.net.status == "play" ? "NTCPAUSE" : "NTCPLAY"); break;
                    case A::Stop: add("NTCSTOP"); break;
                    case A::Next: add("NTCTRUP"); break;
                    case A::Previous: add("NTCTRDN"); break;
                    case A::Repeat: add("NTCREPEAT"); break;
                    case A::Shuffle: add("NTCRANDOM"); break;
                }
            }
        },
        command);
    return frames;
}

std::size_t IscpDriver::parse_replies(std::string_view data, AmpSharedView& view) {
    std::size_t pos = 0;
    std::string scratch;
    const bool ascii = helper::string::is_ascii(data);
    while (pos < data.size()) {
        IscpFrameView frame = iscp_frame_view(data.substr(pos), scratch, ascii);
        if (frame.consumed == 0) break;
        pos += frame.consumed;
        if (frame.has_message) apply_message(frame.message, view);
    }
    return pos;
}

namespace {

constexpr std::uint32_t iscp_code(char a, char b, char c) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) | static_cast<unsigned char>(c);
}

void iscp_set_text(std::string& field, std::string_view value) {
    if (field != value) field.assign(value);
}

void iscp_apply_zone2(std::uint32_t code, std::string_view parameter, AmpSharedView& view) {
    entity::AmpState& state = view.state;
    if (parameter == "N/A") {
        if (code == iscp_code('Z', 'P', 'W')) {
            view.caps.zone2 = false;
            state.zone2.reset();
        }
        return;
    }
    view.caps.zone2 = true;
    if (!state.zone2) state.zone2 = entity::AmpStatus{};
    entity::AmpStatus& zone = *state.zone2;
    switch (code) {
        case iscp_code('Z', 'P', 'W'): zone.power = parameter == "01"; break;
        case iscp_code('Z', 'V', 'L'): zone.volume = iscp_read_volume(parameter, view.caps); break;
        case iscp_code('Z', 'M', 'T'): zone.muted = parameter == "01"; break;
        default:
            if (!zone.input || !iscp_is_upper_of(*zone.input, parameter)) zone.input = helper::string::ascii_upper(parameter);
            break;
    }
}

}  // namespace

void IscpDriver::apply_message(std::string_view message, AmpSharedView& view) {
    if (message.size() < 3) return;
    entity::AmpState& state = view.state;
    entity::AmpCaps& caps = view.caps;
    const std::uint32_t code = iscp_code(message[0], message[1], message[2]);
    const std::string_view parameter = message.substr(3);
    const bool on = parameter == "01";
    switch (code) {
        case iscp_code('P', 'W', 'R'): state.main.power = on; break;
        case iscp_code('M', 'V', 'L'): state.main.volume = iscp_read_volume(parameter, caps); break;
        case iscp_code('A', 'M', 'T'): state.main.muted = on; break;
        case iscp_code('S', 'L', 'I'):
            if (!state.main.input || !iscp_is_upper_of(*state.main.input, parameter)) state.main.input = helper::string::ascii_upper(parameter);
            break;
        case iscp_code('L', 'M', 'D'):
            if (parameter == "N/A")
                state.mode.reset();
            else if (!state.mode || state.mode->id != parameter)
                state.mode = entity::IdName{std::string(parameter), onkyo_mode_name(parameter)};
            break;
        case iscp_code('T', 'F', 'R'):
            if (auto b = parameter.find('B'); b != std::string_view::npos)
                state.bass = iscp_read_tone(parameter.substr(b + 1, 2));
            if (auto t = parameter.find('T'); t != std::string_view::npos)
                state.treble = iscp_read_tone(parameter.substr(t + 1, 2));
            break;
        case iscp_code('Z', 'P', 'W'):
        case iscp_code('Z', 'V', 'L'):
        case iscp_code('Z', 'M', 'T'):
        case iscp_code('S', 'L', 'Z'): iscp_apply_zone2(code, parameter, view); break;
        case iscp_code('N', 'R', 'I'): iscp_apply_capabilities(parameter, caps); break;
        case iscp_code('N', 'L', 'T'):
            if (parameter.size() >= 22) iscp_apply_title(message, state.net);
            break;
        case iscp_code('N', 'L', 'S'):
            if (message.size() >= 6) iscp_apply_list(message, state.net);
            break;
        case iscp_code('N', 'T', 'I'): iscp_set_text(state.net.track, parameter); break;
        case iscp_code('N', 'A', 'T'): iscp_set_text(state.net.artist, parameter); break;
        case iscp_code('N', 'A', 'L'): iscp_set_text(state.net.album, parameter); break;
        case iscp_code('N', 'T', 'M'):
            if (iscp_starts(parameter, "--")) {
                state.net.time.clear();
            } else {
                time_scratch_.clear();
                for (char c : parameter) {
                    if (c == '/')
                        time_scratch_ += " / ";
                    else
                        time_scratch_.push_back(c);
                }
                iscp_set_text(state.net.time, time_scratch_);
            }
            break;
        case iscp_code('N', 'S', 'T'):
            iscp_set_text(state.net.status,
                          iscp_starts(parameter, "P") ? "play" : iscp_starts(parameter, "p") ? "pause" : "stop");
            break;
        case iscp_code('N', 'J', 'A'): apply_picture(parameter, view); break;
        default: break;
    }
}

void IscpDriver::apply_picture(std::string_view parameter, AmpSharedView& view) {
    if (parameter.empty()) return;
    const char kind = parameter[0];
    const char flag = parameter.size() > 1 ? parameter[1] : '\0';
    if (kind == 'n') {
        art_hex_.reset();
        art_dropped_ = false;
        if (view.cover) {
            view.cover.reset();
            ++view.state.net.cover_rev;
        }
        return;
    }
    if (kind != '0' && kind != '1') return;
    if (flag == '0') {
        art_dropped_ = false;
    } else if (art_dropped_) {
        // The rest of a dropped picture, up to its last piece.
        if (flag == '2') art_dropped_ = false;
        return;
    }
    if (flag == '0' || !art_hex_) {
        art_kind_ = kind;
        art_hex_.emplace();
    }
    const std::string_view data = parameter.size() > 2 ? parameter.substr(2) : std::string_view{};
    if (art_hex_->size() + data.size() > kMaxPictureHex) {
        // A picture without an end would grow without bound: drop it; the
        // next first piece starts over.
        art_hex_.reset();
        art_dropped_ = flag != '2';
        return;
    }
    art_hex_->append(data);
    if (flag != '2') return;
    std::string hex = std::move(*art_hex_);
    art_hex_.reset();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = helper::string::hex_value(hex[i]);
        int lo = helper::string::hex_value(hex[i + 1]);
        if (hi >= 0 && lo >= 0) bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    if (bytes.empty())
        view.cover.reset();
    else
        view.cover = AmpCover{art_kind_ == '0' ? "image/bmp" : "image/jpeg", std::move(bytes)};
    ++view.state.net.cover_rev;
}

}  // namespace tavrelo::core::amp_remote
