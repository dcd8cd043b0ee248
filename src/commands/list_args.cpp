/*
 * Turns JSON command arguments into checked integers and lists. Each reader fetches the value
 * through `CommandArgs`, tests its type and copies it out, so the result does not point into the
 * arguments. One wrong element refuses the whole argument through `args.fail` with its key. The
 * lines after a check rely on `fail` not returning.
 */
#include "commands/list_args.hpp"

#include <limits>

namespace tavrelo::commands {

namespace {

// Compares in 64 bits before the cast: 2147483647 passes, while 2147483648 is refused instead of
// turning into another number.
std::int32_t checked_int32(const CommandArgs& args, std::string_view key, std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        args.fail(key, "invalid value: integer `" + std::to_string(value) + "`, expected i32");
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t int32_argument(const CommandArgs& args, std::string_view key) {
    return checked_int32(args, key, args.int64(key));
}

// An absent value is passed on as empty and skips the range check; what counts as absent is
// decided by `opt_int64`.
std::optional<std::int32_t> opt_int32_argument(const CommandArgs& args, std::string_view key) {
    const std::optional<std::int64_t> value = args.opt_int64(key);
    if (!value) return std::nullopt;
    return checked_int32(args, key, *value);
}

std::vector<std::int64_t> int64_list_argument(const CommandArgs& args, std::string_view key) {
    constexpr std::string_view kExpected = "expected an array of integers";
    const Json& given = args.required(key);
    if (!given.is_array()) args.fail(key, kExpected);
    std::vector<std::int64_t> out;
    out.reserve(given.as_array().size());
    for (const Json& item : given.as_array()) {
        // The JSON library keeps integers as signed or unsigned, so both forms are tried. An
        // unsigned 9223372036854775807 still fits and is taken, 9223372036854775808 is refused,
        // and so is a real such as 3.0.
        if (item.is_int64())
            out.push_back(item.as_int64());
        else if (item.is_uint64() && item.as_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            out.push_back(static_cast<std::int64_t>(item.as_uint64()));
        else
            args.fail(key, kExpected);
    }
    return out;
}

std::vector<std::string> string_list_argument(const CommandArgs& args, std::string_view key) {
    const Json& given = args.required(key);
    if (!given.is_array()) args.fail(key, "expected an array of strings");
    std::vector<std::string> out;
    out.reserve(given.as_array().size());
    // An empty array skips the loop and gives an empty list, not an error.
    for (const Json& item : given.as_array()) {
        if (!item.is_string()) args.fail(key, "expected an array of strings");
        out.emplace_back(item.as_string());
    }
    return out;
}

TextPairs text_pair_list_argument(const CommandArgs& args, std::string_view key) {
    constexpr std::string_view kExpected = "expected an array of [text, text] pairs";
    const Json& given = args.required(key);
    if (!given.is_array()) args.fail(key, kExpected);
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(given.as_array().size());
    for (const Json& item : given.as_array()) {
        // The order of the tests matters: `if_array` gives null for anything but an array, and the
        // size must be known to be 2 before elements 0 and 1 are looked at.
        const auto* pair = item.if_array();
        if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string())
            args.fail(key, kExpected);
        out.emplace_back(std::string((*pair)[0].as_string()), std::string((*pair)[1].as_string()));
    }
    return out;
}

}  // namespace tavrelo::commands
