#pragma once
// The community station directory: its servers with fail-over, the station
// search, the look-up by stream address and the click counter, and how its
// station objects become grouped stations with their streams.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "entity/radio.hpp"

namespace tavrelo::core::radio {

// Where the directory is reached. The defaults are the public service;
// tests point them at their own server. `scheme` is "https" in use.
struct DirectoryHosts {
    std::string scheme = "https";
    std::string entry_host = "all.api.radio-browser.info";
    std::vector<std::string> fallback_hosts = {"de1.api.radio-browser.info", "fi1.api.radio-browser.info",
                                               "nl1.api.radio-browser.info"};
};

// The hosts in use (defaults until `set_directory_hosts`), and a change of
// them, which also forgets the server list learnt so far.
DirectoryHosts directory_hosts();
void set_directory_hosts(DirectoryHosts hosts);

// The settings that name the directory's entry host ("host" or
// "https://host[:port]"; plain http only for a loopback host) and its
// fallback mirrors (hosts, comma separated). Absent: the public service.
inline constexpr std::string_view kRadioDirectoryHostSetting = "radio_directory_host";
inline constexpr std::string_view kRadioDirectoryMirrorsSetting = "radio_directory_mirrors";

// The hosts named by the two directory settings (absent: the defaults). A
// plain-http entry is kept only for a loopback host; another falls back to
// https.
DirectoryHosts directory_hosts_from_settings(const std::optional<std::string>& entry,
                                             const std::optional<std::string>& mirrors);
// Sets the hosts when they differ from those in use.
void use_directory_hosts(const DirectoryHosts& hosts);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
using DirectoryAnswer = std::variant<boost::json::value, std::string>;

// Blocking: run on the blocking pool. The answer's JSON or an error text.
DirectoryAnswer radio_directory_request(std::string_view path, const QueryPairs& query);

// Blocking. Stations by name (most clicked first), grouped.
std::variant<std::vector<entity::RadioResult>, std::string> search_directory_stations(
    std::string_view name, const std::optional<std::string>& country, const std::optional<std::string>& tag);

// Blocking. The most clicked station with that stream address.
std::variant<std::optional<entity::RadioResult>, std::string> lookup_directory_station_by_url(std::string_view url);

// Blocking; the outcome is dropped.
void count_directory_click(std::string_view uuid);

std::vector<entity::RadioResult> stations_from_directory_json(const boost::json::value& value);
std::optional<entity::RadioResult> decode_directory_station(const boost::json::value& value);

// Exactly two ASCII letters, upper-cased; else none. No trimming.
std::optional<std::string> directory_country_code(std::string_view text);
// HE-AAC labels ("aac+", "aacp", "he-aac", any ASCII case).
bool mark_reduced_quality(const std::optional<std::string>& codec);
// Genres: split at "," and ";", trimmed, lower-cased, generic words and bit
// rates dropped, at most 6.
std::vector<std::string> directory_station_tags(std::string_view text);

}  // namespace tavrelo::core::radio
