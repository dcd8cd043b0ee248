#pragma once
// The audio file probe: one audio file on disk turned into its stream facts,
// tags and pictures. Every reader of audio files (playback, the library
// import, the tag editor, thumbnails, network renderers) goes through it.
// Blocking and stateless: run it on the blocking pool.

#include <stdexcept>
#include <string>

#include "entity/track_format.hpp"

namespace tavrelo::core::audio_metadata {

class FolderCoverMemo;
using entity::AttachedImage;
using entity::FileTagDetails;
using entity::TrackFormatInfo;

struct ProbeOptions {
    // No data URLs (every `image_src` empty) and at most one embedded
    // picture: for the library indexing, which stores the bytes itself.
    bool light = false;
    // A file without any picture takes the cover image of its folder, found
    // through `folder_covers` when given.
    bool folder_cover = false;
    FolderCoverMemo* folder_covers = nullptr;
    // Every picture's data URL in `image_src`; a reader that only needs the
    // bytes (the workshop's previews) turns it off.
    bool data_urls = true;
    // A DSF or DFF file without a title is given its file name as title;
    // off for a reading of what the file itself holds.
    bool title_from_file_name = true;
};

// A failure the probe names itself; its text is French and shown as it stands
// ("Aucune piste audio trouvée", "Pas de sample rate", "Pas d'info channels").
// A path that is not UTF-8 is read as it is: file names are bytes.
class ProbeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Probes the file at `path`. DSF and DFF files (by extension, any case) are
// read by the DSD header reader; every other file by FFmpeg (stream facts)
// and TagLib (tags and pictures). No audio is decoded beyond what FFmpeg
// needs to complete the codec parameters.
//
// Throws ProbeError, std::system_error when the file cannot be opened or
// read, or helper::ffmpeg::FfmpegError when FFmpeg cannot read it; every one
// of them is a std::runtime_error whose what() is the text to show.
TrackFormatInfo probe_audio_file(const std::string& path, ProbeOptions options);

}  // namespace tavrelo::core::audio_metadata
