#include "core/audio_metadata/injector/injector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/ascii.hpp"
#include "platform/files/file_replace.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::core::audio_metadata::injector {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_metadata::injector::injector";

std::string_view prefix_of(InjectError::Kind kind) {
    switch (kind) {
    case InjectError::Kind::Unsupported: return kUnsupportedPrefix;
    case InjectError::Kind::Malformed: return kMalformedPrefix;
    case InjectError::Kind::Impossible: return kImpossiblePrefix;
    case InjectError::Kind::Io: break;
    }
    return kIoPrefix;
}

PreparedPicture prepare_slot(entity::ResolvedImageSlot slot) {
    PreparedPicture out;
    out.picture_type = slot.picture_type;
    out.description = std::move(slot.description);
    if (auto* keep = std::get_if<entity::KeepEmbeddedImage>(&slot.source)) {
        out.source = ExistingPictureRef{std::move(keep->id)};
        return out;
    }
    auto& fresh = std::get<entity::NewEmbeddedImage>(slot.source);
    try {
        out.source = prepare_image_bytes(fresh.bytes);
    } catch (const InjectError& e) {
        throw entity::TagEditError(e.what());
    }
    return out;
}

// The extension as written: after the last ".", none for a name without a
// dot or whose only dot comes first.
std::optional<std::string> extension_of(const std::string& path) {
    const std::filesystem::path name = std::filesystem::path(path).filename();
    const std::string text = name.string();
    if (text.empty() || text == "..") return std::nullopt;
    const auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return text.substr(dot + 1);
}

bool read_head(const std::string& path, std::uint8_t* out, std::size_t n) {
    const platform::files::UniqueFd fd = platform::files::open_file(path.c_str(), O_RDONLY);
    if (!fd.valid()) return false;
    return platform::files::read_up_to(fd.get(), out, n) == n;
}

// One writer at a time per file: two rewrites of one file would share its
// temporary file. Keyed by the canonical path, so a link and its file wait
// for each other.
class PathLocks {
public:
    class Held {
    public:
        Held(PathLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
        ~Held() {
            std::lock_guard lock(owner_.mutex_);
            owner_.held_.erase(key_);
            owner_.released_.notify_all();
        }

    private:
        PathLocks& owner_;
        std::string key_;
    };

    Held take(std::string key) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !held_.contains(key); });
        held_.insert(key);
        return Held(*this, std::move(key));
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> held_;
};

PathLocks& path_locks() {
    static PathLocks locks;
    return locks;
}

}  // namespace

InjectError::InjectError(Kind kind, std::string detail)
    : std::runtime_error(std::string(prefix_of(kind)) + detail), kind_(kind), detail_(std::move(detail)) {}

bool PreparedTagEdit::empty() const {
    return fields.changes_nothing() && std::holds_alternative<KeepPictureList>(pictures) && !restore && !capture;
}

std::string_view stored_group_of(std::string_view field) {
    if (field == "track_number" || field == "total_tracks") return "track";
    if (field == "disc_number" || field == "total_discs") return "disc";
    for (const auto group : kStoredGroups)
        if (group == field) return group;
    return {};
}

std::string_view stored_form_name(StoredForm form) {
    switch (form) {
    case StoredForm::Id3v2: return "id3v2";
    case StoredForm::Vorbis: return "vorbis";
    case StoredForm::Mp4: break;
    }
    return "mp4";
}

std::optional<StoredForm> stored_form_named(std::string_view name) {
    for (const auto form : {StoredForm::Id3v2, StoredForm::Vorbis, StoredForm::Mp4})
        if (stored_form_name(form) == name) return form;
    return std::nullopt;
}

StoredFields read_stored_fields(const std::string& path, std::vector<std::string> groups) {
    const auto status =
        path.find('\0') == std::string::npos ? platform::files::file_status(path.c_str()) : std::nullopt;
    if (!status || !S_ISREG(status->st_mode)) throw InjectError::io("fichier introuvable : " + path);
    StoredFields out;
    const StoredFieldsCapture capture{std::move(groups), &out};
    PreparedTagEdit edit;
    edit.capture = &capture;
    std::error_code ec;
    std::string key = std::filesystem::canonical(path, ec).string();
    if (ec) key = path;
    auto held = path_locks().take(std::move(key));
    switch (detect_tag_container(path)) {
    case TagContainer::Mp3: write_mp3_tags(path, edit); return out;
    case TagContainer::Dsf: write_dsf_tags(path, edit); return out;
    case TagContainer::Dff: write_dff_tags(path, edit); return out;
    case TagContainer::Flac: write_flac_tags(path, edit); return out;
    case TagContainer::Mp4: write_mp4_tags(path, edit); return out;
    case TagContainer::Unsupported: break;
    }
    const auto extension = extension_of(path);
    const bool utf8 = extension && helper::string::is_valid_utf8(*extension);
    throw InjectError::unsupported(utf8 ? *extension : "inconnu");
}

