/*
 * Translates between the shared amplifier view and Denon's text protocol, in which a line is a
 * two-character code, a value and a carriage return. encode_command turns one command into lines
 * and reads the view only to choose among them. Answers come in through parse_replies, which cuts
 * them into lines and hands each to apply_line, the switch that updates the view. Source names,
 * hidden sources and mode labels outlast a single call in the driver's own members, so a list that
 * arrives over several receptions still ends up whole.
 */
#include "core/amp_remote/denon.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

#include "core/amp_remote/reply_text.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::amp_remote {

namespace {

using entity::AmpZone;
using helper::string::trim_white_space;

// Compared whole, case included, with the main zone's input id; a match makes encode_command send
// the NS9 cursor codes.
const std::vector<std::string_view> kDenonNetworkSources = {"NET",     "USB",     "IPD",      "IRP",      "FVP",
                                                            "SERVER",  "IRADIO",  "FLICKR",   "SPOTIFY",  "PANDORA",
                                                            "USB/IPOD", "SIRIUSXM", "FAVORITES"};

// apply_zone2 takes a Z2 report it does not recognise as an input id. Without these prefixes, a
// report such as Z2SLPOFF would make SLPOFF the zone's input.
const std::vector<std::string_view> kDenonZone2OtherReports = {"CV",    "PS",       "SLP",  "HPF",
                                                               "QUICK", "SMART", "FAVORITE", "STBY"};

// White-space trimming with an ASCII fast path: the replies are ASCII, and
// only a non-ASCII byte at either end needs the full Unicode rule.
std::string_view denon_trim(std::string_view text) {
    auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 || static_cast<unsigned char>(text.back()) >= 0x80))
        return trim_white_space(text);
    return text;
}

// Packs two characters into one constant so that apply_line can switch on them: 'P' (0x50) and 'W'
// (0x57) give 0x5057. The casts to unsigned char keep a byte above 0x7F from being sign-extended
// over the other half.
constexpr unsigned denon_code(char a, char b) {
    return (static_cast<unsigned>(static_cast<unsigned char>(a)) << 8) | static_cast<unsigned char>(b);
}

bool denon_is_network_source(const entity::AmpState& state) {
    if (!state.main.input) return false;
    return std::find(kDenonNetworkSources.begin(), kDenonNetworkSources.end(), *state.main.input) !=
           kDenonNetworkSources.end();
}

