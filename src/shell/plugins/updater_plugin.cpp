/*
 * Serves the page's update requests, handing the slow work to the host's blocking runner and
 * answering through the reply callback. A check that finds a release stores it and gives the page
 * a number; download looks that number up, then either installs the package at once or stores it
 * under a second number for install to take. A mutex guards the table of numbers, and its entries
 * are shared pointers, so a running job keeps its data after the page has closed the number. Jobs
 * use the plug-in through a plain pointer, so it must outlive them.
 */
#include "shell/plugins/updater_plugin.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <utility>

#include "entity/record/record.hpp"
#include "entity/status_payload.hpp"
#include "helper/log/log.hpp"
#include "shell/plugins/plugin_args.hpp"

namespace tavrelo::shell::plugins {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell::plugins::updater";

// Progress events at most this often: a large package comes in many thousand pieces.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

json::object update_metadata(std::int64_t rid, const updater::Release& r) {
    json::object o;
    o["rid"] = rid;
    o["currentVersion"] = r.current_version;
    o["version"] = r.version;
    // Date and body are optional in a release; the page still gets both members, as null when
    // there is nothing to show.
    o["date"] = r.date ? json::value(*r.date) : json::value(nullptr);
    o["body"] = r.body ? json::value(*r.body) : json::value(nullptr);
    o["rawJson"] = r.raw_json;
    return o;
}

json::value progress_event(const entity::UpdaterProgressEvent& event) { return entity::record::to_json(event); }

// The page's headers option: a list of [name, value] pairs, or an object.
std::optional<std::vector<helper::http::Header>> headers_of(const json::value* v) {
    std::vector<helper::http::Header> out;
    // No headers option means an empty list, which is a valid result; none is kept for a malformed
    // option, and one bad pair refuses the whole list.
    if (!v) return out;
    if (const json::object* o = v->if_object()) {
        for (const auto& [k, value] : *o) {
            if (!value.is_string()) return std::nullopt;
            out.emplace_back(std::string(k), std::string(value.as_string()));
        }
        return out;
    }
    const json::array* list = v->if_array();
    if (!list) return std::nullopt;
    for (const json::value& pair : *list) {
        const json::array* p = pair.if_array();
        if (!p || p->size() != 2 || !(*p)[0].is_string() || !(*p)[1].is_string()) return std::nullopt;
        out.emplace_back(std::string((*p)[0].as_string()), std::string((*p)[1].as_string()));
    }
    return out;
}

}  // namespace

std::int64_t UpdaterPlugin::keep(Entry entry) {
    std::lock_guard lock(mutex_);
    // Ids count up and are not reused, so an id the page still holds after closing it cannot point
    // to a newer resource.
    const std::int64_t rid = next_rid_++;
    resources_.emplace(rid, std::move(entry));
    return rid;
}

// Returns a copy, so the caller's shared pointers stay valid once the lock is released. An unknown
// id gives an entry with both pointers null; callers test the pointer they need, which also
// refuses an id of the other kind.
UpdaterPlugin::Entry UpdaterPlugin::find(std::int64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? Entry{} : it->second;
}

std::optional<commands::Answer> UpdaterPlugin::close_resource(std::int64_t rid) {
    // Declared outside the locked block so that whatever it frees is destroyed after the mutex has
    // been released.
    Entry gone;
    {
        std::lock_guard lock(mutex_);
        auto it = resources_.find(rid);
        if (it == resources_.end()) return std::nullopt;
        gone = std::move(it->second);
        resources_.erase(it);
    }
    // A download under way stops; its folder goes with the last holder.
    if (gone.update) gone.update->cancel = true;
    return ok();
}

void UpdaterPlugin::call(std::string_view op, const json::value& args, Reply reply) {
    PluginArgs a(op, args);
    if (op == "check" || op == "download" || op == "download_and_install" || op == "install") {
        // A program the package manager put there is its to replace: the
        // updater neither offers a release nor writes over the file. Asked
        // off the main thread, as dpkg may take a while the first time.
        if (host_.package_managed) {
            // The job may run after this call has returned, so it takes its own copies of the
            // operation name and the arguments, which are only borrowed here. It is mutable
            // because the reply is moved on to serve.
            return host_.post_blocking([this, op = std::string(op), args, reply = std::move(reply)]() mutable {
                if (host_.package_managed()) {
                    LOG_INFO(kTarget, "mise à jour laissée au gestionnaire de paquets ({})", host_.program.string());
                    return reply(fail(std::string(kSystemUpdatesMessage)));
                }
                serve(op, args, std::move(reply));
            });
        }
    }
    serve(op, args, std::move(reply));
}

