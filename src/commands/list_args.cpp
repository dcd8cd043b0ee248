#include "commands/list_args.hpp"

namespace tavrelo::commands {

std::vector<std::string> string_list_argument(const CommandArgs& args, std::string_view key) {
    const Json& given = args.required(key);
    if (!given.is_array()) args.fail(key, "expected an array of strings");
    std::vector<std::string> out;
    out.reserve(given.as_array().size());
    for (const Json& item : given.as_array()) {
        if (!item.is_string()) args.fail(key, "expected an array of strings");
        out.emplace_back(item.as_string());
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> text_pair_list_argument(const CommandArgs& args,
                                                                         std::string_view key) {
    constexpr std::string_view kExpected = "expected an array of [text, text] pairs";
    const Json& given = args.required(key);
    if (!given.is_array()) args.fail(key, kExpected);
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(given.as_array().size());
    for (const Json& item : given.as_array()) {
        const auto* pair = item.if_array();
        if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string())
            args.fail(key, kExpected);
        out.emplace_back(std::string((*pair)[0].as_string()), std::string((*pair)[1].as_string()));
    }
    return out;
}

}  // namespace tavrelo::commands
