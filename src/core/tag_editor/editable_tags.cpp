/*
 * Runs the audio probe on one path and moves the twelve editable values out of its result into a
 * smaller record. Probe failures derived from std::exception come back as text in the other
 * variant alternative, so callers test which alternative they hold.
 */
#include "core/tag_editor/editable_tags.hpp"

#include <exception>
#include <utility>

#include "core/audio_metadata/audio_probe.hpp"

namespace tavrelo::core::tag_editor {

entity::EditableTags editable_tags_from_probe(entity::TrackFormatInfo&& probed) {
    // Taking the whole result into a local frees what is not picked below when this function
    // returns, even while the caller's moved-from object lives on.
    entity::TrackFormatInfo info = std::move(probed);
    auto& tags = info.tags;
    entity::EditableTags editable;
    editable.title = std::move(tags.title);
    editable.artist = std::move(tags.artist);
    editable.album = std::move(tags.album);
    editable.album_artist = std::move(tags.album_artist);
    editable.year = std::move(tags.year);
    editable.genre = std::move(tags.genre);
    editable.comment = std::move(tags.comment);
    editable.composer = std::move(tags.composer);
    editable.track_number = tags.track_number;
    editable.total_tracks = tags.total_tracks;
    editable.disc_number = tags.disc_number;
    editable.total_discs = tags.total_discs;
    return editable;
}

std::variant<entity::EditableTags, std::string> read_editable_tags(std::string path, bool as_stored) {
    entity::TrackFormatInfo probed;
    // An exception not derived from std::exception passes through to the caller.
    try {
        // Only the text fields are kept: no folder cover, no picture text.
        probed = audio_metadata::probe_audio_file(
            path, {.light = true, .folder_cover = false, .title_from_file_name = !as_stored});
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return editable_tags_from_probe(std::move(probed));
}

}  // namespace tavrelo::core::tag_editor
