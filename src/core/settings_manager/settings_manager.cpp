/*
 * Reads, repairs and rewrites the configuration file in the user's folder. load_config finds the
 * file and read_config_text turns its text into a Config, falling back field by field and
 * recording in the Config what it could not use. save_config merges those records back, so a
 * rewrite does not lose them, and replaces the file through a temporary one. Changes go through
 * update_config or the start-up volume functions, which hold one lock from load to save;
 * save_config takes a second lock inside it.
 */
#include "core/settings_manager/settings_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <boost/json/serialize.hpp>
#include <boost/mp11/algorithm.hpp>

#include "entity/record/codec.hpp"
#include "entity/record/json_parse.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

TAVRELO_RECORD_CODEC(tavrelo::core::settings_manager::Config)

namespace tavrelo::core::settings_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::settings_manager::settings_manager";

// errno is read when this runs, so no other system call may come between the failure and it.
[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Process-wide, as the configuration file is: one writer of it at a time.
std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

// Process-wide, as the configuration file is: one change read, made and
// written at a time.
std::mutex& config_update_mutex() {
    // A separate lock from save_mutex because save_config takes that one while this is held. Keep
    // the order, this one first: the reverse could deadlock.
    static std::mutex m;
    return m;
}

// The last start-up volume noted; -1 before the first.
std::atomic<int>& noted_startup_volume() {
    // An int, so that -1 fits beside the levels 0 to 255.
    static std::atomic<int> level{-1};
    return level;
}

}  // namespace

fs::path config_path() {
    // With neither variable set the path is relative, and the folder lands in the current
    // directory.
    fs::path home;
    if (const char* h = std::getenv("HOME"))
        home = h;
    else if (const char* u = std::getenv("USERPROFILE"))
        home = u;
    fs::path folder = home / ".tavrelo";
    std::error_code ec;
    // Errors are dropped here; a folder that could not be made shows up when the file is opened or
    // written. Only the last level is created, so the home folder must exist.
    if (!fs::is_directory(folder, ec)) fs::create_directory(folder, ec);
    return folder / "config.json";
}

// The strict reader: one bad value fails the whole text with its position, where read_config_text
// falls back and goes on.
Config parse_config(std::string_view text) {
    boost::json::value tree;
    try {
        tree = entity::record::parse_json_args(text);
    } catch (const entity::record::RecordError& e) {
        throw std::runtime_error(e.what() + entity::record::json_syntax_position(text));
    }
    try {
        return entity::record::from_json<Config>(tree);
    } catch (const entity::record::RecordError& e) {
        throw std::runtime_error(e.what() + entity::record::json_value_position(text, entity::record::last_fault_path()));
    }
}

namespace {

// The fields that send requests somewhere or decide what the updater trusts:
// one the user wrote is never replaced by a built-in or public value.
constexpr std::array<std::string_view, 7> kAddressFields = {"lrclib_url",       "musicbrainz_url", "cover_art_url",
                                                             "deezer_url",       "updater_endpoint", "updater_pubkey",
                                                             "updater_ca_file"};
bool is_address_field(std::string_view key) {
    return std::find(kAddressFields.begin(), kAddressFields.end(), key) != kAddressFields.end();
}

// The fields a file written by the program always holds.
bool is_always_written(std::string_view key) { return key == "volume_initial" || key == "device_default"; }

// The object a text cut short (a crash during a copy, an editor's half
// save) held up to its last whole member; none when no prefix is one.
std::optional<boost::json::value> read_up_to_last_member(std::string_view text) {
    constexpr std::size_t kLongest = 64 << 10, kTries = 256;  // a configuration is a few hundred bytes
    if (text.size() > kLongest) return std::nullopt;
    std::size_t tries = 0;
    // Walks back from the end and closes the text at each comma or opening brace until one parses.
    // `{"a":1,"b":2,"c` gives `{"a":1,"b":2}`. A comma inside a string or a nested value leaves an
    // unparsable candidate and the walk goes on: `{"a":{"x":1,"y` ends as `{}`. The last member is
    // dropped even when it looks whole, since `"b":2` may be the start of 25.
    for (std::size_t at = text.size(); at-- > 0 && tries < kTries;) {
        const char c = text[at];
        if (c != ',' && c != '{') continue;
        // Counts parses, not characters, and so bounds the work on a text with many commas.
        ++tries;
        std::string candidate(text.substr(0, c == '{' ? at + 1 : at));
        candidate += '}';
        try {
            auto tree = entity::record::parse_json_args(candidate);
            if (tree.is_object()) return tree;
        } catch (const entity::record::RecordError&) {
            // a shorter prefix may be whole
        }
    }
    return std::nullopt;
}

template <class Field>
void set_unreadable_address(Field& field) {
    // Other field types are left as they are, which lets the callers' generic loops compile for
    // every field.
    if constexpr (std::is_same_v<Field, std::optional<std::string>>) field = std::string(kUnreadableAddress);
}

}  // namespace

