/*
 * Turns the services announced on the local network into the list of receivers that can be played
 * to. Each service passes a chain of checks on its address and TXT values; the first that fails
 * logs its reason and drops it, and the remaining values fill the receiver's fields. A missing TXT
 * key never excludes a receiver, only a value that rules it out does. The accepted ones are then
 * sorted and repeats merged.
 */
#include "core/network_player/airplay/device.hpp"

#include <algorithm>

#include "helper/log/log.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::network_player::airplay {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::network_player::airplay::device";

// Null means the key is missing, which callers treat differently from a key present with an empty
// value. The first match wins, and the pointer leads into `txt`, so it lasts only as long as that
// list is unchanged.
const std::string* txt_value(const TxtPairs& txt, std::string_view key) {
    for (const auto& [k, v] : txt)
        if (helper::string::ascii_iequals(k, key)) return &v;
    return nullptr;
}

std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// Whole items are compared, so "0,10" does not hold "1", while "0, 1" does once the space is
// trimmed.
bool list_holds(std::string_view list, std::string_view wanted) {
    std::size_t start = 0;
    for (;;) {
        const auto comma = list.find(',', start);
        const auto item = trim_ascii_space(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (item == wanted) return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

std::optional<AirPlayReceiver> reject(const ResolvedService& service, std::string_view reason) {
    LOG_INFO(kTarget, "📡 AirPlay ignoré ({}) : {}", service.name, reason);
    return std::nullopt;
}

}  // namespace

std::optional<AirPlayReceiver> airplay_receiver_from_service(const ResolvedService& service) {
    if (!service.address) return reject(service, "adresse inconnue");
    if (const auto* pw = txt_value(service.txt, "pw"); pw && helper::string::ascii_iequals(*pw, "true"))
        return reject(service, "protégé par mot de passe");
    if (const auto* tp = txt_value(service.txt, "tp"); tp && !list_holds(*tp, "UDP"))
        return reject(service, "transport UDP absent");
    if (const auto* cn = txt_value(service.txt, "cn"); cn && !list_holds(*cn, "1"))
        return reject(service, "ALAC non accepté");
    // No encryption wins when both are offered: "0,1" gives false, "1,3" gives true, "3,5" is
    // rejected.
    bool encrypted = false;
    if (const auto* et = txt_value(service.txt, "et")) {
        if (list_holds(*et, "0")) encrypted = false;
        else if (list_holds(*et, "1")) encrypted = true;
        else return reject(service, "chiffrement non pris en charge");
    }
    AirPlayReceiver receiver;
    // The id keeps the whole service name, so two receivers that both show as "Salon" stay
    // distinct.
    receiver.id = "airplay:" + service.name;
    const auto at = service.name.find('@');
    receiver.name = at == std::string::npos ? service.name : service.name.substr(at + 1);
    if (const auto* am = txt_value(service.txt, "am")) receiver.model = *am;
    receiver.address = *service.address;
    receiver.port = service.port;
    receiver.encrypted = encrypted;
    // Each kind needs its own number: "0,1" turns on text and artwork but not progress. Without
    // the key, text alone is assumed.
    if (const auto* md = txt_value(service.txt, "md")) {
        receiver.metadata_text = list_holds(*md, "0");
        receiver.metadata_artwork = list_holds(*md, "1");
        receiver.metadata_progress = list_holds(*md, "2");
    } else {
        receiver.metadata_text = true;
    }
    return receiver;
}

std::vector<AirPlayReceiver> discover_airplay_receivers(std::chrono::milliseconds duration,
                                                        const MdnsDestination& destination) {
    std::vector<std::pair<std::string, AirPlayReceiver>> keyed;
    for (const auto& service : browse_mdns(kRaopServiceType, duration, destination))
        if (auto receiver = airplay_receiver_from_service(service))
            keyed.emplace_back(helper::string::to_lower_full(receiver->name), std::move(*receiver));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AirPlayReceiver> out;
    for (auto& [key, receiver] : keyed)
        if (out.empty() || out.back().id != receiver.id) out.push_back(std::move(receiver));
    return out;
}

}  // namespace tavrelo::core::network_player::airplay
