#pragma once
// Moving everything stored under one root folder to another, for a library
// whose folders are mounted elsewhere now. No file on disk is touched.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace tavrelo::state {
struct AppState;
}

namespace tavrelo::service::library {

// The root relocation refused or failed; the text is the command's answer.
class RelocateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks that `new_root` is a folder ("nouveau_dossier_introuvable"), claims
// the library job ("deja_en_cours"), drops the trailing "/" of both roots
// and rewrites the seven path columns in one BEGIN IMMEDIATE transaction
// ("transaction : ", "{table}.{column} : ", "validation : "; nothing
// changes then). Answers the number of file rows moved.
boost::asio::awaitable<std::uint64_t> relocate_library_root(const state::AppState& state, std::string old_root,
                                                            std::string new_root);

// `root` without its trailing "/" characters (a backslash stays).
std::string trim_trailing_slashes(std::string root);

}  // namespace tavrelo::service::library
