/*
 * Walks one snapshot of the waiting rows, turns each row's text into an action and hands it to the
 * executor of feedback.hpp. What the executor throws decides whether the walk goes on. A row is
 * removed only after its own send is settled, so an interruption between the two sends the action
 * twice rather than losing it.
 */
#include "core/media_server/outbox.hpp"

#include "core/media_server/feedback.hpp"
#include "helper/http/http_client.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::media_server {

namespace {
constexpr std::string_view kTarget = "tavrelo_lib::service::external_server::feedback_service";
}

std::size_t replay_server_outbox(const helper::http::HttpClient& http, const FeedbackCatalogue& catalogue,
                                 const ServerOutbox& outbox, const remote::RemoteClient& client) {
    const std::vector<entity::OutboxRow> rows = outbox.rows();
    std::size_t replayed = 0;
    for (const auto& row : rows) {
        if (const auto action = parse_outbox_action(row.action, row.value)) {
            try {
                perform_server_feedback_action(http, catalogue, client, row.song_id, *action);
                ++replayed;
            } catch (const std::exception& e) {
                // Told apart by the message text alone. Throwing here skips the removal below:
                // with rows 1 sent, 2 refused and 3 out of reach, 1 and 2 are gone, 3 and later
                // stay, and no count is returned.
                if (remote::is_server_unreachable_error(e.what())) throw remote::RemoteFailure(e.what());
                LOG_WARN(kTarget, "☁️  {} en attente refusé ({}) : {}", row.action, row.song_id, e.what());
            }
        }
        try {
            outbox.remove(row.id);
        } catch (const std::exception& e) {
            // The row stays, and the next replay sends it again.
            LOG_WARN(kTarget, "☁️  ligne d'attente {} non effacée : {}", row.id, e.what());
        }
    }
    if (replayed > 0)
        LOG_INFO(kTarget, "☁️  {} action(s) en attente renvoyée(s) au serveur {}", replayed, outbox.server_id);
    return replayed;
}

}  // namespace tavrelo::core::media_server
