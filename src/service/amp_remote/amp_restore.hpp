#pragma once
// The amplifier remote at start-up: the switch read, the remembered
// amplifier's session started, and its new address stored when it moves.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"

namespace tavrelo::service::amp_remote {

// Publishes the pool in core::amp_remote::AMP_DB_POOL, fills the relocation
// hook, sets AMP_REMOTE_ENABLED from `amp_remote` (exactly "true") and, when
// on, starts the session of the remembered amplifier.
boost::asio::awaitable<void> restore_amp_remote(state::AppState state);

// Starts a session for the amplifier stored in `amp_remote_device`; an
// empty, missing or unreadable text (or a failed read) starts none.
boost::asio::awaitable<void> restore_selected_amp(std::shared_ptr<helper::database::Pool> pool);

// Fills the session's relocation hook (once per process): a relocated
// amplifier is stored in `amp_remote_device` in the background, through
// the pool of AMP_DB_POOL; a failed store is dropped.
void install_amp_relocated_hook();

}  // namespace tavrelo::service::amp_remote
