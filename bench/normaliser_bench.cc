/*
 * Times the agent-hook normaliser on a small and a large fixture payload, each with and without
 * turning the record into compact text. The four benchmark functions only choose the fixture,
 * agent, event and batch size. The shared template passes the work to run_on_copies, so each
 * figure includes reading the JSON.
 */
#include <benchmark/benchmark.h>

#include <optional>
#include <utility>
#include <string>

#include "bench/bench_payloads.h"
#include "tui-core/agent_hooks/ingress.h"
#include "tui-core/json/json_writer.h"

namespace {

using vesk_tui_core::agent_hooks::agent_hook_journal_ingress;
using vesk_tui_core::workspace_registry::journal_extensions::to_json;

constexpr std::string_view TERMINAL = "term_0123456789abcdef0123456789abcdef";

// Reading and the normaliser, and then with the record turned into its compact text as the run
// flow does it.
template <bool with_text>
void normalise(benchmark::State& state, const char* file, const char* agent, const char* event,
               benchmark::IterationCount batch) {
  vesk_bench::run_on_copies(state, vesk_bench::fixture(file), batch, [&](vesk_tui_core::JsonDocument& payload) {
    auto record = agent_hook_journal_ingress(agent, event, TERMINAL, std::move(payload));
    if (!record) std::abort();
    // The discarded branch takes no part in deducing the lambda's return type, so each
    // instantiation returns one type, the text or the record. Returning it leaves its destruction
    // to run_on_copies, outside the timed region.
    if constexpr (with_text) {
      return vesk_tui_core::to_compact(to_json(std::move(*record)).root());
    } else {
      return std::move(*record);
    }
  });
}

void BM_Normaliser_Small(benchmark::State& state) {
  normalise<false>(state, "claude-code/Stop.json", "claude-code", "Stop", 256);
}
void BM_Normaliser_1MiB(benchmark::State& state) {
  // A batch of 1 keeps one large document alive at a time; 256 would hold that many at once.
  normalise<false>(state, "cursor/beforeReadFile.large-1mb.json", "cursor", "beforeReadFile", 1);
}
void BM_NormaliserToText_Small(benchmark::State& state) {
  normalise<true>(state, "claude-code/Stop.json", "claude-code", "Stop", 256);
}
void BM_NormaliserToText_1MiB(benchmark::State& state) {
  normalise<true>(state, "cursor/beforeReadFile.large-1mb.json", "cursor", "beforeReadFile", 1);
}

BENCHMARK(BM_Normaliser_Small);
BENCHMARK(BM_Normaliser_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormaliserToText_Small);
BENCHMARK(BM_NormaliserToText_1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
