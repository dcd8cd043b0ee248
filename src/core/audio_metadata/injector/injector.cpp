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
    // Process-wide by nature: any two writers of one file in this process,
    // whoever started them, must meet here.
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

void require_stored_form(const StoredFields& stored, StoredForm form, std::string_view what) {
    if (stored.form != form)
        throw InjectError::impossible("les valeurs à rétablir viennent d'un autre format (" +
                                      std::string(stored_form_name(stored.form)) + ") que " + std::string(what));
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

namespace {

// The container that a file named with extension `ext` (lower case) and
// whose first bytes are those of `content` would be.
TagContainer container_of(const std::string& ext, const std::string& content) {
    const std::string& path = content;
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

// Whether `temp` is what a rewrite of `target` by this program leaves: a
// regular file (not a link) of this process's user whose first bytes are
// those of the container of `target`'s name (a rewrite writes the new
// metadata first), or empty (killed before its first write). A user's
// "notes.txt.tavrelo-tmp" or a text under an audio name is not ours.
bool is_our_temp(const std::string& temp, const std::string& target) {
    const auto st = platform::files::link_status(temp.c_str());
    if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid()) return false;
    if (st->st_size == 0) return true;
    const auto extension = extension_of(target);
    if (!extension) return false;
    return container_of(helper::string::ascii_lower(*extension), temp) != TagContainer::Unsupported;
}

// After a write that succeeded without a rewrite, the copy a killed rewrite
// of the same file left beside it goes too. The caller holds the file's lock.
void sweep_temp_of(const std::string& path) noexcept {
    try {
        const std::string temp = path + std::string(platform::files::kTempSuffix);
        if (!is_our_temp(temp, path)) return;
        if (::unlink(temp.c_str()) == 0)
            LOG_INFO(kTarget, "🧹 Fichier temporaire d'une écriture interrompue supprimé : {}", temp);
    } catch (...) {
        // the copy stays for the next scan of its folder
    }
}

}  // namespace

TagContainer detect_tag_container(const std::string& path) {
    if (path.find('\0') != std::string::npos) return TagContainer::Unsupported;
    const auto extension = extension_of(path);
    if (!extension) return TagContainer::Unsupported;
    return container_of(helper::string::ascii_lower(*extension), path);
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
    const std::string real = key;  // a rewrite's copy lies beside the file a link leads to
    auto held = path_locks().take(std::move(key));
    // A rewrite would remove what lies under its copy's name: a file there
    // that is not a leftover of ours (a user's, or a link) is refused first.
    {
        const std::string temp = real + std::string(platform::files::kTempSuffix);
        if (platform::files::link_status(temp.c_str()) && !is_our_temp(temp, real))
            throw InjectError::io(std::string(platform::files::kForeignTempText) +
                                  std::filesystem::path(temp).filename().string());
    }
    const TagContainer container = detect_tag_container(path);
    switch (container) {
    case TagContainer::Mp3: write_mp3_tags(path, edit); break;
    case TagContainer::Dsf: write_dsf_tags(path, edit); break;
    case TagContainer::Dff: write_dff_tags(path, edit); break;
    case TagContainer::Flac: write_flac_tags(path, edit); break;
    case TagContainer::Mp4: write_mp4_tags(path, edit); break;
    case TagContainer::Unsupported: break;
    }
    if (container != TagContainer::Unsupported) {
        // A rewrite removed any leftover when it made its own copy; an
        // in-place write sweeps it here.
        sweep_temp_of(real);
        return;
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
        if (!is_our_temp(temp, target)) return false;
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
