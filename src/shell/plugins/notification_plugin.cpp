#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "helper/glib/handles.hpp"
#include "helper/log/log.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "shell/plugins/shell_plugins.hpp"
#include "platform/thread_name.hpp"

namespace tavrelo::shell::plugins {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";

struct Note {
    std::string title, body, icon;
};

std::optional<Note> note_of(const json::value& v) {
    const json::object* o = v.if_object();
    if (!o) return std::nullopt;
    if (const json::value* inner = o->if_contains("options"); inner && inner->is_object()) o = &inner->as_object();
    auto text = [&](const char* key) {
        const json::value* t = o->if_contains(key);
        return t && t->is_string() ? std::string(t->as_string()) : std::string();
    };
    Note n{text("title"), text("body"), text("icon")};
    if (n.title.empty() && n.body.empty()) return std::nullopt;
    return n;
}

// Servers that announce "body-markup" read the body as markup: the page sends
// plain text (track titles such as "Rock & Roll"), so it is escaped for them.
bool server_reads_markup() {
    const helper::glib::StringList caps(notify_get_server_caps());
    for (GList* c = caps.get(); c != nullptr; c = c->next)
        if (c->data != nullptr && std::string_view(static_cast<const char*>(c->data)) == "body-markup") return true;
    return false;
}

void show(const Note& n) {
    static std::once_flag init;
    std::call_once(init, [] { notify_init("Tavrelo"); });
    std::string body = n.body;
    if (!body.empty() && server_reads_markup()) {
        body = helper::glib::take_string(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
    }
    const helper::glib::Object<NotifyNotification> note(notify_notification_new(
        n.title.empty() ? "Tavrelo" : n.title.c_str(), body.empty() ? nullptr : body.c_str(),
        n.icon.empty() ? nullptr : n.icon.c_str()));
    notify_notification_set_app_name(note.get(), "Tavrelo");
    helper::glib::Error error;
    if (!notify_notification_show(note.get(), error.out()))
        LOG_WARN(kTarget, "notification non affichée : {}", helper::glib::message_or(error));
}

// The notification server is reached over the session bus, which may have
// to start it: never on the main thread. One worker shows the notes in
// order; the page may call in a loop, so the queue is bounded and a note
// that finds it full is dropped (nobody reads a hundred notes at once).
class NotificationWorker {
public:
    static constexpr std::size_t kQueueLimit = 32;

    // The process's worker; it lives until the process ends (it may be
    // inside a bus call then, so it is never joined).
    static NotificationWorker& instance() {
        static auto* worker = new NotificationWorker();
        return *worker;
    }

    void post(std::vector<Note> notes) {
        std::size_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            for (Note& n : notes) {
                if (queue_.size() >= kQueueLimit) {
                    ++dropped;
                    continue;
                }
                queue_.push_back(std::move(n));
            }
        }
        ready_.notify_one();
        if (dropped > 0) LOG_DEBUG(kTarget, "{} notification(s) abandonnée(s) : file pleine", dropped);
    }

private:
    NotificationWorker() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        platform::name_this_thread("notifications");
        for (;;) {
            Note next;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !queue_.empty(); });
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            show(next);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Note> queue_;
};

void send(std::vector<Note> notes) { NotificationWorker::instance().post(std::move(notes)); }

}  // namespace

commands::Answer notification_plugin(std::string_view op, const json::value& args) {
    PluginArgs a(op, args);
    if (op == "is_permission_granted") return ok(true);
    if (op == "request_permission" || op == "permission_state") return ok(json::string("granted"));
    if (op == "check_permissions") return ok(json::object{{"display", "granted"}});
    if (op == "notify" || op == "show") {
        std::optional<Note> n = note_of(args);
        if (!n) return a.bad("options");
        send({*n});
        return ok();
    }
    if (op == "batch") {
        const json::value* list = a.get("notifications");
        if (!list || !list->is_array()) return a.bad("notifications");
        std::vector<Note> notes;
        for (const json::value& item : list->as_array()) {
            std::optional<Note> n = note_of(item);
            if (!n) return a.bad("notifications");
            notes.push_back(*n);
        }
        send(std::move(notes));
        return ok();
    }
    // Nothing is scheduled, kept or grouped in channels on this desktop.
    if (op == "get_active" || op == "get_pending" || op == "list_channels") return ok(json::array());
    if (op == "cancel" || op == "remove_active" || op == "create_channel" || op == "delete_channel" ||
        op == "register_action_types" || op == "register_listener" || op == "remove_listener")
        return ok();
    return fail("plugin:notification|" + std::string(op) + " not allowed");
}

}  // namespace tavrelo::shell::plugins
