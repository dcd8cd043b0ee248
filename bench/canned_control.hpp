#pragma once
// The bare exchange behind a Browse answer, for benchmarks that judge what
// our server adds to a small answer: the server's own routes, plus a control
// service "Canned" that answers, without any database work, a copy of the
// ContentDirectory answer kept by `keep_next()`. Posting to /control/Canned
// costs the same connection, request, router,
// blocking-pool hop and answer bytes as that Browse, on the same server
// loop, and nothing else.

#include <atomic>
#include <memory>
#include <mutex>

#include "core/dlna_server/document_routes.hpp"
#include "core/dlna_server/server.hpp"

namespace tavrelo::bench {

class CannedControl {
public:
    CannedControl() : state_(std::make_shared<State>()) {}

    // The server's own routes with the canned service beside them.
    core::dlna_server::DlnaDocumentRoutes routes() const {
        auto routes = core::dlna_server::dlna_document_routes();
        routes.control = [state = state_, inner = routes.control](
                             const core::dlna_server::DlnaHttpState& http, std::string_view service,
                             const helper::http_server::Request& request) {
            if (service == "Canned") {
                std::lock_guard lock(state->mutex);
                return state->last;
            }
            auto answer = inner(http, service, request);
            if (state->keep.exchange(false)) {
                std::lock_guard lock(state->mutex);
                state->last = answer;
            }
            return answer;
        };
        return routes;
    }

    // The next ContentDirectory answer becomes the canned one.
    void keep_next() const { state_->keep.store(true); }

    // The size of the answer the canned service now gives.
    std::size_t bytes() const {
        std::lock_guard lock(state_->mutex);
        return state_->last.body.size();
    }

private:
    struct State {
        std::atomic<bool> keep{false};
        std::mutex mutex;
        helper::http_server::Response last = helper::http_server::Response::plain(404, "");
    };
    std::shared_ptr<State> state_;
};

}  // namespace tavrelo::bench