bool denon_starts(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
// A literal prefix: a compare of a known size, which compiles to a few loads.
template <std::size_t N>
bool denon_starts(std::string_view text, const char (&prefix)[N]) {
    // N counts the literal's closing NUL, so "QUICK" has N = 6 and compares 5 bytes.
    return text.size() >= N - 1 && std::memcmp(text.data(), prefix, N - 1) == 0;
}


// Two or three ASCII digits after trimming; "99" is the amplifier's
// minimum mark and reads 0; a third digit is a half step.
std::optional<float> denon_read_volume(std::string_view rest) {
    std::string_view t = denon_trim(rest);
    if (t.size() != 2 && t.size() != 3) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    // Tested before the digits are read, or the mark would come out as a volume of 99.
    if (t == "99") return 0.0f;
    // The first two digits hold the whole part: "08" gives 8, "455" gives 45 + 0.5 = 45.5.
    float value = static_cast<float>((t[0] - '0') * 10 + (t[1] - '0'));
    if (t.size() == 3) value += 0.5f;
    return value;
}

// A trimmed decimal number with an optional sign.
std::optional<long> denon_read_number(std::string_view text) {
    std::string_view t = denon_trim(text);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    // Nine digits at most keep the sum within a 32-bit long. A sign with nothing after it reads as
    // no number.
    if (t.empty() || t.size() > 9) return std::nullopt;
    long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// Assigns only on a difference, so a repeated report builds no new string. An unset field becomes
// set even when the value is empty.
void denon_set_text(std::optional<std::string>& field, std::string_view value) {
    if (!field || *field != value) field = std::string(value);
}
void denon_set_text(std::string& field, std::string_view value) {
    if (field != value) field.assign(value);
}

// The code point of the first character of `text` (0 when empty); an
// ill-formed lead byte counts as its own value.
std::uint32_t denon_first_code_point(std::string_view text, std::size_t& size) {
    size = helper::string::first_character_size(text);
    if (size == 0) return 0;
    auto b = static_cast<unsigned char>(text[0]);
    if (size == 1) return b;
    // The lead byte gives its low 5, 4 or 3 bits and each following byte 6 more: C3 A9 starts at
    // 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = size == 2 ? (b & 0x1F) : size == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < size; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

std::string denon_main_volume_text(float requested, float max) {
    double limit = std::isfinite(max) ? max : 98.0;
    double v = std::isfinite(requested) ? requested : 0.0;
    // std::clamp needs its low bound not to exceed the high one, so a negative maximum counts as 0
    // and the text is "00".
    v = std::clamp(v, 0.0, std::max(limit, 0.0));
    // Rounding is done in half steps, since the text can carry no finer value: 45.3 becomes 90.6,
    // then 91 halves, sent as "455"; 45.2 becomes 90 halves, sent as "45".
    double halves = std::round(v * 2.0);
    auto whole = static_cast<long>(halves) / 2;
    bool half = static_cast<long>(halves) % 2 != 0;
    return fmt::format("{:02d}{}", whole, half ? "5" : "");
}

std::string denon_zone2_volume_text(float requested) {
    double v = std::isfinite(requested) ? requested : 0.0;
    // This zone is sent in whole steps, so 45.5 goes out as "46". The ceiling of 98 keeps the text
    // off "99", which denon_read_volume reads back as 0.
    v = std::clamp(v, 0.0, 98.0);
    return fmt::format("{:02d}", static_cast<long>(std::round(v)));
}

std::string denon_tone_text(std::int32_t value) {
    // The protocol centres tone on 50: -6 is sent as "44" and 0 as "50"; apply_line takes the 50
    // off again. Widening to 64 bits first keeps the addition from overflowing for extreme values.
    std::int64_t v = std::clamp<std::int64_t>(static_cast<std::int64_t>(value) + 50, 0, 99);
    return fmt::format("{:02d}", v);
}

std::string denon_line(std::string_view text) {
    std::string out(text);
    out.push_back('\r');
    return out;
}

}  // namespace

const std::vector<entity::IdName>& denon_source_table() {
    static const std::vector<entity::IdName> table = {
        {"BD", "Blu-ray"}, {"DVD", "DVD"},     {"SAT/CBL", "CBL/SAT"}, {"GAME", "Game"},  {"MPLAY", "Media Player"},
        {"TV", "TV Audio"}, {"AUX1", "AUX"},   {"CD", "CD"},           {"PHONO", "Phono"}, {"TUNER", "Tuner"},
        {"NET", "NET"},    {"BT", "Bluetooth"}, {"USB/IPOD", "USB"}};
    return table;
}

const std::vector<entity::IdName>& denon_mode_table() {
    static const std::vector<entity::IdName> table = {
        {"STEREO", "Stereo"}, {"DIRECT", "Direct"}, {"PURE DIRECT", "Pure Direct"}, {"MCH STEREO", "Multi Ch Stereo"},
        {"AUTO", "Auto"},     {"MOVIE", "Movie"},   {"MUSIC", "Music"},             {"GAME", "Game"}};
    return table;
}

// The session writes these in order, so source names are asked for before the list of hidden
// sources. With the pause of command_gap after each, the 13 queries take at least 780 ms.
std::vector<std::string> DenonDriver::status_queries() {
    static const char* const queries[] = {"PW?",     "ZM?", "MV?",  "MU?",      "SI?",      "MS?", "PSBAS ?",
                                          "PSTRE ?", "Z2?", "Z2MU?", "SSFUN ?", "SSSOD ?", "NSE"};
    std::vector<std::string> out;
    for (const char* q : queries) out.push_back(denon_line(q));
    return out;
}

std::string DenonDriver::keepalive_query() { return denon_line("PW?"); }

std::chrono::milliseconds DenonDriver::command_gap() const { return std::chrono::milliseconds(60); }

// The result keeps writing order, and several commands rely on it: a setting goes before the query
// that reads it back, and cursor steps go before the key that confirms them.
std::vector<std::string> DenonDriver::encode_command(const entity::AmpCommand& command, const AmpSharedView& view) {
    std::vector<std::string> lines;
    auto add = [&lines](std::string_view text) { lines.push_back(denon_line(text)); };
    const entity::AmpState& state = view.state;
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, entity::AmpPower>) {
                add(std::string(c.zone == AmpZone::Main ? "ZM" : "Z2") + (c.on ? "ON" : "OFF"));
            } else if constexpr (std::is_same_v<C, entity::AmpVolume>) {
                // Only the main zone has a reported maximum (volume_max, from the MVMAX line) and
                // half steps.
                if (c.zone == AmpZone::Main)
                    add("MV" + denon_main_volume_text(c.value, view.caps.volume_max));
                else
                    add("Z2" + denon_zone2_volume_text(c.value));
            } else if constexpr (std::is_same_v<C, entity::AmpVolumeStep>) {
                add(std::string(c.zone == AmpZone::Main ? "MV" : "Z2") + (c.up ? "UP" : "DOWN"));
            } else if constexpr (std::is_same_v<C, entity::AmpMute>) {
                add(std::string(c.zone == AmpZone::Main ? "MU" : "Z2MU") + (c.on ? "ON" : "OFF"));
            } else if constexpr (std::is_same_v<C, entity::AmpInput>) {
                add((c.zone == AmpZone::Main ? "SI" : "Z2") + c.id);
            } else if constexpr (std::is_same_v<C, entity::AmpMode>) {
                add("MS" + c.id);
            } else if constexpr (std::is_same_v<C, entity::AmpBass> || std::is_same_v<C, entity::AmpTreble>) {
                // Tone control is switched on ahead of the value. Both tones are then asked for,
                // whichever one was set, so the replies refresh bass and treble together.
                add("PSTONE CTRL ON");
                add((std::is_same_v<C, entity::AmpBass> ? "PSBAS " : "PSTRE ") + denon_tone_text(c.value));
                add("PSBAS ?");
                add("PSTRE ?");
            } else if constexpr (std::is_same_v<C, entity::AmpNav>) {
                using K = entity::AmpNavKey;
                // Network sources are steered with NS codes and everything else with the MN menu
                // codes. An unknown main input counts as not network.
                const bool net = denon_is_network_source(state);
                struct Row {
                    K key;
                    const char* net;
                    const char* menu;
                };
                // On a network source Left, Back and Home share one code, NS92, while Menu sends
                // the same text in both columns.
                static const Row rows[] = {{K::Up, "NS90", "MNCUP"},    {K::Down, "NS91", "MNCDN"},
                                           {K::Left, "NS92", "MNCLT"},  {K::Right, "NS93", "MNCRT"},
                                           {K::Enter, "NS94", "MNENT"}, {K::Back, "NS92", "MNRTN"},
                                           {K::Home, "NS92", "MNMEN OFF"}, {K::Menu, "MNMEN ON", "MNMEN ON"}};
                for (const Row& r : rows)
                    if (r.key == c.key) add(net ? r.net : r.menu);
                // The key may have changed the screen, so its rows are requested again for
                // apply_screen.
                if (net) add("NSE");
            } else if constexpr (std::is_same_v<C, entity::AmpNetSelect>) {
                // No code here jumps to a row, so the cursor is walked there from its last
                // reported position, or from 0 when none is known. From row 1 to row 4 that is
                // three NS91, then NS94 to confirm and NSE to refresh; when the cursor is already
                // there, no step is sent.
                int cursor = state.net.cursor ? *state.net.cursor : 0;
                int wanted = c.line;
                for (int i = 0; i < std::abs(wanted - cursor); ++i) add(wanted > cursor ? "NS91" : "NS90");
                add("NS94");
                add("NSE");
            } else if constexpr (std::is_same_v<C, entity::AmpTransport>) {
                using A = entity::AmpTransportAction;
                switch (c.action) {
                    // Any status other than "play", an empty one included, sends NS9A.
                    case A::PlayPause: add(state.net.status == "play" ? "NS9B" : "NS9A"); break;
                    case A::Stop: add("NS9C"); break;
                    case A::Next: add("NS9D"); break;
                    case A::Previous: add("NS9E"); break;
                    case A::Repeat: add("NSRPT"); break;
                    case A::Shuffle: add("NSRND"); break;
                }
                add("NSE");
            }
        },
        command);
    return lines;
}

