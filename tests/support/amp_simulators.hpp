/*
 * Two factory functions return closures that map one received message to the list of messages to
 * send back, and an empty list stands for no reply. Each factory call creates fresh device state
 * on the heap, and the closure holds it by shared pointer, so copies of one responder act on the
 * same device while separate calls stay independent. A mutex held for the whole call keeps a reply
 * consistent with the state it was built from. Queries are matched before commands, and a command
 * that stores a value changes what later queries return. The remaining functions build fixed texts
 * around their arguments or constants.
 */
#pragma once
// Responders that make a FakeAmplifier behave as a Denon/Marantz receiver
// (answers the queries, echoes its state after commands) or as an Onkyo
// receiver speaking eISCP (its information document, list pages, state).

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_amplifier.hpp"

namespace tavrelo::test {

// The description document of a UPnP media renderer as amplifiers announce
// it, and an SSDP answer pointing at one: the UPnP half of amplifier
// discovery reads these.
inline std::string renderer_description(std::string_view udn, std::string_view name, std::string_view manufacturer,
                                        std::string_view model) {
    // The arguments go in unescaped, so a caller must pass text that is already valid inside an
    // XML element.
    return "<root><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>" +
           std::string(name) + "</friendlyName><manufacturer>" + std::string(manufacturer) + "</manufacturer><modelName>" +
           std::string(model) + "</modelName><UDN>" + std::string(udn) +
           "</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
           "<controlURL>/avt</controlURL></service></serviceList></device></root>";
}

inline std::string ssdp_answer(std::string_view location) {
    // The trailing double CRLF ends the LOCATION line and then the header block, and no body
    // follows.
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1"
           "\r\nLOCATION: " + std::string(location) + "\r\n\r\n";
}

inline FakeAmplifier::Responder denon_simulator() {
    struct State {
        std::mutex mutex;
        bool power = true;
        std::string volume = "455";
        bool muted = false;
        std::string input = "CD";
        std::string mode = "STEREO";
        std::string bass = "50", treble = "50";
        bool zone2_on = false;
        std::string zone2_input = "TV", zone2_volume = "30";
    };
    // A mutex can be neither copied nor moved, so the state is captured through a pointer rather
    // than by value.
    auto s = std::make_shared<State>();
    return [s](const std::string& line) -> std::vector<std::string> {
        std::lock_guard lock(s->mutex);
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        auto starts = [&](std::string_view p) { return line.rfind(p, 0) == 0; };
        // The exact queries must stay ahead of the prefix branches below: "MV?" would otherwise be
        // taken as a command and store "?" as the volume.
        if (line == "PW?") return {s->power ? "PWON" : "PWSTANDBY"};
        if (line == "ZM?") return {s->power ? "ZMON" : "ZMOFF"};
        if (line == "MV?") return {"MV" + s->volume, "MVMAX 80"};
        if (line == "MU?") return {s->muted ? "MUON" : "MUOFF"};
        if (line == "SI?") return {"SI" + s->input};
        if (line == "MS?") return {"MS" + s->mode};
        if (line == "PSBAS ?") return {"PSBAS " + s->bass};
        if (line == "PSTRE ?") return {"PSTRE " + s->treble};
        if (line == "Z2?") return {s->zone2_on ? "Z2ON" : "Z2OFF", "Z2" + s->zone2_input, "Z2" + s->zone2_volume};
        if (line == "Z2MU?") return {"Z2MUOFF"};
        if (line == "SSFUN ?") return {"SSFUNCD My CD", "SSFUNTV Television", "SSFUNNET Network"};
        if (line == "SSSOD ?") return {"SSSODCD USE", "SSSODTV USE", "SSSODNET DEL"};
        // The explicit lengths keep the zero bytes, at which a plain C string would end: 5 + 9 + 2
        // = 16 for "Favorites". Its literal is split after \x02 because the F would otherwise be
        // read as another hex digit.
        if (line == "NSE")
            return {"NSE0Internet Radio", std::string("NSE1\x02" "Favorites\0\0", 16), std::string("NSE2\x09" "Jazz FM", 12),
                    std::string("NSE3\x01" "Rock FM", 12)};
        // One flag serves both power queries, so after "ZMOFF" the answer to "PW?" is "PWSTANDBY".
        if (line == "ZMON" || line == "ZMOFF") {
            s->power = line == "ZMON";
            return {line};
        }
        // Tested before the general "MV" branch, which would store "UP" or "DOWN" as the volume.
        // The stored volume is answered unchanged.
        if (line == "MVUP" || line == "MVDOWN") return {"MV" + s->volume};
        if (starts("MV")) {
            s->volume = line.substr(2);
            return {line, "MVMAX 80"};
        }
        if (starts("MU")) {
            s->muted = line == "MUON";
            return {line};
        }
        if (starts("SI")) {
            s->input = line.substr(2);
            return {line};
        }
        if (starts("MS")) {
            s->mode = line.substr(2);
            return {line};
        }
        // The prefix is six characters with its space, so "PSBAS 52" stores "52" as the bass.
        if (starts("PSBAS ") || starts("PSTRE ")) {
            (starts("PSBAS") ? s->bass : s->treble) = line.substr(6);
            return {line};
        }
        // Must precede the plain "Z2" branch, which only echoes and would leave the zone's power
        // flag as it was.
        if (line == "Z2ON" || line == "Z2OFF") {
            s->zone2_on = line == "Z2ON";
            return {line};
        }
        if (starts("Z2MU")) return {line};
        if (starts("Z2")) return {line};
        return {};
    };
}

// The information document an Onkyo receiver sends for "NRIQSTN".
inline std::string onkyo_information_document() {
    // The ids tie in with the simulator's answers: its initial input "2B" is NET here, and the
    // "23" it reports for SLZ is CD. The count attributes are written by hand and have to follow
    // the number of entries.
    return R"(<?xml version="1.0" encoding="utf-8"?><response status="ok"><device id="TX-NR686">)"
           R"(<selectorlist count="4"><selector id="2B" value="1" name="NET"/><selector id="23" value="1" name="CD"/>)"
           R"(<selector id="80" value="1" name="Source"/><selector id="24" value="0" name="FM"/></selectorlist>)"
           R"(<zonelist count="2"><zone id="1" value="1" name="Main" volmax="82" volstep="0"/>)"
           R"(<zone id="2" value="1" name="Zone2" volmax="82" volstep="0"/></zonelist>)"
           R"(<controllist><control id="Bass" value="1" zone="1" min="-10" max="10" step="2"/></controllist>)"
           R"(</device></response>)";
}

inline FakeAmplifier::Responder onkyo_simulator() {
    struct State {
        std::mutex mutex;
        std::string power = "01", volume = "50", mute = "00", input = "2B", mode = "0C", tone = "B00T00";
    };
    auto s = std::make_shared<State>();
    return [s](const std::string& message) -> std::vector<std::string> {
        std::lock_guard lock(s->mutex);
        // substr(3) throws on a shorter message; at exactly three characters the parameter is just
        // empty.
        if (message.size() < 3) return {};
        const std::string code = message.substr(0, 3), parameter = message.substr(3);
        // Handled apart from the commands so that "MVLQSTN" is not stored as a volume.
        if (parameter == "QSTN") {
            if (code == "NRI") return {"NRI" + onkyo_information_document()};
            if (code == "PWR") return {"PWR" + s->power};
            if (code == "MVL") return {"MVL" + s->volume};
            if (code == "AMT") return {"AMT" + s->mute};
            if (code == "SLI") return {"SLI" + s->input};
            if (code == "LMD") return {"LMD" + s->mode};
            if (code == "TFR") return {"TFR" + s->tone};
            if (code == "ZPW") return {"ZPW00"};
            if (code == "ZVL") return {"ZVL14"};
            if (code == "ZMT") return {"ZMT00"};
            if (code == "SLZ") return {"SLZ23"};
            // One query brings a whole list page as five separate messages, with the entries
            // numbered from 0 to 2.
            if (code == "NLT") return {"NLTF301000000030200000000My Music", "NLSC0P", "NLSU0-Artists", "NLSU1BAlbums", "NLSU2FJazz"};
            if (code == "NST") return {"NSTS--"};
            if (code == "NTI") return {"NTISong"};
            if (code == "NAT") return {"NATSinger"};
            if (code == "NAL") return {"NALRecord"};
            if (code == "NTM") return {"NTM00:10/03:20"};
            return {};
        }
        // The assignment yields the stored string, so one expression updates the state and builds
        // the echo: "MVL4A" stores "4A" and answers "MVL4A".
        if (code == "PWR") return {"PWR" + (s->power = parameter)};
        if (code == "MVL") return {"MVL" + (s->volume = parameter)};
        if (code == "AMT") return {"AMT" + (s->mute = parameter)};
        if (code == "SLI") return {"SLI" + (s->input = parameter)};
        if (code == "LMD") return {"LMD" + (s->mode = parameter)};
        // Bass fills the first three characters of the tone and treble the last three: "TFRB02"
        // turns "B00T00" into "B02T00". The parameter must be three characters long to keep treble
        // at offset 3. Nothing is echoed, so the change shows only in the next "TFRQSTN".
        if (code == "TFR") {
            if (parameter[0] == 'B') s->tone.replace(0, 3, parameter);
            if (parameter[0] == 'T') s->tone.replace(3, 3, parameter);
            return {};
        }
        return {};
    };
}

}  // namespace tavrelo::test