Config read_config_text(std::string_view text, const std::string& where) {
    // Windows editors start UTF-8 files with a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Config config;
    boost::json::value tree;
    std::string fault;
    bool cut = false;
    try {
        tree = entity::record::parse_json_args(text);
    } catch (const entity::record::RecordError& e) {
        fault = e.what() + entity::record::json_syntax_position(text);
        // `fault` stays set even when a part is recovered: the warning for a cut text below needs
        // it.
        if (auto part = read_up_to_last_member(text)) {
            tree = std::move(*part);
            cut = true;
        }
    }
    if (tree.is_array()) {
        // The older form: the values in field order.
        try {
            // All or nothing: values have no names here, so one that does not fit sends the whole
            // text to the defaults below.
            return entity::record::from_json<Config>(tree);
        } catch (const entity::record::RecordError& e) {
            fault = e.what() + entity::record::json_value_position(text, entity::record::last_fault_path());
            tree = nullptr;
        }
    }
    if (!tree.is_object()) {
        // Empty when the text is valid JSON of another kind, such as 42.
        if (fault.empty()) fault = "ni objet ni liste JSON";
        LOG_WARN(kTarget, "Config illisible ({}) : {} — valeurs par défaut", where, fault);
        config.unreadable_text = std::string(text);
        // An address the text names stays unusable rather than public.
        boost::mp11::mp_for_each<boost::describe::describe_members<Config, boost::describe::mod_public>>([&](auto D) {
            // The quotes keep a longer name that merely contains this one from matching. The raw
            // text is searched because there is no tree to ask.
            const std::string quoted = "\"" + std::string(D.name) + "\"";
            if (is_address_field(D.name) && text.find(quoted) != std::string_view::npos)
                set_unreadable_address(config.*D.pointer);
        });
        return config;
    }
    if (cut) {
        LOG_WARN(kTarget, "Config ({}) : fin illisible, {} — les champs lus avant elle sont gardés", where, fault);
        // Set although the fields before the cut are used: the next save then puts the full text
        // aside before writing the shorter one.
        config.unreadable_text = std::string(text);
    }

    const boost::json::object& object = tree.as_object();
    // A key given more than once is not settled in favour of either value; its field is treated as
    // unreadable.
    std::vector<std::string> repeated;
    if (const auto* keys = entity::record::duplicate_keys(object))
        for (const auto& key : *keys)
            if (key.is_string()) repeated.emplace_back(key.as_string());
    std::vector<std::string> known, unread;
    const Config defaults;
    boost::mp11::mp_for_each<boost::describe::describe_members<Config, boost::describe::mod_public>>([&](auto D) {
        const std::string key = D.name;
        known.push_back(key);
        auto& field = config.*D.pointer;
        const boost::json::value* value = object.if_contains(key);
        // The field already holds its default, so an absent one needs no more than the warning.
        if (value == nullptr) {
            if (is_always_written(key))
                LOG_WARN(kTarget, "Config ({}) : « {} » absent — valeur par défaut", where, key);
            return;
        }
        std::string why;
        if (std::find(repeated.begin(), repeated.end(), key) != repeated.end()) {
            why = "donné plusieurs fois";
        } else {
            try {
                entity::record::detail::read_json(*value, field);
                // Leaves the lambda only, so the loop goes on with the next field.
                return;
            } catch (const entity::record::RecordError& e) {
                // After a cut the tree comes from a shortened copy of the text, so no position is
                // looked up in the original.
                why = std::string("illisible (") + e.what() +
                      (cut ? std::string() : entity::record::json_value_position(text, {key})) + ")";
            }
        }
        // A failed read may have filled the field in part; this puts the whole default back.
        field = defaults.*D.pointer;
        config.kept[key] = *value;
        unread.push_back(key);
        if (is_address_field(key)) {
            set_unreadable_address(field);
            LOG_WARN(kTarget, "Config ({}) : « {} » {} — adresse inutilisable, aucun service public à sa place", where,
                     key, why);
        } else {
            LOG_WARN(kTarget, "Config ({}) : « {} » {} — valeur par défaut", where, key, why);
        }
    });
    for (const auto& member : object) {
        // The marker is the parser's own entry and must not reach the file. Other members without
        // a field are kept, so a rewrite does not drop them.
        if (member.key() == entity::record::kDuplicateKeysMarker) continue;
        if (std::find(known.begin(), known.end(), member.key()) != known.end()) continue;
        config.kept[member.key()] = member.value();
    }
    if (!unread.empty()) {
        // Taken after the loop, when every field has its final value. It notes how each replaced
        // field would be written now, so that config_text can tell later whether the program
        // changed it; null stands for a field that is not written.
        const auto form = entity::record::to_json(config);
        for (const auto& key : unread) {
            const auto* given = form.as_object().if_contains(key);
            config.kept_in_place_of[key] = given ? *given : boost::json::value(nullptr);
        }
    }
    return config;
}