void UpdaterPlugin::serve(std::string_view op, const json::value& args, Reply reply) {
    PluginArgs a(op, args);
    if (op == "check") return check(args, std::move(reply));
    if (op == "download" || op == "download_and_install") {
        std::optional<std::int64_t> rid = a.integer("rid");
        if (!rid) return reply(a.bad("rid"));
        Entry e = find(*rid);
        if (!e.update) return reply(fail("resource id " + std::to_string(*rid) + " is invalid"));
        return download(e.update, std::move(reply), op == "download_and_install");
    }
    if (op == "install") {
        std::optional<std::int64_t> update_rid = a.integer("updateRid");
        std::optional<std::int64_t> bytes_rid = a.integer("bytesRid");
        if (!update_rid) return reply(a.bad("updateRid"));
        Entry update = find(*update_rid);
        if (!update.update) return reply(fail("resource id " + std::to_string(*update_rid) + " is invalid"));
        // A missing `bytesRid` and an id that holds no package end in the same refusal below.
        Entry bytes = bytes_rid ? find(*bytes_rid) : Entry{};
        if (!bytes.bytes) return reply(fail("Update.install called before Update.download"));
        // The job shares ownership of the package, so closing its id during the installation does
        // not take the bytes away.
        host_.post_blocking([this, package = bytes.bytes, reply = std::move(reply)] {
            try {
                updater::install_package(*package, host_.program);
                LOG_INFO(kTarget, "mise à jour installée dans {}", host_.program.string());
                reply(ok());
            } catch (const std::exception& e) {
                LOG_WARN(kTarget, "installation refusée : {}", e.what());
                reply(fail(e.what()));
            }
        });
        return;
    }
    reply(fail("plugin:updater|" + std::string(op) + " not allowed"));
}

void UpdaterPlugin::check(const json::value& args, Reply reply) {
    PluginArgs a("check", args);
    updater::UpdaterSettings settings_patch;
    if (a.get("timeout")) {
        std::optional<std::int64_t> ms = a.integer("timeout");
        // The accepted range is 1 ms to 600 000 ms, that is ten minutes; anything else is refused
        // before a job is posted.
        if (!ms || *ms <= 0 || *ms > 600'000) return reply(a.bad("timeout"));
        settings_patch.timeout = std::chrono::milliseconds(*ms);
    }
    std::optional<std::vector<helper::http::Header>> headers = headers_of(a.get("headers"));
    if (!headers) return reply(a.bad("headers"));
    host_.post_blocking([this, timeout = settings_patch.timeout, headers = std::move(*headers),
                         reply = std::move(reply)] {
        try {
            updater::UpdaterSettings settings = host_.settings();
            // Both fields are overwritten even when the page sent neither: the timeout then takes
            // the default of UpdaterSettings and the headers become an empty list.
            settings.timeout = timeout;
            settings.headers = headers;
            std::optional<updater::Release> release = updater::check_for_release(settings);
            // No newer release is a success with a null value, not a failure, and no id is spent
            // on it.
            if (!release) return reply(ok(nullptr));
            LOG_INFO(kTarget, "version {} disponible (en cours : {})", release->version, release->current_version);
            auto entry = std::make_shared<UpdateEntry>();
            entry->release = *release;
            // The settings of this check stay with the release, so a later download uses the same
            // ones, page headers included.
            entry->settings = std::move(settings);
            const std::int64_t rid = keep(Entry{entry, nullptr});
            reply(ok(update_metadata(rid, *release)));
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "vérification des mises à jour impossible : {}", e.what());
            reply(fail(e.what()));
        }
    });
}

void UpdaterPlugin::download(std::shared_ptr<UpdateEntry> update, Reply reply, bool then_install) {
    // exchange sets the flag and reads its old value in one step, so of two calls arriving
    // together only one goes on.
    if (update->busy.exchange(true)) return reply(fail("un téléchargement de cette mise à jour est déjà en cours"));
    host_.post_blocking([this, update, reply = std::move(reply), then_install] {
        // Clears the flag however the job ends, by return or by exception; otherwise a failed
        // download could not be tried again.
        struct Idle {
            std::atomic<bool>& busy;
            ~Idle() { busy = false; }
        } idle{update->busy};
        std::size_t pending = 0;
        auto last = std::chrono::steady_clock::now();
        // Sends the bytes gathered since the last event, not the running total, so the page has to
        // add them up.
        auto flush = [&] {
            if (pending == 0) return;
            host_.emit_progress(progress_event(entity::UpdaterChunk{{pending}}));
            pending = 0;
            last = std::chrono::steady_clock::now();
        };
        updater::DownloadProgress progress;
        progress.started = [&](std::optional<std::uint64_t> length) {
            host_.emit_progress(progress_event(entity::UpdaterStarted{{length}}));
        };
        progress.chunk = [&](std::size_t n) {
            pending += n;
            // With pieces of 16 KB arriving 10, 30 and 60 ms after the start, the first two are
            // only counted and the third sends one event for 48 KB.
            if (std::chrono::steady_clock::now() - last >= kProgressInterval) flush();
        };
        try {
            std::shared_ptr<updater::DownloadedPackage> package =
                updater::download_package(update->release, update->settings, progress, &update->cancel);
            // The last pieces may have come within the interval; without this flush the page's sum
            // would fall short of the package size.
            flush();
            host_.emit_progress(progress_event(entity::UpdaterFinished{}));
            LOG_INFO(kTarget, "paquet de la version {} téléchargé et vérifié ({} octets)", update->release.version,
                     package->size());
            // The package gets an id of its own, separate from that of the update, and the page
            // must close both.
            if (!then_install) return reply(ok(keep(Entry{nullptr, package})));
            updater::install_package(*package, host_.program);
            LOG_INFO(kTarget, "version {} installée dans {}", update->release.version, host_.program.string());
            reply(ok());
        } catch (const std::exception& e) {
            // When the download itself fails no Finished event has been sent, but a failed
            // installation comes after it: the reply alone tells the page whether the operation
            // succeeded.
            LOG_WARN(kTarget, "mise à jour {} refusée : {}", update->release.version, e.what());
            reply(fail(e.what()));
        }
    });
}

}  // namespace tavrelo::shell::plugins
