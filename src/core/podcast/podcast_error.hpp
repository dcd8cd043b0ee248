#pragma once
// The one failure of podcast operations: its text is the French message the
// interface shows ("adresse de flux invalide", "flux sans titre", ...).

#include <stdexcept>

namespace tavrelo::core::podcast {

class PodcastError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavrelo::core::podcast
