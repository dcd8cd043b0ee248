#include "core/tag_editor/tag_reads.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <system_error>
#include <utility>
#include <variant>

#include "core/audio_metadata/audio_format.hpp"
#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "core/tag_editor/editable_tags.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "helper/vips/cover_jpeg.hpp"
#include "helper/vips/picture.hpp"

namespace tavrelo::core::tag_editor {

namespace fs = std::filesystem;
namespace injector = audio_metadata::injector;

namespace {

// Every picture with its data URL; the folder's cover for a file without.
constexpr audio_metadata::ProbeOptions kEditorProbe{.light = false, .folder_cover = true};
// The workshop shows only a preview made from the bytes: no data URLs (a
// 600 KB cover would be encoded into 800 KB of text and dropped).
constexpr audio_metadata::ProbeOptions kWorkshopProbe{.light = false, .folder_cover = true, .data_urls = false};

std::uint8_t type_number(const entity::AttachedImage& image) {
    return image.image_type ? static_cast<std::uint8_t>(*image.image_type) : 0;
}

// The workshop's preview source: the first front cover, else the first
// picture.
const entity::AttachedImage* preview_source(const std::vector<entity::AttachedImage>& images) {
    for (const auto& image : images)
        if (type_number(image) == 3) return &image;
    return images.empty() ? nullptr : &images.front();
}

// The last component of a path; empty for none, or for "..".
std::string file_name_of(const std::string& path) {
    auto name = fs::path(path).filename().string();
    if (name == "." || name == "..") return {};
    return name;
}

std::string extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return helper::string::ascii_lower(std::string_view(name).substr(dot + 1));
}

// Each folder's cover file, found once for a whole workshop read: a folder
// of 5,000 tracks is listed once rather than once for every track without
// a picture. Shared by the workers; a folder asked by several at once may
// be listed more than once.
class WorkshopFolderCovers {
public:
    std::optional<std::string> find(const std::string& folder) {
        {
            const std::lock_guard lock(mutex_);
            if (auto it = found_.find(folder); it != found_.end()) return it->second;
        }
        auto found = audio_metadata::find_folder_cover(folder);
        const std::lock_guard lock(mutex_);
        return found_.try_emplace(folder, std::move(found)).first->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<std::string>> found_;
};

bool is_dsd_path(const std::string& path) {
    const auto ext = extension_of(file_name_of(path));
    return ext == "dsf" || ext == "dff";
}

// The probe as the editor reads, the folder's cover taken from `covers`.
// DSF and DFF files keep the record of their own reader, as the probe
// gives it.
entity::TrackFormatInfo probe_for_workshop(const std::string& path, WorkshopFolderCovers* covers) {
    if (!covers) return audio_metadata::probe_audio_file(path, kWorkshopProbe);
    auto info = audio_metadata::probe_audio_file(path, {.light = false, .folder_cover = false, .data_urls = false});
    if (info.tags.attached_images.empty() && !is_dsd_path(path))
        if (auto cover = covers->find(fs::path(path).parent_path().string())) try {
                // The preview is made from the bytes: no data URL.
                info.tags.attached_images.push_back(audio_metadata::load_folder_cover(*cover, false));
            } catch (const std::system_error&) {
                // An unreadable cover image leaves the file without a picture.
            }
    return info;
}

entity::TagWritability workshop_entry(std::string path, WorkshopFolderCovers* covers);

}  // namespace

std::vector<entity::EmbeddedImage> read_embedded_images(const std::string& path) {
    auto info = audio_metadata::probe_audio_file(path, kEditorProbe);
    std::vector<entity::EmbeddedImage> out;
    out.reserve(info.tags.attached_images.size());
    std::uint64_t index = 0;
    for (auto& image : info.tags.attached_images) {
        auto entry = entity::make_embedded_image(index++, type_number(image), image.mime_type,
                                                 image.description.value_or(std::string()), image.data);
        out.push_back(std::move(entry));
    }
    return out;
}

entity::TagWritability read_workshop_track(std::string path) { return workshop_entry(std::move(path), nullptr); }

namespace {

entity::TagWritability workshop_entry(std::string path, WorkshopFolderCovers* covers) {
    std::optional<entity::TrackFormatInfo> probed;
    try {
        probed = probe_for_workshop(path, covers);
    } catch (const std::exception&) {
        // An unreadable file is shown as such; its reason is not needed.
    }
    const bool writable = injector::detect_tag_container(path) != injector::TagContainer::Unsupported;
    entity::TagWritability entry;
    if (probed) {
        if (const auto* source = preview_source(probed->tags.attached_images)) try {
                // The header first: a picture that declares more pixels than
                // it may decode to gets no preview, before any decoding.
                helper::vips::inspect_picture(source->data);
                auto jpeg = helper::vips::make_cover_jpeg(source->data, kWorkshopPreviewSide);
                if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&jpeg))
                    entry.cover = audio_metadata::data_url("image/jpeg", *bytes);
            } catch (const std::exception&) {
                // No preview; the entry stays readable.
            }
        entry.tags = editable_tags_from_probe(std::move(*probed));
        entry.readable = true;
        entry.writable = writable;
    }
    entry.path = std::move(path);
    return entry;
}

}  // namespace

std::vector<entity::TagWritability> read_workshop_tracks(std::vector<std::string> paths) {
    // Process-wide: one worker per logical processor, made once, whoever reads.
    static tbb::task_arena arena;
    std::vector<entity::TagWritability> out(paths.size());
    // The files of a workshop mostly share a few folders.
    WorkshopFolderCovers covers;
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, paths.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i)
                    out[i] = workshop_entry(std::move(paths[i]), &covers);
            },
            tbb::simple_partitioner());
    });
    return out;
}

entity::FileTags read_file_tags(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        throw FileTagsError("Lecture des informations du fichier impossible : " +
                            (ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()));
    std::uint64_t size = 0;
    if (fs::is_regular_file(status)) {
        size = fs::file_size(path, ec);
        if (ec) throw FileTagsError("Lecture des informations du fichier impossible : " + ec.message());
    }
    entity::TrackFormatInfo info;
    try {
        info = audio_metadata::probe_audio_file(path, kEditorProbe);
    } catch (const std::exception& e) {
        throw FileTagsError(e.what());
    }
    entity::FileTags out;
    out.path = path;
    out.filename = file_name_of(path);
    out.extension = extension_of(out.filename);
    out.size = size;
    auto& t = info.tags;
    out.title = std::move(t.title);
    out.artist = std::move(t.artist);
    out.album = std::move(t.album);
    out.album_artist = std::move(t.album_artist);
    out.year = std::move(t.year);
    out.genre = std::move(t.genre);
    out.track_number = t.track_number;
    out.disc_number = t.disc_number;
    out.duration = info.duration;
    out.bitrate = info.bitrate;
    out.sample_rate = info.sample_rate;
    out.bits_per_sample = info.bits_per_sample;
    out.channels = info.channels;
    out.audio_format = std::string(audio_metadata::to_text(info.audio_format));
    if (!t.attached_images.empty() && !t.attached_images.front().image_src.empty())
        out.cover = std::move(t.attached_images.front().image_src);
    return out;
}

}  // namespace tavrelo::core::tag_editor
