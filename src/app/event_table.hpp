#pragma once
// Every event the back end sends the page, with the type of its payload in
// the page's terms. The page's `listen` is typed from this table
// (`tavrelo_invoke --list-events`, web/tools/command_types.mjs), so a
// listener of an event that is not sent, or that reads another payload,
// fails the page's type check; cmake/check_event_table.py fails on an event
// the code sends that is missing here, or a row nothing sends.
//
// A payload is a record of the record framework by its name (described by
// `--describe-records`), "number", "string", "boolean" or "null", or
// "unknown" for an object not yet given a record, which the page's listener
// types itself.

#include <span>
#include <string_view>

namespace tavrelo {

struct EventRow {
    std::string_view name;
    std::string_view payload;
};

std::span<const EventRow> event_table() noexcept;

}  // namespace tavrelo
