// The name match of the dispatch against the reference it must not be slower
// than: one lookup in a std::unordered_map keyed by the same names. Both run
// over the same mix of calls: every command name, plus names that miss
// (a changed letter, a trailing blank, a cut name, lengths outside 4..32).

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/handler.hpp"

namespace {

using tavrelo::commands::CommandSpec;

const std::vector<std::string>& call_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const CommandSpec& spec : tavrelo::commands::command_table()) {
            std::string name(spec.name);
            out.push_back(name);
            if (out.size() % 4 == 0) {
                std::string changed = name;
                changed.back() = static_cast<char>(changed.back() ^ 0x20);
                out.push_back(changed);
                out.push_back(name + " ");
                out.push_back(name.substr(0, name.size() - 1));
            }
        }
        out.push_back("");
        out.push_back("abc");
        out.push_back(std::string(40, 'a'));
        return out;
    }();
    return names;
}

void BM_find_command(benchmark::State& state) {
    const auto& names = call_names();
    for (auto _ : state)
        for (const auto& name : names) benchmark::DoNotOptimize(tavrelo::commands::find_command(name));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

void BM_unordered_map_reference(benchmark::State& state) {
    std::unordered_map<std::string_view, const CommandSpec*> map;
    for (const CommandSpec& spec : tavrelo::commands::command_table()) map.emplace(spec.name, &spec);
    const auto& names = call_names();
    for (auto _ : state)
        for (const auto& name : names) {
            auto it = map.find(name);
            benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

BENCHMARK(BM_find_command);
BENCHMARK(BM_unordered_map_reference);

}  // namespace

BENCHMARK_MAIN();
