#pragma once
// The three ways lists compare texts, and the stable sorts that every sorted
// list goes through. No ordering here uses a locale, accent folding or a
// "natural" number order.
//
// - byte order: UTF-8 bytes compared as unsigned values, a prefix first
//   (so "Zebra" < "apple" and "abc" < "abcd");
// - lower-case order: byte order of the full Unicode lower-case mappings,
//   each element lowered once per sort; the list keeps its own texts;
// - path order: component by component, components in byte order. Only "/"
//   separates: on Linux "\" is an ordinary file-name character, and treating
//   it as a separator would make two different files compare equal.

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "helper/string/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrelo::helper::sort {

inline std::strong_ordering compare_bytes(std::string_view a, std::string_view b) noexcept {
    // char_traits<char> compares as unsigned char, like memcmp.
    return a.compare(b) <=> 0;
}

// Lowers both texts on every call: for single comparisons. Sorts lower each
// element once instead (`sort_by_lowercase`).
std::strong_ordering compare_lowercase(std::string_view a, std::string_view b);

// Path order. An absolute path sorts before a relative one (the root comes
// before every named component); repeated and trailing "/" and "."
// components after the first make no difference, as they name no other
// file ("a//b/./c/" equals "a/b/c"). Never allocates.
std::strong_ordering compare_paths(std::string_view a, std::string_view b) noexcept;

// The folder part of a file path: none for "" and for a path made only of
// "/"; "" for a bare name; "/" for a name in the root; otherwise the text
// before the last component, without its trailing "/".
std::optional<std::string_view> parent_folder(std::string_view path) noexcept;

// ---- stable sorts --------------------------------------------------------

// Stable sort by `less`. Lists of fewer than two elements stay untouched.
template <class T, class Less>
void stable_sort_list(std::vector<T>& list, Less less) {
    if (list.size() < 2)
        return;
    std::stable_sort(list.begin(), list.end(), std::move(less));
}

// Stable sort by a key that is cheap to take again at each comparison
// (numbers, views into the element).
template <class T, class KeyOf>
void sort_by_key(std::vector<T>& list, KeyOf key_of) {
    stable_sort_list(list, [&](const T& a, const T& b) { return key_of(a) < key_of(b); });
}

template <class T, class KeyOf>
void sort_by_key_descending(std::vector<T>& list, KeyOf key_of) {
    stable_sort_list(list, [&](const T& a, const T& b) { return key_of(b) < key_of(a); });
}

namespace detail {

// Puts `list` in the order of `keyed`, whose element k names, through
// `index_of`, the index of the element that goes to place k. Follows the
// cycles of that permutation, so that each element moves once and no
// second list is made. Clobbers the indices of `keyed`.
template <class T, class Keyed, class IndexOf>
void apply_order(std::vector<T>& list, Keyed& keyed, IndexOf index_of) {
    using Index = std::remove_reference_t<decltype(index_of(keyed[0]))>;
    constexpr Index placed = std::numeric_limits<Index>::max();  // above every index
    for (std::size_t start = 0; start < keyed.size(); ++start) {
        if (index_of(keyed[start]) == placed)
            continue;
        if (index_of(keyed[start]) == start) {
            index_of(keyed[start]) = placed;
            continue;
        }
        T held = std::move(list[start]);
        std::size_t place = start;
        for (;;) {
            const std::size_t from = std::exchange(index_of(keyed[place]), placed);
            if (from == start) {
                list[place] = std::move(held);
                break;
            }
            list[place] = std::move(list[from]);
            place = from;
        }
    }
}

}  // namespace detail

// Stable sort by a key that is costly to make (a lowered text): `make_key`
// runs once per element, then each element moves once into its place.
template <class T, class MakeKey>
void sort_by_cached_key(std::vector<T>& list, MakeKey make_key) {
    if (list.size() < 2)
        return;
    using Key = std::decay_t<std::invoke_result_t<MakeKey&, const T&>>;
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        keyed.emplace_back(make_key(std::as_const(list[i])), i);
    // The index breaks ties, so an unstable sort gives the stable order.
    std::sort(keyed.begin(), keyed.end());
    detail::apply_order(list, keyed, [](auto& entry) -> std::size_t& { return entry.second; });
}