Config load_config() {
    const fs::path path = config_path();
    platform::files::UniqueFd file = platform::files::open_file(path.c_str(), O_RDONLY);
    if (!file.valid()) {
        // Only a missing file means a first start. Other failures throw, which stops update_config
        // before it could write defaults over a file that exists.
        if (errno == ENOENT) return Config{};
        throw_errno(path.string());
    }
    const auto st_status = platform::files::descriptor_status(file.get());
    if (!st_status) throw_errno(path.string());
    const struct stat& st = *st_status;
    // Opening a directory for reading succeeds; without this test the failed read below would turn
    // it into defaults.
    if (S_ISDIR(st.st_mode)) throw std::system_error(EISDIR, std::generic_category(), path.string());

    std::string text;
    if (const int error = platform::files::read_to_end(file.get(), text); error != 0) {
        LOG_WARN(kTarget, "Config illisible ({}) : {} — valeurs par défaut", path.string(),
                 std::system_category().message(error));
        Config config;
        // The addresses it may hold stay unusable rather than public.
        boost::mp11::mp_for_each<boost::describe::describe_members<Config, boost::describe::mod_public>>([&](auto D) {
            if (is_address_field(D.name)) set_unreadable_address(config.*D.pointer);
        });
        return config;
    }
    return read_config_text(text, path.string());
}

