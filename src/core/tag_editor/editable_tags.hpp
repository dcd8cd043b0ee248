#pragma once
// The editable tags of one file, as the tag editor shows them: the twelve
// values that an edit can change, read through the audio file probe.

#include <string>
#include <variant>

#include "entity/tag_edit.hpp"

namespace tavrelo::entity {
struct TrackFormatInfo;
}

namespace tavrelo::core::tag_editor {

// The twelve editable values of a probe result, each present exactly when
// the probe found it; nothing is trimmed, parsed or defaulted. The rest of
// the probe result (stream facts, pictures, the other tags) is released.
entity::EditableTags editable_tags_from_probe(entity::TrackFormatInfo&& probed);

// The editable tags of the file at `path`, probed as a file opened for
// playback is (every picture, folder cover allowed); or, when the probe
// fails, the probe's own error text unchanged. A file without any tag gives
// tags with all twelve values absent, not a failure.
//
// Blocking (file input) and free of shared state: run it on the blocking
// pool, on as many threads at once as wanted. `as_stored`: only what the
// file holds (a DSF or DFF without a title gets none from its file name).
std::variant<entity::EditableTags, std::string> read_editable_tags(std::string path, bool as_stored = false);

}  // namespace tavrelo::core::tag_editor
