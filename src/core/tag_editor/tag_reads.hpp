#pragma once
// What the tag editor reads from files before it changes them: the pictures
// of one file with their ids, the workshop's entry of many files (tags, a
// small preview, whether the file can be read and written), and the flat
// summary of one file. Blocking (file input, image decoding); free of
// shared state.

#include <string>
#include <vector>

#include "entity/tag_edit.hpp"
#include "entity/tag_preview.hpp"

namespace tavrelo::core::tag_editor {

// The side of the workshop's cover previews.
inline constexpr int kWorkshopPreviewSide = 96;

// The pictures of the file, in its order (a file without any gets its
// folder's cover as picture 0, type 3). Throws the probe's error.
std::vector<entity::EmbeddedImage> read_embedded_images(const std::string& path);

// One workshop entry: a file the probe refuses reads all null and false.
entity::TagWritability read_workshop_track(std::string path);

// The entries of `paths`, in their order, read in parallel.
std::vector<entity::TagWritability> read_workshop_tracks(std::vector<std::string> paths);

// Thrown by read_file_tags with its French or English text.
struct FileTagsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Name, size, main tags, stream facts and the first picture of the file.
// Throws FileTagsError: "Lecture des informations du fichier impossible : " and the system's text
// when the path cannot be queried, else the probe's text.
entity::FileTags read_file_tags(const std::string& path);

}  // namespace tavrelo::core::tag_editor
