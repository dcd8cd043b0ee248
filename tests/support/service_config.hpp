#pragma once
// A home folder of the test's own whose configuration file points the web
// services (LRCLIB, MusicBrainz, Cover Art Archive, Deezer) at servers of the
// test. HOME is set for the object's lifetime.

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class ServiceConfigHome {
public:
    // keys: "lrclib_url", "musicbrainz_url", "cover_art_url", "deezer_url".
    explicit ServiceConfigHome(const std::map<std::string, std::string>& urls) {
        boost::json::object config{{"volume_initial", 50}, {"device_default", nullptr}};
        for (const auto& [key, url] : urls) config[key] = url;
        std::filesystem::create_directories(home_.path() / ".tavrelo");
        std::ofstream(home_.path() / ".tavrelo" / "config.json") << boost::json::serialize(config);
    }
    const std::filesystem::path& path() const { return home_.path(); }

private:
    TempDir home_;
    ScopedEnv env_{{{"HOME", home_.path().string()}}};
};

}  // namespace tavrelo::test