// Bytes after the last carriage return stay unused for the next call: for "PWON\rMV4" the answer
// is 5, and "MV4" comes back once its end has arrived.
std::size_t DenonDriver::parse_replies(std::string_view data, AmpSharedView& view) {
    std::size_t pos = 0;
    // Declared outside the loop because line may point into it until apply_line has returned.
    std::string decoded;
    // Replies are nearly always ASCII: one check of the whole block spares
    // the check of each line.
    const bool ascii = helper::string::is_ascii(data);
    while (pos < data.size()) {
        const void* cr = std::memchr(data.data() + pos, '\r', data.size() - pos);
        if (cr == nullptr) break;
        auto end = static_cast<std::size_t>(static_cast<const char*>(cr) - data.data());
        std::string_view line = data.substr(pos, end - pos);
        pos = end + 1;
        // Repaired before parsing, so the names and titles stored in the view are valid UTF-8.
        if (!ascii && !helper::string::is_valid_utf8(line)) {
            decoded = helper::string::utf8_lossy(line);
            line = decoded;
        }
        while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
        // apply_line reads the first two characters unchecked and cuts the rest after them, so
        // shorter lines must stop here.
        if (line.size() < 2) continue;
        apply_line(line, view);
    }
    return pos;
}

void DenonDriver::apply_line(std::string_view line, AmpSharedView& view) {
    entity::AmpState& state = view.state;
    entity::AmpCaps& caps = view.caps;
    const std::string_view rest = line.substr(2);
    switch (denon_code(line[0], line[1])) {
    case denon_code('P', 'W'):
        // Standby covers both zones. Other PW values change nothing here; the ZM and Z2 reports
        // carry each zone's own power.
        if (rest == "STANDBY") {
            state.main.power = false;
            if (state.zone2) state.zone2->power = false;
        }
        break;
    case denon_code('Z', 'M'):
        if (rest == "ON") state.main.power = true;
        if (rest == "OFF") state.main.power = false;
        break;
    case denon_code('M', 'V'):
        // The limit shares the MV prefix with the level: "MVMAX 98" sets volume_max to 98, while
        // "MV455" sets the volume to 45.5.
        if (line.size() >= 5 && denon_starts(rest, "MAX")) {
            if (auto v = denon_read_volume(rest.substr(3))) caps.volume_max = *v;
        } else if (auto v = denon_read_volume(rest)) {
            state.main.volume = *v;
        }
        break;
    case denon_code('M', 'U'):
        state.main.muted = rest == "ON";
        break;
    case denon_code('S', 'I'):
        if (!rest.empty()) denon_set_text(state.main.input, rest);
        break;
    case denon_code('M', 'S'): {
        // Quick-select reports share the MS prefix but name no sound mode, so the current mode
        // stays.
        if (rest.empty() || (denon_starts(rest, "QUICK") && line.size() >= 7)) return;
        // The label depends on the code alone: a repeated report keeps it.
        if (state.mode && state.mode->id == rest) return;
        state.mode = entity::IdName{std::string(rest), mode_label(rest)};
        break;
    }
    case denon_code('P', 'S'): {
        if (line.size() < 5) return;
        const bool bass = denon_starts(rest, "BAS");
        if (!bass && !denon_starts(rest, "TRE")) return;
        auto n = denon_read_number(rest.substr(3));
        // Only the two-digit range is accepted: "PSBAS 56" gives +6, and a value outside 0 to 99
        // leaves the last known tone in place.
        if (!n || *n < 0 || *n > 99) return;
        (bass ? state.bass : state.treble) = static_cast<std::int32_t>(*n - 50);
        break;
    }
    case denon_code('Z', '2'):
        apply_zone2(line, rest, state, caps);
        break;
    case denon_code('S', 'S'):
        if (line.size() >= 5) apply_source_names(line, view);
        break;
    case denon_code('N', 'S'):
        apply_screen(rest, state.net);
        break;
    default:
        break;
    }
}

