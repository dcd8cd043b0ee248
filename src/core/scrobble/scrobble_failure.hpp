#pragma once
// Why a batch of listens or a now-playing notice was not delivered: both
// scrobbling clients answer it, the queue pass and the announcement act on
// it.

#include <string>
#include <string_view>

namespace tavrelo::core::scrobble {

struct ScrobbleFailure {
    enum class Kind {
        Retry,     // keep the listens and try at a later pass
        Rejected,  // refused for good: the listens are dropped
    };
    Kind kind = Kind::Retry;
    std::string text;

    static ScrobbleFailure retry(std::string text) { return {Kind::Retry, std::move(text)}; }
    static ScrobbleFailure rejected(std::string text) { return {Kind::Rejected, std::move(text)}; }
};

// The form the log shows: the kind, then the text quoted with its quotes,
// backslashes and control characters escaped: Retry("pas de clé d'API").
std::string debug_text(const ScrobbleFailure& failure);

}  // namespace tavrelo::core::scrobble
