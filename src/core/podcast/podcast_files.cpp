/*
 * Derives the podcast and cache folders from the application data folder, and builds an episode's
 * path below the podcasts folder from feed text. Titles pass through the file-name helpers before
 * they become path components, while the extension is picked from fixed lists and not copied from
 * the feed. The path builder and the membership test both start from podcasts_dir, so they agree
 * on the root.
 */
#include "core/podcast/podcast_files.hpp"

#include "helper/files/app_dirs.hpp"
#include "helper/files/file_names.hpp"
#include "helper/files/reader.hpp"
#include "helper/string/ascii.hpp"

#include <array>

namespace tavrelo::core::podcast {
namespace {

constexpr std::size_t kShowFolderCharacters = 60;
constexpr std::size_t kStemCharacters = 110;

// Tries the last segment of the address first, and the MIME type only when that segment ends in no
// known audio extension. A segment "Show.MP3?x=1" is cut and lower-cased to "show.mp3" and gives
// "mp3"; "play?id=7" has no dot left and falls to the type.
std::string episode_extension(std::string_view audio_url, const std::optional<std::string>& audio_type) {
    // The query and fragment go first, since a dot or slash inside them would be mistaken for part
    // of the file name.
    const std::string address = helper::string::ascii_lower(audio_url.substr(0, audio_url.find_first_of("?#")));
    // Without any slash rfind gives npos, and npos + 1 wraps to 0: the whole address is then the
    // segment.
    const std::string_view segment = std::string_view(address).substr(address.rfind('/') + 1);
    if (const std::size_t dot = segment.rfind('.'); dot != std::string_view::npos) {
        static constexpr std::array<std::string_view, 9> kKnown{"mp3",  "m4a",  "aac", "ogg", "oga",
                                                                 "opus", "flac", "wav", "mp4"};
        const std::string_view ext = segment.substr(dot + 1);
        for (std::string_view known : kKnown)
            if (ext == known) return std::string(known);
    }
    if (!audio_type) return "mp3";
    const std::string type = helper::string::ascii_lower(*audio_type);
    if (type == "audio/mp4" || type == "audio/m4a" || type == "audio/x-m4a") return "m4a";
    if (type == "audio/aac" || type == "audio/aacp") return "aac";
    if (type == "audio/ogg" || type == "application/ogg") return "ogg";
    if (type == "audio/opus") return "opus";
    if (type == "audio/flac" || type == "audio/x-flac") return "flac";
    if (type == "audio/wav" || type == "audio/x-wav") return "wav";
    return "mp3";
}

}  // namespace

std::filesystem::path podcasts_dir() { return helper::files::app_data_dir() / "podcasts"; }

bool is_in_podcasts_dir(std::string_view path) noexcept {
    try {
        const std::filesystem::path folder = podcasts_dir();
        // Against a relative folder the answer would depend on the working directory, so nothing
        // counts as inside it.
        if (!folder.is_absolute()) return false;
        return helper::files::path_lies_under(path, folder.string());
    } catch (...) {
        return false;  // no data folder to compare with: nothing lies in it
    }
}

std::filesystem::path podcast_covers_dir() { return helper::files::app_data_dir() / "covers" / "podcasts"; }

std::filesystem::path servers_cache_dir() { return helper::files::app_data_dir() / "servers-cache"; }

std::filesystem::path episode_file_name(std::string_view show_title, const std::optional<std::string>& published_at,
                                        std::string_view episode_title, std::string_view audio_url,
                                        const std::optional<std::string>& audio_type,
                                        const std::optional<std::string>& suffix) {
    using helper::files::sanitize_file_name;
    using helper::files::truncate_name;
    std::string show = truncate_name(sanitize_file_name(show_title), kShowFolderCharacters);
    // An empty component would vanish from the path and put the episode directly in the podcasts
    // folder.
    if (show.empty()) show = "Podcast";
    // Stays empty when the time is absent or shorter than 10 bytes; the name then begins with the
    // title.
    std::string prefix;
    // The stored time is ASCII; byte 10 must still start a character.
    if (published_at && published_at->size() >= 10 &&
        (published_at->size() == 10 || (static_cast<unsigned char>((*published_at)[10]) & 0xC0) != 0x80))
        prefix = published_at->substr(0, 10) + " ";
    // The date is inside the cut: its 10 characters and the space leave 99 of the 110 for the
    // title.
    std::string stem = truncate_name(sanitize_file_name(prefix + std::string(episode_title)), kStemCharacters);
    // Added after the cut, so a long title cannot push the suffix off; the stem may therefore
    // exceed 110 characters.
    if (suffix) stem += " (" + *suffix + ")";
    // Each component is one cleaned name: no separator, no "..", no
    // reserved name, so the path stays inside the podcasts folder.
    return podcasts_dir() / show / (stem + "." + episode_extension(audio_url, audio_type));
}

}  // namespace tavrelo::core::podcast