// Lower-case order by the text that `name_of` gives for each element.
template <class T, class NameOf>
void sort_by_lowercase(std::vector<T>& list, NameOf name_of) {
    sort_by_cached_key(list, [&](const T& item) {
        return helper::string::to_lower_full(std::string_view(name_of(item)));
    });
}

void sort_lowercase(std::vector<std::string>& texts);

namespace detail {

// Whether `path` is already in the normal form below (most paths are).
bool is_normal_path(std::string_view path) noexcept;

// `path` in the form whose components are plain to see: the root "/" when
// absolute, then the components joined by single "/", without empty
// components or "." after the first. Answers `path` itself when it already
// has that form, else a view of `buffer`.
std::string_view normal_path(std::string_view path, std::string& buffer);

// The length of the longest common prefix, sixteen bytes at a time where
// the processor has SSE2 (every x86-64 one does), else eight.
inline std::size_t common_prefix(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (equal != 0xFFFF)
            return i + static_cast<std::size_t>(std::countr_one(equal));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y)
                return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
        }
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// Path order of two paths in that form, where it is byte order with "/"
// below every other byte and the end of a path below "/".
inline std::strong_ordering compare_normal_paths(std::string_view a, std::string_view b) noexcept {
    const std::size_t same = common_prefix(a, b);
    const bool a_ends = same == a.size();
    const bool b_ends = same == b.size();
    if (a_ends || b_ends)
        return b_ends <=> a_ends;
    // At the first difference one component ends ("/") while the other goes
    // on, or the two components differ at this byte.
    if (a[same] == '/')
        return std::strong_ordering::less;
    if (b[same] == '/')
        return std::strong_ordering::greater;
    return static_cast<unsigned char>(a[same]) <=> static_cast<unsigned char>(b[same]);
}

}  // namespace detail

// Path order by the path that `path_of` gives for each element; it must
// give a reference (or a view) into the element. The sort compares the
// paths' normal forms byte by byte (a path not already in that form is
// rewritten once) through small keys, then moves each element once.
template <class T, class PathOf>
void sort_by_path(std::vector<T>& list, PathOf path_of) {
    using Path = std::invoke_result_t<PathOf&, const T&>;
    static_assert(std::is_lvalue_reference_v<Path> || std::is_same_v<std::decay_t<Path>, std::string_view>,
                  "path_of must give a reference or a view into the element");
    if (list.size() < 2)
        return;
    // 16-byte keys sort faster than views with a full-width index.
    struct Key {
        const char* data;
        std::uint32_t size;
        std::uint32_t index;
    };
    constexpr std::size_t key_limit = std::numeric_limits<std::uint32_t>::max();
    const auto fallback = [&] {
        stable_sort_list(list, [&](const T& a, const T& b) {
            return compare_paths(std::string_view(path_of(a)), std::string_view(path_of(b))) < 0;
        });
    };
    if (list.size() > key_limit)
        return fallback();
    std::vector<Key> keys;
    keys.reserve(list.size());
    std::deque<std::string> rewritten;  // keeps its elements in place as it grows
    std::string buffer;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string_view path(path_of(std::as_const(list[i])));
        std::string_view normal = detail::normal_path(path, buffer);
        if (normal.size() > key_limit)
            return fallback();
        if (normal.data() != path.data())
            normal = rewritten.emplace_back(normal);
        keys.push_back({normal.data(), static_cast<std::uint32_t>(normal.size()), static_cast<std::uint32_t>(i)});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        const auto order = detail::compare_normal_paths({a.data, a.size}, {b.data, b.size});
        return order != 0 ? order < 0 : a.index < b.index;
    });
    detail::apply_order(list, keys, [](Key& key) -> std::uint32_t& { return key.index; });
}

void sort_paths(std::vector<std::string>& paths);

}  // namespace tavrelo::helper::sort
