#include "helper/sort/text_order.hpp"

namespace tavrelo::helper::sort {

namespace {

// Walks the components of a path: first the root (as the empty component,
// which sorts before every named one) when the path is absolute, then each
// named component. Empty components and "." after the first are skipped.
class PathComponents {
public:
    // Walks `path` from `start`, which is 0 or the position right after a
    // "/" (where the root and the first component are behind).
    PathComponents(std::string_view path, std::size_t start) noexcept : path_(path), pos_(start) {
        if (start > 0) {
            first_ = false;
        } else if (!path_.empty() && path_.front() == '/') {
            root_pending_ = true;
            first_ = false;
        }
    }

    bool next(std::string_view& component) noexcept {
        if (root_pending_) {
            root_pending_ = false;
            component = {};
            return true;
        }
        for (;;) {
            while (pos_ < path_.size() && path_[pos_] == '/')
                ++pos_;
            if (pos_ >= path_.size())
                return false;
            std::size_t end = path_.find('/', pos_);
            if (end == std::string_view::npos)
                end = path_.size();
            component = path_.substr(pos_, end - pos_);
            pos_ = end;
            const bool first = first_;
            first_ = false;
            if (first || component != ".")
                return true;
        }
    }

private:
    std::string_view path_;
    std::size_t pos_ = 0;
    bool root_pending_ = false;
    bool first_ = true;
};

}  // namespace

std::strong_ordering compare_lowercase(std::string_view a, std::string_view b) {
    return compare_bytes(helper::string::to_lower_full(a), helper::string::to_lower_full(b));
}

std::strong_ordering compare_paths(std::string_view a, std::string_view b) noexcept {
    // Library paths share long prefixes. The bytes both paths have in common
    // up to their last "/" give both the same components, so the walk starts
    // after it, at the component where they first differ.
    const std::size_t same = detail::common_prefix(a, b);
    if (same == a.size() && same == b.size())
        return std::strong_ordering::equal;
    const std::size_t slash = same == 0 ? std::string_view::npos : a.rfind('/', same - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    PathComponents left(a, start);
    PathComponents right(b, start);
    for (;;) {
        std::string_view x;
        std::string_view y;
        const bool has_x = left.next(x);
        const bool has_y = right.next(y);
        if (!has_x || !has_y)
            return has_x <=> has_y;
        if (auto order = compare_bytes(x, y); order != 0)
            return order;
    }
}

namespace detail {

// Whether `path` is in normal form already, without building it: no empty
// component, no "." after the first component, no trailing "/" (the root
// alone excepted).
bool is_normal_path(std::string_view path) noexcept {
    const std::size_t n = path.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (path[i] != '/')
            continue;
        const std::size_t next = i + 1;
        if (next == n)
            return i == 0;  // "/" alone, or a trailing "/"
        if (path[next] == '/')
            return false;
        if (path[next] == '.' && (next + 1 == n || path[next + 1] == '/'))
            return false;
    }
    return true;
}

std::string_view normal_path(std::string_view path, std::string& buffer) {
    if (is_normal_path(path))
        return path;
    buffer.clear();
    PathComponents components(path, 0);
    bool root_pending = !path.empty() && path.front() == '/';
    std::string_view component;
    while (components.next(component)) {
        if (root_pending) {
            buffer.push_back('/');
            root_pending = false;
            continue;
        }
        if (!buffer.empty() && buffer.back() != '/')
            buffer.push_back('/');
        buffer.append(component);
    }
    if (buffer == path)
        return path;
    return buffer;
}

}  // namespace detail

std::optional<std::string_view> parent_folder(std::string_view path) noexcept {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return std::nullopt;
    const std::size_t separator = path.rfind('/', end - 1);
    if (separator == std::string_view::npos)
        return std::string_view{};
    std::size_t folder_end = separator;
    while (folder_end > 0 && path[folder_end - 1] == '/')
        --folder_end;
    if (folder_end == 0)
        return path.substr(0, 1);
    return path.substr(0, folder_end);
}

void sort_lowercase(std::vector<std::string>& texts) {
    sort_by_lowercase(texts, [](const std::string& text) -> const std::string& { return text; });
}

void sort_paths(std::vector<std::string>& paths) {
    sort_by_path(paths, [](const std::string& path) -> const std::string& { return path; });
}

}  // namespace tavrelo::helper::sort
