#pragma once

#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::test {

// One key of every object of a JSON array, as text: a string as it is, null
// as "<null>", anything else serialised. A listing's column then compares
// with a plain list of strings.
inline std::vector<std::string> field(const boost::json::value& list, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& item : list.as_array()) {
        const auto& v = item.at(key);
        out.push_back(v.is_null() ? "<null>" : v.is_string() ? std::string(v.as_string()) : boost::json::serialize(v));
    }
    return out;
}

}  // namespace tavrelo::test
