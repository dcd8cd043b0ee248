// The event channel to the page: events and late answers are queued from
// any thread and sent in one batch per turn of the main loop, only for the
// events the page's current document listens to.

#include <boost/json.hpp>

#include "entity/record/json_writer.hpp"
#include "helper/memory/huge_pages.hpp"
#include "shell/page_batch.hpp"
#include "shell/shell_app.hpp"

namespace tavrelo::shell {

// Until a channel is attached, events are dropped.
void PageEventSink::emit(std::string_view event, const boost::json::value& payload) {
    if (channel_) channel_->queue_event(event, payload);
}

// One lock covers all three changes: a late answer for the old document is either queued before
// and cleared here, or sees the new number and is dropped.
void PageChannel::new_document() {
    std::lock_guard lock(mutex_);
    listened_.clear();
    pending_.clear();
    ++document_;
}

std::uint64_t PageChannel::current_document() {
    std::lock_guard lock(mutex_);
    return document_;
}

void PageChannel::queue_event(std::string_view event, const boost::json::value& payload) {
    // Serialized before locking, so a long payload doesn't hold up other threads.
    std::string payload_text = entity::record::to_json_text(payload);
    std::lock_guard lock(mutex_);
    auto it = listened_.find(std::string(event));
    if (it == listened_.end() || it->second <= 0) return;
    pending_.push_back(PageItem{std::string(event), 0, std::move(payload_text)});
    schedule_drain_locked();
}

void PageChannel::answer_call(const std::shared_ptr<CallSlot>& slot, std::string text) {
    {
        std::lock_guard lock(slot->mutex);
        // The message handler clears this flag and collects the early answer under the same mutex,
        // so an answer can't slip between the two routes.
        if (slot->in_handler) {
            slot->early = std::move(text);
            return;
        }
    }
    std::lock_guard lock(mutex_);
    // A page loaded since the call has no one waiting for it.
    if (slot->document != document_) return;
    pending_.push_back(PageItem{{}, slot->id, std::move(text)});
    schedule_drain_locked();
}

void PageChannel::listen(const std::string& event, bool listen) {
    std::lock_guard lock(mutex_);
    if (listen) {
        ++listened_[event];
        return;
    }
    auto it = listened_.find(event);
    // Listeners are counted: after two listens, the first removal leaves the event delivered and
    // the second erases it.
    if (it != listened_.end() && --it->second <= 0) listened_.erase(it);
}

// The caller holds mutex_. The flag lets a burst of items share one idle callback.
void PageChannel::schedule_drain_locked() {
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &PageChannel::drain, this, nullptr);
}

gboolean PageChannel::drain(gpointer self) {
    auto* channel = static_cast<PageChannel*>(self);
    std::vector<PageItem> batch;
    {
        std::lock_guard lock(channel->mutex_);
        // Swapping keeps the lock short. With the flag reset under it, an item queued from now on
        // schedules its own drain.
        batch.swap(channel->pending_);
        channel->drain_scheduled_ = false;
    }
    if (batch.empty() || channel->view_ == nullptr) return G_SOURCE_REMOVE;
    // Per item, 24 covers two brackets, two commas and either a call number of up to 20 digits or
    // the name's quotes; escapes in a name may still make the text grow.
    std::size_t size = 16;
    for (const PageItem& item : batch) size += item.event.size() + item.payload.size() + 24;
    std::string text;
    text.reserve(size);
    // Long answers fill it: fresh memory faults in 2 MiB at a time.
    helper::memory::advise_huge_pages(text.data(), text.capacity());
    text += '[';
    // An event "a" with payload 1, then call 7 answered {"ok":true}, give
    // [["a",1],[7,{"ok":true}]]: a string first marks an event, a number an answer.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) text += ',';
        text += '[';
        if (batch[i].event.empty())
            text += std::to_string(batch[i].call);
        else
            text += boost::json::serialize(boost::json::string(batch[i].event));
        text += ',';
        text += batch[i].payload;
        text += ']';
    }
    text += ']';
    webkit_web_view_call_async_javascript_function(channel->view_, kPageDispatchBody.data(),
                                                   static_cast<gssize>(kPageDispatchBody.size()),
                                                   page_dispatch_arguments(std::move(text)), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace tavrelo::shell