void DenonDriver::apply_screen(std::string_view rest, entity::NetState& net) {
    {
        // Screen rows read "NSE", one digit, then the text; other NS lines are dropped.
        if (rest.size() < 2 || rest[0] != 'E' || rest[1] < '0' || rest[1] > '9') return;
        const int digit = rest[1] - '0';
        std::string_view body = rest.substr(2);
        unsigned flags = 0;
        // Rows 1 to 6 put one character of flag bits before their text. It has to come off before
        // the cut at NUL below, or a flag of zero would empty the row.
        if (digit >= 1 && digit <= 6 && !body.empty()) {
            std::size_t size = 0;
            flags = denon_first_code_point(body, size);
            body.remove_prefix(size);
        }
        if (auto nul = body.find('\0'); nul != std::string_view::npos) body = body.substr(0, nul);
        const std::string_view text = denon_trim(body);
        if (digit == 0) {
            denon_set_text(net.title, text);
            // The title row decides how the rows after it are read, as details of a track or as
            // entries of a list, so this flag must be set before they come. Entering playback
            // drops the old list and its cursor.
            net.playback = denon_starts(text, "Now Playing");
            if (net.playback) {
                net.lines.clear();
                net.cursor.reset();
            }
            return;
        }
        if (net.playback) {
            switch (digit) {
                case 1: denon_set_text(net.track, text); break;
                case 2: denon_set_text(net.artist, text); break;
                case 4: denon_set_text(net.album, text); break;
                // Keeps what stands before the first space: "1:23 45%" is stored as "1:23".
                // Without a space, find answers npos and the whole text is kept.
                case 5: denon_set_text(net.time, text.substr(0, text.find(' '))); break;
                default: break;
            }
            return;
        }
        // Row 1 is entry 0. A row that arrives ahead of earlier ones grows the list, leaving blank
        // entries for them to fill.
        const auto index = static_cast<std::size_t>(digit - 1);
        if (net.lines.size() <= index) net.lines.resize(index + 1);
        entity::AmpLine& entry = net.lines[index];
        denon_set_text(entry.text, text);
        // Bit 2 wins over bit 1, and bit 8 marks the cursor's row: flags of 9 (8 + 1) on row 3
        // give a "track" and set the cursor to 2. A row without bit 8 leaves the cursor where it
        // was.
        denon_set_text(entry.kind, (flags & 2) ? "folder" : (flags & 1) ? "track" : "item");
        if (flags & 8) net.cursor = static_cast<std::uint8_t>(index);
    }
}

