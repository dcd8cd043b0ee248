#include "core/network_player/renderer_media.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "core/audio_metadata/audio_probe.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::network_player {

std::optional<std::string> media_title_stem(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return helper::string::utf8_lossy(stem);
}

RendererMedia describe_media_for_renderer(const std::string& path) {
    RendererMedia media;
    try {
        audio_metadata::ProbeOptions options;
        options.folder_cover = true;
        auto info = audio_metadata::probe_audio_file(path, options);
        const auto& tags = info.tags;
        if (tags.title && !tags.title->empty()) media.title = tags.title;
        media.artist = tags.artist;
        media.album = tags.album;
        media.album_artist = tags.album_artist;
        if (info.duration > 0) media.duration = static_cast<double>(info.duration);
        media.size = info.file_size;
        if (info.sample_rate != 0) media.sample_rate = info.sample_rate;
        if (info.bits_per_sample != 0) media.bits_per_sample = info.bits_per_sample;
        if (info.channels != 0) media.channels = static_cast<std::uint32_t>(std::min<std::uint64_t>(info.channels, UINT32_MAX));
        for (auto& picture : info.tags.attached_images) {
            if (picture.data.empty()) continue;
            media.cover = RendererCover{std::move(picture.data), std::move(picture.mime_type)};
            break;
        }
    } catch (const std::exception&) {
        // unreadable tags: the file is served without title or cover
        media = RendererMedia{};
    }
    if (!media.title) media.title = media_title_stem(path);
    return media;
}

}  // namespace tavrelo::core::network_player
