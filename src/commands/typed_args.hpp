#pragma once
// A command's arguments declared once, as a record: its members in reading
// order, each named in snake case and read under its camel-case key, a
// `std::optional` member being a key the call may leave out. The table row
// (`typed_row<Args, F>`) takes from the record its key list (`arg_keys<Args>`,
// the same text a hand-written row holds: "path,limit?"), the page's types of
// the values (`arg_types<Args>`, for the page's generated command types) and
// its body (`typed<Args, F>`), which reads the record with the channel's own
// readers (so a missing or mistyped key fails with the texts of CommandArgs)
// and hands it to `F`:
//     struct SearchArgs { std::string source; std::string query; std::optional<std::int64_t> limit; };
//     BOOST_DESCRIBE_STRUCT(SearchArgs, (), (source, query, limit))
//     boost::asio::awaitable<Json> search(CommandContext& ctx, SearchArgs args);
//     typed_row<SearchArgs, search>("search", Area::tags, kAsync, kNoState),
// Supported member types: text, 64- and 32-bit integer, number, boolean, a
// list of texts, of integers or of text pairs, any record of the record framework (or a list of them), and
// a type that reads itself (`ReadsItself`: an argument with a decoding and
// texts of its own, commands/arg_types.hpp).

#include <boost/asio/awaitable.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "commands/handler.hpp"
#include "commands/list_args.hpp"

namespace tavrelo::commands {

// An argument type that reads itself from the call, failing with the texts
// of its own, and names its page type.
template <class T>
concept ReadsItself = requires(const CommandArgs& in, std::string_view key) {
    { T::read_argument(in, key) } -> std::same_as<T>;
    { T::kPageType } -> std::convertible_to<std::string_view>;
};

namespace typed_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Args>
using ArgMembers = boost::describe::describe_members<Args, boost::describe::mod_public>;

template <class Args, class D>
using MemberType = std::remove_cvref_t<decltype(std::declval<Args&>().*D::pointer)>;

// "library_id" → "libraryId": each '_' dropped, the letter after it raised.
constexpr std::size_t camel_length(const char* snake) noexcept {
    std::size_t n = 0;
    for (const char* c = snake; *c != '\0'; ++c)
        if (*c != '_') ++n;
    return n;
}

constexpr char* write_camel(const char* snake, char* out) noexcept {
    bool raise = false;
    for (const char* c = snake; *c != '\0'; ++c) {
        if (*c == '_') {
            raise = true;
            continue;
        }
        *out++ = raise && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
        raise = false;
    }
    return out;
}

template <class Args>
constexpr std::size_t key_list_length() noexcept {
    std::size_t n = 0;
    bool first = true;
    boost::mp11::mp_for_each<ArgMembers<Args>>([&](auto d) {
        using D = decltype(d);
        n += (first ? 0 : 1) + camel_length(D::name) + (IsOptional<MemberType<Args, D>>::value ? 1 : 0);
        first = false;
    });
    return n;
}

template <std::size_t N>
struct KeyListText {
    char text[N + 1] = {};
    constexpr std::string_view view() const noexcept { return {text, N}; }
};

template <class Args>
constexpr KeyListText<key_list_length<Args>()> make_key_list() noexcept {
    KeyListText<key_list_length<Args>()> out;
    char* at = out.text;
    bool first = true;
    boost::mp11::mp_for_each<ArgMembers<Args>>([&](auto d) {
        using D = decltype(d);
        if (!first) *at++ = ',';
        at = write_camel(D::name, at);
        if (IsOptional<MemberType<Args, D>>::value) *at++ = '?';
        first = false;
    });
    return out;
}

template <class Args>
inline constexpr auto kKeyList = make_key_list<Args>();

// "T | null" for a type that reads itself.
template <class V>
constexpr KeyListText<std::string_view(V::kPageType).size() + 7> or_null_text() noexcept {
    KeyListText<std::string_view(V::kPageType).size() + 7> out;
    char* at = out.text;
    for (char c : std::string_view(V::kPageType)) *at++ = c;
    for (char c : std::string_view(" | null")) *at++ = c;
    return out;
}
template <class V>
inline constexpr auto kOrNull = or_null_text<V>();

// The page's type of a member's value, as TypeScript writes it: records are
// the page's own business and stay `unknown`; an optional one may be null.
template <class T>
constexpr std::string_view page_type() noexcept {
    if constexpr (IsOptional<T>::value) {
        using V = typename T::value_type;
        if constexpr (ReadsItself<V>) return kOrNull<V>.view();
        else if constexpr (std::is_same_v<V, std::string>) return "string | null";
        else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, std::int32_t> ||
                           std::is_same_v<V, double>)
            return "number | null";
        else if constexpr (std::is_same_v<V, bool>) return "boolean | null";
        else if constexpr (std::is_same_v<V, std::vector<std::string>>) return "string[] | null";
        else if constexpr (std::is_same_v<V, std::vector<std::int64_t>>) return "number[] | null";
        else if constexpr (std::is_same_v<V, TextPairs>) return "string[][] | null";
        else return "unknown";
    } else if constexpr (ReadsItself<T>) {
        return T::kPageType;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t> ||
                         std::is_same_v<T, double>) {
        return "number";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return "string[]";
    } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
        return "number[]";
    } else if constexpr (std::is_same_v<T, TextPairs>) {
        return "string[][]";
    } else {
        return "unknown";
    }
}