// Looks in the fixed table, then among remembered labels, and only then builds one from the code's
// own words. The store holds 16 at most and drops its oldest entry first.
std::string DenonDriver::mode_label(std::string_view code) {
    for (const auto& m : denon_mode_table())
        if (m.id == code) return m.name;
    for (const auto& [known, label] : labels_)
        if (known == code) return label;
    std::string label = capitalize_words(code);
    // Amplifiers switch among a few modes: remember the last ones.
    if (labels_.size() >= 16) labels_.erase(labels_.begin());
    labels_.emplace_back(std::string(code), label);
    return label;
}

void DenonDriver::apply_zone2(std::string_view line, std::string_view rest, entity::AmpState& state,
                              entity::AmpCaps& caps) {
    // Any Z2 report proves the zone exists, even one whose content is ignored further down.
    if (!state.zone2) state.zone2 = entity::AmpStatus{};
    caps.zone2 = true;
    entity::AmpStatus& zone = *state.zone2;
    // The order of these tests matters: an input id is whatever is left once mute, power and
    // volume have been ruled out. "Z245" is therefore a volume of 45 and "Z2CD" an input.
    if (line.size() >= 4 && denon_starts(rest, "MU")) {
        zone.muted = rest == "MUON";
    } else if (rest == "ON") {
        zone.power = true;
    } else if (rest == "OFF") {
        zone.power = false;
    } else if (auto v = denon_read_volume(rest)) {
        zone.volume = *v;
    } else if (!rest.empty()) {
        for (std::string_view other : kDenonZone2OtherReports)
            if (denon_starts(rest, other)) return;
        denon_set_text(zone.input, rest);
    }
}

