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

}  // namespace tavrelo::commands