template <class Args>
constexpr std::size_t type_list_length() noexcept {
    std::size_t n = 0;
    bool first = true;
    boost::mp11::mp_for_each<ArgMembers<Args>>([&](auto d) {
        n += (first ? 0 : 1) + page_type<MemberType<Args, decltype(d)>>().size();
        first = false;
    });
    return n;
}

template <class Args>
constexpr KeyListText<type_list_length<Args>()> make_type_list() noexcept {
    KeyListText<type_list_length<Args>()> out;
    char* at = out.text;
    bool first = true;
    boost::mp11::mp_for_each<ArgMembers<Args>>([&](auto d) {
        if (!first) *at++ = ',';
        for (char c : page_type<MemberType<Args, decltype(d)>>()) *at++ = c;
        first = false;
    });
    return out;
}

template <class Args>
inline constexpr auto kTypeList = make_type_list<Args>();

template <class T>
T read_required(const CommandArgs& in, std::string_view key) {
    if constexpr (ReadsItself<T>)
        return T::read_argument(in, key);
    else if constexpr (std::is_same_v<T, std::string>)
        return in.string(key);
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return in.int64(key);
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return int32_argument(in, key);
    else if constexpr (std::is_same_v<T, double>)
        return in.real(key);
    else if constexpr (std::is_same_v<T, bool>)
        return in.boolean(key);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return string_list_argument(in, key);
    else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>)
        return int64_list_argument(in, key);
    else if constexpr (std::is_same_v<T, TextPairs>)
        return text_pair_list_argument(in, key);
    else
        return in.record<T>(key);
}

template <class T>
T read_member(const CommandArgs& in, std::string_view key) {
    if constexpr (IsOptional<T>::value) {
        using V = typename T::value_type;
        if constexpr (ReadsItself<V>) {
            const Json* given = in.raw(key);
            if (given == nullptr || given->is_null()) return std::nullopt;
            return V::read_argument(in, key);
        } else if constexpr (std::is_same_v<V, std::string>)
            return in.opt_string(key);
        else if constexpr (std::is_same_v<V, std::int64_t>)
            return in.opt_int64(key);
        else if constexpr (std::is_same_v<V, std::int32_t>)
            return opt_int32_argument(in, key);
        else if constexpr (std::is_same_v<V, double>)
            return in.opt_real(key);
        else if constexpr (std::is_same_v<V, bool>)
            return in.opt_boolean(key);
        else if constexpr (std::is_same_v<V, std::vector<std::string>> || std::is_same_v<V, std::vector<std::int64_t>> ||
                           std::is_same_v<V, TextPairs>) {
            const Json* given = in.raw(key);
            if (given == nullptr || given->is_null()) return std::nullopt;
            return read_required<V>(in, key);
        } else
            return in.opt_record<V>(key);
    } else {
        return read_required<T>(in, key);
    }
}

}  // namespace typed_detail

// An answer of one of several forms, which the call's arguments choose
// (`OneOf<entity::ScanCounts, std::vector<entity::TrackDetails>>`: the
// counts alone, or the tracks they count): "ScanCounts | TrackDetails[]".
template <class... T>
struct OneOf {};

// An answer of two values in a list of two (`Pair<double, bool>`, the page's
// "[number, boolean]"): a position and a duration, an id and a state.
template <class A, class B>
struct Pair {};

