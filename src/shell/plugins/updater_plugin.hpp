#pragma once
// The page's updater plug-in: check, download, install and
// download_and_install, with the update and its downloaded bytes kept as
// resources that the page frees through the resources plug-in. Progress goes
// to the page as "updater-progress" events ({"event": "Started" | "Progress"
// | "Finished", "data": ...}); the bridge has no channels of its own. The
// network and file work runs on the blocking pool; answers come through
// `reply` from there.

#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/command.hpp"
#include "shell/updater/updater.hpp"

namespace tavrelo::shell::plugins {

inline constexpr std::string_view kUpdaterProgressEvent = "updater-progress";

struct UpdaterHost {
    // Runs a job off the main thread.
    std::function<void(std::function<void()>)> post_blocking;
    // Sends one "updater-progress" payload to the page.
    std::function<void(const boost::json::value&)> emit_progress;
    // The endpoint, key and running version, read when a check starts.
    std::function<updater::UpdaterSettings()> settings;
    // The file the package replaces.
    std::filesystem::path program;
    // Whether the system's package manager owns that file (blocking): then
    // every operation is refused with kSystemUpdatesMessage.
    std::function<bool()> package_managed;
};

inline constexpr std::string_view kSystemUpdatesMessage =
    "Tavrelo a été installé par le gestionnaire de paquets du système : ses mises à jour arrivent avec celles du "
    "système.";

class UpdaterPlugin {
public:
    explicit UpdaterPlugin(UpdaterHost host) : host_(std::move(host)) {}

    using Reply = std::function<void(commands::Answer)>;
    void call(std::string_view op, const boost::json::value& args, Reply reply);

    // Frees one of this plug-in's resources (a pending download stops); none
    // when the id is not one of ours.
    std::optional<commands::Answer> close_resource(std::int64_t rid);

private:
    struct UpdateEntry {
        updater::Release release;
        updater::UpdaterSettings settings;
        std::atomic<bool> cancel{false};
        std::atomic<bool> busy{false};
    };
    struct Entry {
        std::shared_ptr<UpdateEntry> update;
        std::shared_ptr<updater::DownloadedPackage> bytes;
    };

    // The operation itself, once the package manager is out of the way.
    void serve(std::string_view op, const boost::json::value& args, Reply reply);
    void check(const boost::json::value& args, Reply reply);
    // Downloads and verifies; answers through `done` with the package or a failure.
    void download(std::shared_ptr<UpdateEntry> update, Reply reply, bool then_install);
    std::int64_t keep(Entry entry);
    Entry find(std::int64_t rid);

    UpdaterHost host_;
    std::mutex mutex_;
    std::map<std::int64_t, Entry> resources_;
    std::int64_t next_rid_ = 1;
};

}  // namespace tavrelo::shell::plugins
