#pragma once
// Whether an answer is what its row declares (CommandSpec::answer: "Library[]",
// "Profil | null", "boolean"), read against the records' descriptions the
// page's types are generated from (`--describe-records`): the same shape the
// page's type checker then holds the page to. The command tests hold every
// call through the dispatch to it, so a row declaring a record it does not
// send, or a record whose fields drift from what the body writes, fails there
// rather than on the page.

#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace tavrelo::commands {

// Null when `value` fits `declared`, else where it departs first
// ("[2].libraryId: number attendu, \"7\" reçu"). An empty declaration fits
// everything.
std::optional<std::string> answer_mismatch(std::string_view declared, const Json& value);

// The same for a whole answer: its value as it is, or its text written
// straight from rows (`Answer::raw`) read back. A failure answer fits.
std::optional<std::string> answer_mismatch(std::string_view declared, const Answer& answer);

}  // namespace tavrelo::commands
