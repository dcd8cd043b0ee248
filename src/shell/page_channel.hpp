#pragma once
// The event channel to the page, a part of the window shell of its own: the
// events the page's current document listens to and the answers that come
// after their call's handler has returned are queued from any thread and
// sent in one batch per turn of the main loop. It owns its queue, the
// page's listeners and the count of the page's documents; the shell hands
// it the web view once it exists and tells it of each new document.
// Included only by the shell's own sources.

#include <webkit2/webkit2.h>

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app_handle.hpp"

namespace tavrelo::shell {

// One call from the page. WebKit's reply is given before the message handler
// returns, on the main thread, in the JavaScript context the message came
// in: that context is shared and WebKit replaces it when it has been idle, so
// a reply built later in a kept context would be read through another one
// (the web engine's memory was seen corrupted that way). An answer that comes
// after the handler has returned goes to the page with the events, by number.
struct CallSlot {
    std::uint64_t id = 0;
    std::uint64_t document = 0;  // the page the call came from
    std::mutex mutex;
    bool in_handler = true;
    std::optional<std::string> early;  // answered while the handler still ran
};

class PageChannel {
public:
    // Main thread, once: the view the batches go to. Until then they are dropped.
    void attach_view(WebKitWebView* view) { view_ = view; }
    // Main thread: a document starts loading; it has no listeners of its
    // own, and nothing queued for the one before reaches it.
    void new_document();
    // Any thread: the document calls come from now.
    std::uint64_t current_document();

    // Any thread: queues an event for the page when the page listens to it.
    void queue_event(std::string_view event, const boost::json::value& payload);
    // Answers a call from any thread: in the message's own reply while its
    // handler runs, else with the events.
    void answer_call(const std::shared_ptr<CallSlot>& slot, std::string text);
    // A page listener of `event` more (listen) or less.
    void listen(const std::string& event, bool listen);

private:
    static gboolean drain(gpointer self);
    void schedule_drain_locked();

    WebKitWebView* view_ = nullptr;
    std::mutex mutex_;
    // Events by name and later answers by call number ("" as name), payloads as JSON.
    struct PageItem {
        std::string event;
        std::uint64_t call = 0;
        std::string payload;
    };
    std::vector<PageItem> pending_;
    std::uint64_t document_ = 0;  // the page's current document, counted from its loads
    bool drain_scheduled_ = false;
    std::unordered_map<std::string, int> listened_;  // event name → listeners on the page
};

// The application's event sink: every event goes through the channel.
class PageEventSink : public EventSink {
public:
    void emit(std::string_view event, const boost::json::value& payload) override;
    void attach(PageChannel* channel) { channel_ = channel; }

private:
    PageChannel* channel_ = nullptr;
};

}  // namespace tavrelo::shell