void DenonDriver::apply_source_names(std::string_view line, AmpSharedView& view) {
    const std::string_view rest = line.substr(2);
    const bool names = denon_starts(rest, "FUN");
    if (!names && !denon_starts(rest, "SOD")) return;
    // Example: "SSFUNSAT/CBL CABLE BOX" leaves "SAT/CBL CABLE BOX", split at the first space into
    // the code SAT/CBL and the name CABLE BOX, which may hold spaces itself.
    const std::string_view text = rest.substr(3);
    // "SSFUN END" and "SSSOD END" close the lists: no source of that name.
    if (denon_trim(text) == "END") {
        rebuild_inputs(view.caps);
        return;
    }
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) return;
    const std::string_view code = text.substr(0, blank);
    const std::string_view after = text.substr(blank + 1);
    if (names) {
        const std::string_view name = denon_trim(after);
        // The same name reported again at the end of the list changes nothing.
        if (!source_names_.empty() && source_names_.back().first == code && source_names_.back().second == name) {
            rebuild_inputs(view.caps);
            return;
        }
        // A source reported again moves to the end, so the list follows the latest report.
        // Repeating A, B, C in full passes through B, C, A and C, A, B and ends as A, B, C.
        std::erase_if(source_names_, [&](const auto& pair) { return pair.first == code; });
        source_names_.emplace_back(std::string(code), std::string(name));
    } else {
        // Only "DEL" hides a source; any other word brings it back. Its name stays in
        // source_names_ meanwhile, so it returns without being asked for again.
        const bool hidden = denon_trim(after) == "DEL";
        auto at = std::find(deleted_sources_.begin(), deleted_sources_.end(), code);
        // Reported as it was (still hidden at the end, or still in use): unchanged.
        if ((!hidden && at == deleted_sources_.end()) || (hidden && at != deleted_sources_.end() && at + 1 == deleted_sources_.end())) {
            rebuild_inputs(view.caps);
            return;
        }
        std::erase(deleted_sources_, code);
        if (hidden) deleted_sources_.emplace_back(code);
    }
    rebuild_inputs(view.caps);
}

// The offered inputs are the named sources, in source_names_ order, less the hidden ones.
void DenonDriver::rebuild_inputs(entity::AmpCaps& caps) const {
    // Cheap when nothing changed: compare in place before building a list.
    std::size_t n = 0;
    bool same = true;
    for (const auto& [code, name] : source_names_) {
        if (std::find(deleted_sources_.begin(), deleted_sources_.end(), code) != deleted_sources_.end()) continue;
        if (n >= caps.inputs.size() || caps.inputs[n].id != code || caps.inputs[n].name != name) {
            same = false;
            break;
        }
        // Counts visible sources only, so n is also the position expected in caps.inputs.
        ++n;
    }
    // The count catches leftovers the loop cannot see: with BD, CD and TV offered and TV now
    // hidden, BD and CD both match, but n is 2 against 3 and the list is rebuilt.
    if (same && n == caps.inputs.size()) return;
    std::vector<entity::IdName> inputs;
    for (const auto& [code, name] : source_names_)
        if (std::find(deleted_sources_.begin(), deleted_sources_.end(), code) == deleted_sources_.end())
            inputs.push_back({code, name});
    caps.inputs = std::move(inputs);
}

}  // namespace tavrelo::core::amp_remote
