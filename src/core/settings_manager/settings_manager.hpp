#pragma once
// The per-user configuration file `~/.tavrelo/config.json`: the volume the
// local player starts with and the output device the user chose. Every load
// reads the file again and every save rewrites it whole; nothing is cached.
// Log target: tavrelo_lib::core::settings_manager::settings_manager.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "entity/record/record.hpp"

namespace tavrelo::core::settings_manager {

struct Config {
    // On the player's 0-100 scale; 101 to 255 are kept as they are and
    // capped by the users.
    std::uint8_t volume_initial = 50;
    // None: the system's default device.
    std::optional<std::string> device_default;
    // Base addresses of the lyrics and metadata services; absent means the
    // public service. They live here, not among the exported settings, so
    // that an imported export file cannot send look-ups elsewhere. Left out
    // of the file while absent, so existing files keep their form.
    std::optional<std::string> lrclib_url;
    std::optional<std::string> musicbrainz_url;
    std::optional<std::string> cover_art_url;
    std::optional<std::string> deezer_url;
    // The updater's release endpoint (with its placeholders) and the minisign
    // public key packages must be signed with; absent means the built-in ones.
    std::optional<std::string> updater_endpoint;
    std::optional<std::string> updater_pubkey;
    // A PEM file of authorities the release server may also be certified by
    // (a private mirror's); absent: the system's only.
    std::optional<std::string> updater_ca_file;

    // What the file held that these fields do not carry, written back by
    // save_config so that a save never drops what the user wrote: keys this
    // build does not know, and the raw value of each field that could not
    // be read (kept while the program leaves the field as the load gave it).
    boost::json::object kept;
    // The field values the load gave in place of the unreadable ones.
    boost::json::object kept_in_place_of;
    // The whole text, when the file was not all readable: save_config
    // keeps it beside the file ("config.json.illisible") before writing.
    std::optional<std::string> unreadable_text;
};
BOOST_DESCRIBE_STRUCT(Config, (), (volume_initial, device_default, lrclib_url, musicbrainz_url, cover_art_url, deezer_url,
                                   updater_endpoint, updater_pubkey, updater_ca_file))
TAVRELO_LOCAL_RECORD(Config, .forms = kJsonIn | kJsonOut,
               .omit_when_absent = "lrclib_url musicbrainz_url cover_art_url deezer_url updater_endpoint updater_pubkey updater_ca_file",
               .defaulted = "lrclib_url musicbrainz_url cover_art_url deezer_url updater_endpoint updater_pubkey updater_ca_file")

// $HOME (even empty), else $USERPROFILE, else "", then ".tavrelo/config.json".
// Creates the ".tavrelo" folder (not its parents) when it is missing; a
// failure to do so is left to the open that follows.
std::filesystem::path config_path();

// A missing file gives the defaults silently. A file that exists but cannot
// be opened (access refused, a folder) throws std::system_error. Otherwise
// every field present and readable is kept and each other one takes its
// default alone, with a warning naming it ("Config (<path>) : « <key> » …");
// a service address or updater key that is there but unreadable becomes
// kUnreadableAddress, never the public service. A text cut short is read up
// to its last whole member. A file that gives no object at all logs
// "Config illisible (<path>) : <fault> — valeurs par défaut" and gives the
// defaults (the addresses it names unusable). Blocks.
Config load_config();

// What an address field holds when the file names it without a readable
// value: no scheme, so every request to it fails instead of reaching a
// public service.
inline constexpr std::string_view kUnreadableAddress = "(illisible dans config.json)";

// The lenient reading of load_config over `text`, warnings naming `where`.
Config read_config_text(std::string_view text, const std::string& where);

// Writes the compact form through a temporary file beside it, renamed over
// the old one, so that a failed save leaves the previous file whole; saves
// of this process run one at a time. The members of `kept` follow the
// fields (a field the program left as the load gave it gets its raw value
// back); `unreadable_text` is first written to "config.json.illisible".
// Throws std::system_error. Blocks.
void save_config(const Config& config);

// Loads the file, applies `change` and saves it, one change at a time in
// the process, so that two changes made at once both stay. Throws as
// load_config and save_config do. Blocks.
void update_config(const std::function<void(Config&)>& change);

// The start-up volume follows the volume wherever it is moved (the slider,
// an AirPlay receiver's own remote): `note_startup_volume` takes the new
// level at once on the caller's thread, and `write_startup_volume` writes
// the latest level noted, under update_config's lock. Writes that run late or
// out of order therefore end with the last level noted in the file. A
// failed write is logged; only the next start-up would have seen it.
void note_startup_volume(std::uint8_t level) noexcept;
void write_startup_volume() noexcept;  // blocks
// Notes `level` and posts its write to the blocking pool of the current
// runtime (made at once without one): for threads that must not wait on the
// disk, such as the AirPlay remote's server.
void post_startup_volume(std::uint8_t level) noexcept;

// The accepted form: one JSON value (object, or the two-element array), only
// JSON white space around it. Throws std::runtime_error with the fault.
Config parse_config(std::string_view text);

}  // namespace tavrelo::core::settings_manager
