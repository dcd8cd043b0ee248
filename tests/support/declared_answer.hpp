#pragma once
// A call's answer as the command tests compare it ("ok:<compact JSON>" or the
// error text), held to the answer its row declares: a row that declares a
// record and sends another shape fails the test that called it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commands/answer_check.hpp"
#include "commands/handler.hpp"

namespace tavrelo::test {

inline std::string declared_answer_text(std::string_view name, const commands::Answer& a) {
    if (!a.ok) return a.error;
    if (const commands::CommandSpec* spec = commands::find_command(name); spec != nullptr) {
        if (auto why = commands::answer_mismatch(spec->answer, a))
            ADD_FAILURE() << name << " answers other than its declared " << spec->answer << ": " << *why;
    }
    return "ok:" + a.value_text();
}

}  // namespace tavrelo::test
