#pragma once
// Set-up that every new connection runs before its first use (the
// application's SQL functions). Hooks are process-wide: a connection opened
// by any pool after `add_connection_hook` runs them, in the order added.
// A hook that throws fails the open of that connection.

namespace tavrelo::helper::database {

class Connection;

using ConnectionHook = void (*)(Connection&);

// Adding the same hook again does nothing. Thread-safe.
void add_connection_hook(ConnectionHook hook);

}  // namespace tavrelo::helper::database