namespace {

// The file's text: the fields, then what the load kept. A field the
// program left as the load gave it in place of an unreadable value gets
// that value back.
std::string config_text(const Config& config) {
    if (config.kept.empty()) return entity::record::to_json_text(config);
    // Works on the JSON form, since kept members may have no field in Config.
    boost::json::object out = entity::record::to_json(config).as_object();
    for (const auto& member : config.kept) {
        const boost::json::value* now = out.if_contains(member.key());
        if (const auto* given = config.kept_in_place_of.if_contains(member.key())) {
            // With "volume_initial": "loud" in the file the field loads as its default. If it
            // still has that value at the save, "loud" is written back; if the program set 40, 40
            // stays.
            if (now ? *now == *given : given->is_null()) out[member.key()] = member.value();
        } else if (now == nullptr) {
            out[member.key()] = member.value();
        }
    }
    return boost::json::serialize(out);
}

void write_whole(const fs::path& path, const std::string& text) {
    // Beside the target, so both are on one file system and rename can replace the file in one
    // step.
    std::string temp = path.string() + ".XXXXXX";
    platform::files::UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
    if (!file.valid()) throw_errno(path.string());
    auto discard = [&] {
        (void)file.close();
        ::unlink(temp.c_str());
    };
    // mkostemp creates the file for its owner only; this gives it ordinary read rights, whatever
    // the umask.
    if (::fchmod(file.get(), 0644) != 0) {
        // Saved first, because the close and unlink in discard may change errno.
        int err = errno;
        discard();
        throw std::system_error(err, std::generic_category(), path.string());
    }
    if (const int err = platform::files::write_fully(file.get(), text.data(), text.size()); err != 0) {
        discard();
        throw std::system_error(err, std::generic_category(), path.string());
    }
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // an incomplete file.
    if (::fsync(file.get()) != 0) {
        int err = errno;
        discard();
        throw std::system_error(err, std::generic_category(), path.string());
    }
    // close() gives the descriptor back even when it reports an error.
    const int closed = file.close();
    if (closed != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw std::system_error(err, std::generic_category(), path.string());
    }
    // Until this succeeds the old file is untouched, and a reader finds either the old text or the
    // new one.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw std::system_error(err, std::generic_category(), path.string());
    }
}

}  // namespace

void save_config(const Config& config) {
    const fs::path path = config_path();
    // Built before the lock, which then covers only the writing.
    const std::string text = config_text(config);

    std::lock_guard lock(save_mutex());
    if (config.unreadable_text) {
        // What could not be read is not lost with the rewrite.
        const fs::path aside = path.string() + ".illisible";
        // Written before the configuration: if it fails, the throw leaves the original file in
        // place.
        write_whole(aside, *config.unreadable_text);
        LOG_WARN(kTarget, "Config : le texte illisible est gardé dans {}", aside.string());
    }
    write_whole(path, text);
}

void update_config(const std::function<void(Config&)>& change) {
    // Held while `change` runs, so `change` must not call update_config or write_startup_volume:
    // the mutex is not recursive. If it throws, nothing is saved.
    std::lock_guard lock(config_update_mutex());
    Config config = load_config();
    change(config);
    save_config(config);
}

void note_startup_volume(std::uint8_t level) noexcept { noted_startup_volume().store(level); }

void write_startup_volume() noexcept {
    try {
        // Read under the lock: of two writes, the later one to take it
        // writes the later level, whichever was posted first.
        std::lock_guard lock(config_update_mutex());
        const int level = noted_startup_volume().load();
        if (level < 0) return;
        Config config = load_config();
        // Spares a rewrite when the level is already stored, as after a burst of posts.
        if (config.volume_initial == level) return;
        config.volume_initial = static_cast<std::uint8_t>(level);
        save_config(config);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Volume de démarrage non enregistré : {}", e.what());
    }
}

void post_startup_volume(std::uint8_t level) noexcept {
    // Noted before the task is posted, so the task is sure to find a level. After posts of 10, 20
    // and 30 in quick succession, a task that runs once 30 is noted writes 30, and the later ones
    // find nothing to do.
    note_startup_volume(level);
    // Without a runtime the write happens on the calling thread, which then waits for the disk.
    if (auto* runtime = helper::task::current_runtime()) {
        try {
            runtime->post_blocking([] { write_startup_volume(); });
            return;
        } catch (...) {
            // The pool takes no more work (the program is ending): written here.
        }
    }
    write_startup_volume();
}

}  // namespace tavrelo::core::settings_manager
