#pragma once
// The argument records of these commands (see commands/typed_args.hpp).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::commands::servers {

struct OfflineAddArgs {
    std::vector<std::string> paths;
};
BOOST_DESCRIBE_STRUCT(OfflineAddArgs, (), (paths))

}  // namespace tavrelo::commands::servers