namespace typed_detail {

// The page's type of an answer: a record by its name, a list of them, one or
// null, an object of texts, or a plain value.
template <class T>
struct AnswerText;

template <class T>
constexpr std::string_view answer_name() noexcept {
    if constexpr (std::is_same_v<T, bool>) return "boolean";
    else if constexpr (std::is_same_v<T, std::string>) return "string";
    else if constexpr (std::is_arithmetic_v<T>) return "number";
    else if constexpr (std::is_same_v<T, std::nullptr_t>) return "null";
    else return entity::record::name_of<T>();
}

template <std::size_t N>
constexpr KeyListText<N> joined(std::string_view a, std::string_view b) noexcept {
    KeyListText<N> out;
    char* at = out.text;
    for (char c : a) *at++ = c;
    for (char c : b) *at++ = c;
    return out;
}

template <class T>
struct AnswerText {
    static constexpr std::string_view view() noexcept { return answer_name<T>(); }
};
template <class T>
struct AnswerText<std::vector<T>> {
    static constexpr auto text = joined<AnswerText<T>::view().size() + 2>(AnswerText<T>::view(), "[]");
    static constexpr std::string_view view() noexcept { return text.view(); }
};
template <std::size_t N>
constexpr KeyListText<N> spliced(std::initializer_list<std::string_view> parts) noexcept {
    KeyListText<N> out;
    char* at = out.text;
    for (std::string_view part : parts)
        for (char c : part) *at++ = c;
    return out;
}
template <class V>
struct AnswerText<std::map<std::string, V>> {
    static constexpr std::string_view value = AnswerText<V>::view();
    static constexpr auto text = spliced<value.size() + 16>({"Record<string, ", value, ">"});
    static constexpr std::string_view view() noexcept { return text.view(); }
};
template <class A, class B>
struct AnswerText<Pair<A, B>> {
    static constexpr std::string_view first = AnswerText<A>::view();
    static constexpr std::string_view second = AnswerText<B>::view();
    static constexpr auto text = spliced<first.size() + second.size() + 4>({"[", first, ", ", second, "]"});
    static constexpr std::string_view view() noexcept { return text.view(); }
};
template <class T>
struct AnswerText<std::optional<T>> {
    static constexpr auto text = joined<AnswerText<T>::view().size() + 7>(AnswerText<T>::view(), " | null");
    static constexpr std::string_view view() noexcept { return text.view(); }
};

template <class... T>
struct AnswerText<OneOf<T...>> {
    static constexpr std::size_t length = (AnswerText<T>::view().size() + ...) + 3 * (sizeof...(T) - 1);
    static constexpr KeyListText<length> make() noexcept {
        KeyListText<length> out;
        char* at = out.text;
        bool first = true;
        for (std::string_view form : {AnswerText<T>::view()...}) {
            if (!first)
                for (char c : std::string_view(" | ")) *at++ = c;
            for (char c : form) *at++ = c;
            first = false;
        }
        return out;
    }
    static constexpr auto text = make();
    static constexpr std::string_view view() noexcept { return text.view(); }
};

}  // namespace typed_detail

// The page's type of an answer of C++ type `T`: "Library", "Library[]",
// "Profil | null", "boolean", "null" (`std::nullptr_t`: a command that
// answers nothing), "Record<string, string>", "A | B[]" (`OneOf`),
// "[number | null, boolean]" (`Pair`).
template <class T>
inline constexpr std::string_view answer_type = typed_detail::AnswerText<T>::view();

// The row's key list of a command whose arguments are `Args`.
template <class Args>
inline constexpr std::string_view arg_keys = typed_detail::kKeyList<Args>.view();

// The page's types of those keys' values, in the same order, comma-separated.
template <class Args>
inline constexpr std::string_view arg_types = typed_detail::kTypeList<Args>.view();

// The arguments of the call, read key by key in the record's order.
template <class Args>
Args read_args(const CommandArgs& in) {
    Args out{};
    boost::mp11::mp_for_each<typed_detail::ArgMembers<Args>>([&](auto d) {
        using D = decltype(d);
        char key[typed_detail::camel_length(D::name)];
        typed_detail::write_camel(D::name, key);
        out.*D::pointer = typed_detail::read_member<typed_detail::MemberType<Args, D>>(
            in, std::string_view(key, sizeof key));
    });
    return out;
}

template <class Args, auto F>
Json typed_sync(CommandContext& ctx) {
    return F(ctx, read_args<Args>(ctx.args));
}

template <class Args, auto F>
boost::asio::awaitable<Json> typed_async(CommandContext& ctx) {
    // Named, not a temporary inside the co_await (GCC 12, see docs/build.md).
    auto running = F(ctx, read_args<Args>(ctx.args));
    co_return co_await std::move(running);
}

// The body of a row whose arguments are `Args`: a synchronous one for an
// `F` that answers Json, an asynchronous one for an `F` that answers an
// awaitable.
template <class Args, auto F>
inline constexpr auto typed = [] {
    if constexpr (std::is_same_v<std::invoke_result_t<decltype(F), CommandContext&, Args>, Json>)
        return &typed_sync<Args, F>;
    else
        return &typed_async<Args, F>;
}();

// The table row of a command without arguments.
constexpr CommandSpec plain_row(std::string_view name, Area area, CommandKind kind, bool receives_state, Body body) {
    return CommandSpec(name, area, kind, receives_state, {}, body);
}

template <class T>
constexpr CommandSpec CommandSpec::answering() const noexcept {
    CommandSpec out = *this;
    out.answer = answer_type<T>;
    return out;
}

// The table row of a command whose arguments are `Args`: its keys, their
// page types and its body all made from the record.
template <class Args, auto F>
constexpr CommandSpec typed_row(std::string_view name, Area area, CommandKind kind, bool receives_state) {
    return CommandSpec(name, area, kind, receives_state, arg_keys<Args>, typed<Args, F>, arg_types<Args>);
}

}  // namespace tavrelo::commands