PreparedTagEdit prepare_tag_edit(const entity::TagEditPayload& payload) {
    PreparedTagEdit edit;
    edit.fields = entity::resolve_tag_edit(payload);
    entity::PictureEdit raw = std::move(edit.fields.pictures);
    edit.fields.pictures = entity::KeepPictures{};
    if (auto* list = std::get_if<entity::ReplacePictures>(&raw)) {
        PictureList prepared;
        for (auto& slot : list->slots) prepared.pictures.push_back(prepare_slot(std::move(slot)));
        edit.pictures = std::move(prepared);
    } else if (auto* cover = std::get_if<entity::CommonCover>(&raw)) {
        edit.pictures = FrontCover{prepare_slot(std::move(cover->slot))};
    }
    return edit;
}

TagContainer detect_tag_container(const std::string& path) {
    if (path.find('\0') != std::string::npos) return TagContainer::Unsupported;
    const auto extension = extension_of(path);
    if (!extension) return TagContainer::Unsupported;
    const std::string ext = helper::string::ascii_lower(*extension);
    std::array<std::uint8_t, 8> head{};
    auto starts = [&](std::size_t n, std::string_view sig, std::size_t at = 0) {
        return read_head(path, head.data(), n) && std::equal(sig.begin(), sig.end(), head.begin() + at,
                                                             [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
    };
    if (ext == "mp3") {
        if (!read_head(path, head.data(), 3)) return TagContainer::Unsupported;
        const bool id3 = head[0] == 'I' && head[1] == 'D' && head[2] == '3';
        const bool sync = head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
        return id3 || sync ? TagContainer::Mp3 : TagContainer::Unsupported;
    }
    if (ext == "dsf") return starts(4, "DSD ") ? TagContainer::Dsf : TagContainer::Unsupported;
    if (ext == "dff") return starts(4, "FRM8") ? TagContainer::Dff : TagContainer::Unsupported;
    if (ext == "flac") return starts(4, "fLaC") ? TagContainer::Flac : TagContainer::Unsupported;
    if (ext == "m4a" || ext == "m4b" || ext == "mp4")
        return starts(8, "ftyp", 4) ? TagContainer::Mp4 : TagContainer::Unsupported;
    return TagContainer::Unsupported;
}

void inject_tags(const std::string& path, const PreparedTagEdit& edit) {
    if (edit.empty()) {
        LOG_DEBUG(kTarget, "🏷  Aucune modification demandée sur {}", path);
        return;
    }
    // A NUL would cut the path short at the system call: another file.
    const auto status =
        path.find('\0') == std::string::npos ? platform::files::file_status(path.c_str()) : std::nullopt;
    if (!status || !S_ISREG(status->st_mode)) throw InjectError::io("fichier introuvable : " + path);
    const struct stat& st = *status;
    // A rewrite renames a new file over the old one, which the folder's
    // rights allow even for a file protected on its own: the file's own
    // rights decide, for every kind of write alike.
    if ((st.st_mode & 0222) == 0 || (::access(path.c_str(), W_OK) != 0 && errno != ENOENT))
        throw InjectError::io(std::string(kReadOnlyFile) + path);
    std::error_code ec;
    std::string key = std::filesystem::canonical(path, ec).string();
    if (ec) key = path;
    auto held = path_locks().take(std::move(key));
    switch (detect_tag_container(path)) {
    case TagContainer::Mp3: return write_mp3_tags(path, edit);
    case TagContainer::Dsf: return write_dsf_tags(path, edit);
    case TagContainer::Dff: return write_dff_tags(path, edit);
    case TagContainer::Flac: return write_flac_tags(path, edit);
    case TagContainer::Mp4: return write_mp4_tags(path, edit);
    case TagContainer::Unsupported: break;
    }
    const auto extension = extension_of(path);
    const bool utf8 = extension && helper::string::is_valid_utf8(*extension);
    throw InjectError::unsupported(utf8 ? *extension : "inconnu");
}

bool remove_stale_temp(const std::string& temp) noexcept {
    const std::string_view suffix = platform::files::kTempSuffix;
    if (temp.size() <= suffix.size() || !temp.ends_with(suffix) || temp.find('\0') != std::string::npos) return false;
    const std::string target = temp.substr(0, temp.size() - suffix.size());
    if (target.ends_with('/')) return false;
    try {
        std::error_code ec;
        std::string key = std::filesystem::canonical(target, ec).string();
        if (ec) key = target;
        auto held = path_locks().take(std::move(key));
        const auto st_status = platform::files::link_status(temp.c_str());
        if (!st_status || !S_ISREG(st_status->st_mode) || st_status->st_uid != ::geteuid()) return false;
        if (::unlink(temp.c_str()) != 0) return false;
    } catch (...) {
        // false: the temporary file stays and is tried again at the next scan of its folder
        return false;
    }
    LOG_INFO(kTarget, "🧹 Fichier temporaire d'une écriture interrompue supprimé : {}", temp);
    return true;
}

void write_bytes_at(const std::string& path, std::initializer_list<platform::files::PlacedBytes> pieces,
                    const platform::files::FileIdentity& read) {
    platform::files::write_at(path, std::span(pieces.begin(), pieces.size()), &read);
}

}  // namespace tavrelo::core::audio_metadata::injector
