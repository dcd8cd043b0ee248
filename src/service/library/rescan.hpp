#pragma once
// Bringing a library back in step with its folders: every reachable active
// folder is listed first, the listings are compared once with the stored
// files (a file moved between two folders keeps its track), then each folder
// is indexed with one overall progress figure and pruned of what vanished;
// unreachable folders are reported together at the end.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "entity/catalogue_row.hpp"
#include "entity/library.hpp"

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::state {
struct AppState;
}

namespace tavrelo::service::library {

struct RunCounts;  // service/library/folder_import.hpp

// A rescan that could not start; the text is the command's answer.
class RescanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole-library rescan with "rescan-start", "rescan-progress",
// "library-dirs-unavailable" and "rescan-complete". Claims the library job
// ("deja_en_cours"); "Lecture des dossiers de la bibliothèque impossible : …",
// "Aucun dossier enregistré dans cette bibliothèque". Answers the tracks of
// the run; a cancelled run answers what was indexed before the stop. With
// `counts`, no track is kept and the figures go there.
boost::asio::awaitable<std::vector<entity::TrackDetails>> rescan_library(const AppHandle& app,
                                                                         const state::AppState& state,
                                                                         std::int64_t library_id,
                                                                         RunCounts* counts = nullptr);

// One folder of the library imported again. An unreachable folder is
// reported and answers no track, without claiming the job.
// "Lecture des dossiers impossible : …", "Dossier introuvable", "deja_en_cours", or the
// import's own error. With `counts`, as rescan_library.
boost::asio::awaitable<std::vector<entity::TrackDetails>> rescan_library_dir(const AppHandle& app,
                                                                             const state::AppState& state,
                                                                             std::int64_t library_id,
                                                                             std::string dir_id,
                                                                             RunCounts* counts = nullptr);

}  // namespace tavrelo::service::library
