/*
 * Times redaction followed by field extraction on a small and a large fixture payload, together
 * with the JSON read that run_on_copies does in the timed region.
 */
#include <benchmark/benchmark.h>

#include "bench/bench_payloads.h"
#include "tui-core/agent_hooks/extract.h"
#include "tui-core/agent_hooks/redact.h"

namespace {

void redact_and_extract(benchmark::State& state, const char* file, benchmark::IterationCount batch) {
  vesk_bench::run_on_copies(state, vesk_bench::fixture(file), batch, [](vesk_tui_core::JsonDocument& payload) {
    // Comes before extraction, which takes the same root and so works on the payload after
    // redaction.
    vesk_tui_core::agent_hooks::redact_agent_fields(payload.root());
    return vesk_tui_core::agent_hooks::extract_agent_hook_fields(payload.root(), payload.arena());
  });
}

void BM_RedactExtract_Small(benchmark::State& state) { redact_and_extract(state, "claude-code/Stop.json", 256); }
void BM_RedactExtract_1MiB(benchmark::State& state) {
  redact_and_extract(state, "cursor/beforeReadFile.large-1mb.json", 1);
}

BENCHMARK(BM_RedactExtract_Small);
BENCHMARK(BM_RedactExtract_1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
