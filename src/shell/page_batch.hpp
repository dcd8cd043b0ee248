#pragma once
// What goes to the page when events and later answers are handed over: one
// fixed function, called with the batch's JSON text as its argument. A script
// made of the batch itself would be a new source on every hand-over, and the
// web process keeps what it compiled: a long scroll through the track table
// grew it by hundreds of megabytes.

#include <glib.h>

#include <string>
#include <string_view>

namespace tavrelo::shell {

// The function's body; `batch` is its argument.
inline constexpr std::string_view kPageDispatchBody =
    "window.__TAVRELO_DISPATCH__ && window.__TAVRELO_DISPATCH__(JSON.parse(batch));";

// The arguments of that function: {"batch": text}, a floating reference that
// takes the text over without copying it (an answer can be tens of
// megabytes). Bytes that are not UTF-8 (names read from disk may hold them)
// become replacement characters, since a GVariant string must be valid UTF-8.
GVariant* page_dispatch_arguments(std::string batch_json);

}  // namespace tavrelo::shell
