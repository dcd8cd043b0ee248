#pragma once
// Small readers shared by the media-server client tests.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/remote/client.hpp"

namespace tavrelo::test {

// The message of the RemoteFailure the call throws, or "(no failure)".
inline std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const core::remote::RemoteFailure& e) {
        return e.what();
    }
    return "(no failure)";
}

using FolderPairs = std::vector<std::pair<std::string, std::string>>;

// Each folder as (id, name), in the order given.
inline FolderPairs pairs_of(const std::vector<core::remote::RemoteFolder>& folders) {
    FolderPairs out;
    for (const auto& f : folders) out.emplace_back(f.id, f.name);
    return out;
}

}  // namespace tavrelo::test
