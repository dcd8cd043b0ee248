/*
 * Keeps window records in a map and converts them to and from JSON text. Loading replaces the map
 * with what the reader accepts; saving turns the map into text, writes it to a temporary file and
 * renames that into place. One mutex guards the map and a second one covers a whole save, so disk
 * work does not hold up readers and updates.
 */
#include "core/window_geometry/window_state.hpp"

#include <boost/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace tavrelo::core::window_geometry {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Gives nothing for a missing key, a non-integer or a value outside Int, instead of wrapping: -1
// is refused as a width and 3000000000 as an x. The bounds of Int must themselves fit in int64;
// with a 64-bit unsigned Int the upper bound would turn into -1.
template <class Int>
std::optional<Int> int_member(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    const json::value& v = it->value();
    std::int64_t n;
    if (v.is_int64())
        n = v.as_int64();
    else if (v.is_uint64() && v.as_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        n = static_cast<std::int64_t>(v.as_uint64());
    else
        return std::nullopt;
    if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        n > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        return std::nullopt;
    return static_cast<Int>(n);
}

std::optional<bool> bool_member(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    // Only a JSON true or false is accepted; 0 and 1 are not.
    if (it == o.end() || !it->value().is_bool()) return std::nullopt;
    return it->value().as_bool();
}

}  // namespace

std::string write_state_file(const std::map<std::string, WindowState>& windows) {
    std::string out = "{";
    bool first = true;
    for (const auto& [label, s] : windows) {
        // The comma goes before each later entry, so none follows the last one.
        out += first ? "\n" : ",\n";
        first = false;
        // The label is serialised as a JSON string to get its quotes and escapes; the other values
        // are numbers and booleans, which need none.
        out += "  " + json::serialize(json::string(label)) + ": {\n";
        out += "    \"width\": " + std::to_string(s.width) + ",\n";
        out += "    \"height\": " + std::to_string(s.height) + ",\n";
        out += "    \"x\": " + std::to_string(s.x) + ",\n";
        out += "    \"y\": " + std::to_string(s.y) + ",\n";
        out += "    \"prev_x\": " + std::to_string(s.prev_x) + ",\n";
        out += "    \"prev_y\": " + std::to_string(s.prev_y) + ",\n";
        out += std::string("    \"maximized\": ") + (s.maximized ? "true" : "false") + ",\n";
        out += std::string("    \"visible\": ") + (s.visible ? "true" : "false") + ",\n";
        out += std::string("    \"decorated\": ") + (s.decorated ? "true" : "false") + ",\n";
        out += std::string("    \"fullscreen\": ") + (s.fullscreen ? "true" : "false") + "\n  }";
    }
    // `first` is still true when there were no windows, and the text is then "{}".
    out += first ? "}" : "\n}";
    return out;
}

std::optional<std::map<std::string, WindowState>> read_state_file(std::string_view text) {
    boost::system::error_code ec;
    // With the error code, malformed text is reported through `ec` rather than by an exception.
    json::value root = json::parse(text, ec);
    if (ec || !root.is_object()) return std::nullopt;
    std::map<std::string, WindowState> windows;
    for (const auto& member : root.as_object()) {
        if (!member.value().is_object()) continue;
        const json::object& o = member.value().as_object();
        auto width = int_member<std::uint32_t>(o, "width");
        auto height = int_member<std::uint32_t>(o, "height");
        auto x = int_member<std::int32_t>(o, "x");
        auto y = int_member<std::int32_t>(o, "y");
        auto prev_x = int_member<std::int32_t>(o, "prev_x");
        auto prev_y = int_member<std::int32_t>(o, "prev_y");
        auto maximized = bool_member(o, "maximized");
        auto visible = bool_member(o, "visible");
        auto decorated = bool_member(o, "decorated");
        auto fullscreen = bool_member(o, "fullscreen");
        // One bad member drops the whole window, so a record never mixes saved values with
        // defaults.
        if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated || !fullscreen)
            continue;
        // The values are positional and must follow the declaration order of WindowState; swapping
        // two members of the same type there would still compile and mix them up.
        windows[std::string(member.key())] =
            WindowState{*width, *height, *x, *y, *prev_x, *prev_y, *maximized, *visible, *decorated, *fullscreen};
    }
    return windows;
}

WindowStateStore::WindowStateStore(fs::path file) : file_(std::move(file)) {}

void WindowStateStore::load() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::ostringstream s;
    s << in.rdbuf();
    auto windows = read_state_file(s.str());
    // Taken only after reading and parsing, so other threads wait just for the replacement of the
    // map.
    std::lock_guard lock(mutex_);
    windows_ = windows ? std::move(*windows) : std::map<std::string, WindowState>{};
}

std::optional<WindowState> WindowStateStore::get(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

// Creates or replaces the record in memory; the file changes at the next save.
void WindowStateStore::update(const std::string& label, const WindowState& state) {
    std::lock_guard lock(mutex_);
    windows_[label] = state;
}

std::string WindowStateStore::save() const {
    // Held to the end because all saves of this store use the same temporary name. It is taken
    // before the text is built, so a save that waited writes the records as they are when its turn
    // comes.
    std::lock_guard save_lock(save_mutex_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = write_state_file(windows_);
    }
    // A new file renamed over the old one: a crash mid-save never leaves a
    // half-written state file.
    std::error_code ec;
    // An error here is not returned at once: if the folder is still missing, opening the temporary
    // file fails and reports it.
    fs::create_directories(file_.parent_path(), ec);
    fs::path tmp = file_;
    // The suffix keeps the temporary file in the same folder, since a rename cannot cross file
    // systems.
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return std::string("cannot write ") + tmp.string() + ": " + std::strerror(errno);
        out << text;
        // Flushing before the test brings out write errors still hidden by the buffer; on failure
        // the function returns before the rename and the old file stays.
        out.flush();
        if (!out) return std::string("cannot write ") + tmp.string() + ": " + std::strerror(errno);
    }
    fs::rename(tmp, file_, ec);
    if (ec) return ec.message();
    return {};
}

}  // namespace tavrelo::core::window_geometry
