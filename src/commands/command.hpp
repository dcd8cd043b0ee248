#pragma once
// What every command body sees: the call's name and arguments, the shared
// state (for the commands that receive it) and the application handle.
// A body answers a JSON value or throws `CommandError` with the French text
// the page shows.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "entity/record/record.hpp"
#include "app/app_state.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::commands {

using Json = boost::json::value;

class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `work` and answers its result; any failure becomes the one text the
// page shows: `prefix` followed by the error's own message.
template <class F>
decltype(auto) or_command_error(std::string_view prefix, F&& work) {
    try {
        return std::forward<F>(work)();
    } catch (const std::exception& e) {
        throw CommandError(std::string(prefix) + e.what());
    }
}

// An answer's JSON text: the call's own (written for it, and moved along
// to the reply) or shared with a list kept in memory (a kept library list,
// megabytes that no call copies on its way to the reply).
class RawText {
public:
    RawText(std::string text) noexcept : own_(std::move(text)) {}
    RawText(std::shared_ptr<const std::string> shared) noexcept : shared_(std::move(shared)) {}

    const std::string& text() const noexcept { return shared_ ? *shared_ : own_; }
    std::size_t size() const noexcept { return text().size(); }
    operator std::string_view() const noexcept { return text(); }
    // Whether the text is shared (the caller must copy it to change it).
    bool shared() const noexcept { return shared_ != nullptr; }
    // The text as the caller's own: moved out when it is, else copied.
    std::string take() && { return shared_ ? *shared_ : std::move(own_); }

private:
    std::string own_;
    std::shared_ptr<const std::string> shared_;
};

// The one answer of a call: a result, or an error text.
struct Answer {
    bool ok = true;
    Json value;         // when ok
    std::string error;  // when not ok
    // When ok, the result as JSON text written straight from its rows, in
    // place of `value` (a whole track list would be a large tree).
    std::optional<RawText> raw;

    // The result as compact JSON text: `raw` when set, else `value`.
    std::string value_text() const;
};

using Resolver = std::function<void(Answer)>;

// One call of the page. `bytes_payload` marks a raw byte body in place of
// the JSON object. `from_page` marks a call of the page's bridge, whose
// paths are fenced (commands/path_fence.hpp); the test driver's are not.
struct CommandCall {
    std::string name;
    Json args;
    bool bytes_payload = false;
    Resolver resolver;
    bool from_page = false;
};

// The arguments as the body reads them. Each reader fails with the command
// channel's texts: "invalid args `key` for command `name`: reason".
class CommandArgs {
public:
    CommandArgs(std::string_view command, const Json& args, bool bytes_payload)
        : command_(command), args_(args), bytes_(bytes_payload) {}

    // The raw value under `key`; nullptr when absent (or not an object).
    // Throws the bytes-payload error for a raw byte body.
    const Json* raw(std::string_view key) const;
    // Required: missing → "command <name> missing required key <key>".
    const Json& required(std::string_view key) const;

    // Decoders for the common argument types; a wrong type fails with the
    // decoder's message. Records use the record framework's readers.
    std::string string(std::string_view key) const;
    std::optional<std::string> opt_string(std::string_view key) const;
    std::int64_t int64(std::string_view key) const;
    std::optional<std::int64_t> opt_int64(std::string_view key) const;
    double real(std::string_view key) const;
    std::optional<double> opt_real(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;

    // A record (or std::vector / std::optional of records) of the record
    // framework; its refusal ("missing field `queueId`") becomes the
    // argument error. opt_record: missing or null gives no value.
    template <class T>
    T record(std::string_view key) const {
        const Json& value = required(key);
        try {
            return entity::record::from_json<T>(value);
        } catch (const entity::record::RecordError& e) {
            fail(key, e.what());
        }
    }
    template <class T>
    std::optional<T> opt_record(std::string_view key) const {
        const Json* value = raw(key);
        if (value == nullptr || value->is_null()) return std::nullopt;
        return record<T>(key);
    }

    // Builds the argument error for `key` with `reason`.
    [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

    std::string_view command() const noexcept { return command_; }

private:
    std::string_view command_;
    const Json& args_;
    bool bytes_;
};

struct CommandContext {
    const CommandArgs& args;
    const state::AppState* state;  // null for the commands without state
    AppHandle* app;                 // may be null in unit tests
    // Set by a body that answers JSON text of its own; its returned value
    // is then ignored.
    std::optional<RawText> raw_answer = std::nullopt;
};

using SyncBody = Json (*)(CommandContext&);
using AsyncBody = boost::asio::awaitable<Json> (*)(CommandContext&);

}  // namespace tavrelo::commands
