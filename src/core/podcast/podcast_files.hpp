#pragma once
// Where downloaded podcast episodes live: the "podcasts" folder of the
// application data folder. Files there belong to episodes, not to the
// library or the play history.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::core::podcast {

// <application data folder>/podcasts (not created).
std::filesystem::path podcasts_dir();

// Whether `path` lies under podcasts_dir(), compared by whole components;
// false when the data folder cannot be determined. Never fails.
bool is_in_podcasts_dir(std::string_view path) noexcept;

// <application data folder>/covers/podcasts (not created).
std::filesystem::path podcast_covers_dir();

// <application data folder>/servers-cache, where streamed media-server
// tracks are downloaded before they play (not created).
std::filesystem::path servers_cache_dir();

// The readable path of an episode in the podcast cache:
// podcasts_dir()/<show>/<date> <title>[ (<suffix>)].<ext>. The show folder is
// the cleaned show title cut to 60 characters ("Podcast" when nothing is
// left); the stem is the date part of `published_at` ("YYYY-MM-DD HH:MM:SS")
// and the title, cleaned and cut to 110 characters; the extension is the
// address's own when it is a known audio one, else follows the MIME type
// ("mp3" by default). Pure: nothing is created.
std::filesystem::path episode_file_name(std::string_view show_title, const std::optional<std::string>& published_at,
                                        std::string_view episode_title, std::string_view audio_url,
                                        const std::optional<std::string>& audio_type,
                                        const std::optional<std::string>& suffix);

}  // namespace tavrelo::core::podcast
