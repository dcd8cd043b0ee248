#pragma once
// Audio files for the tag writer's tests, made by ffmpeg, flac and sox, and
// what independent readers (mutagen, ffmpeg, metaflac) find in them.

#include <sys/stat.h>

#include <boost/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::test {

// Half a second of a tone (or `source`) encoded by ffmpeg with `args`
// before the output name; false when ffmpeg failed.
inline bool make_audio(const std::filesystem::path& file, const std::vector<std::string>& args = {},
                       const std::string& source = "sine=frequency=440:duration=0.5") {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file.string());
    return run_process(argv).exit_code == 0;
}

// mutagen's view: {"version": "2.3.0", "tags": {"TIT2": [..]}, "pictures": [..]}.
inline boost::json::object mutagen_view(const std::filesystem::path& file) {
    const auto script = (source_dir() / "tests" / "support" / "read_tags.py").string();
    auto r = run_process({"/usr/bin/python3", script, file.string()});
    if (r.exit_code != 0) return {{"error", r.err}};
    return boost::json::parse(r.out).as_object();
}

// The first value of `key` in mutagen's view, or "" when absent.
inline std::string mutagen_tag(const boost::json::object& view, const std::string& key) {
    const auto& tags = view.at("tags").as_object();
    auto it = tags.find(key);
    if (it == tags.end() || it->value().as_array().empty()) return "";
    return std::string(it->value().as_array()[0].as_string());
}

// The MD5 of the audio packets as stored (-c copy) and of the decoded
// samples: equal before and after a tag write when no audio byte moved.
inline std::string packet_md5(const std::filesystem::path& file) {
    return run_process({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-c", "copy", "-f", "md5", "-"}).out;
}
inline std::string decoded_md5(const std::filesystem::path& file) {
    return run_process({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"}).out;
}

// The container-level tags ffprobe reads ("title", "track", ...).
inline boost::json::object ffprobe_tags(const std::filesystem::path& file) {
    auto r = run_process({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", file.string()});
    if (r.exit_code != 0) return {{"error", r.err}};
    const auto doc = boost::json::parse(r.out).as_object();
    const auto* format = doc.if_contains("format");
    const auto* tags = format ? format->as_object().if_contains("tags") : nullptr;
    return tags ? tags->as_object() : boost::json::object{};
}

// The tags exiftool reads, by its own tag names ("Title", "Artist", "Album",
// "Genre"; RIFF INFO names the album "Product"), for a third view of a file.
// RIFF INFO texts carry no character set: they are read as UTF-8, as ffmpeg
// writes them.
inline boost::json::object exiftool_tags(const std::filesystem::path& file) {
    auto r = run_process(
        {"exiftool", "-charset", "riff=utf8", "-j", "-Title", "-Artist", "-Album", "-Product", "-Genre", file.string()});
    if (r.exit_code != 0) return {{"error", r.err}};
    const auto doc = boost::json::parse(r.out);
    return doc.is_array() && !doc.as_array().empty() ? doc.as_array()[0].as_object() : boost::json::object{};
}

inline std::uint64_t inode_of(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace tavrelo::test
