#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "tui-core/agent_hooks/fixture_manifest.h"
#include "tui-core/json/json.h"

namespace vesk_bench {

struct Payload {
  std::string text;
  vesk_tui_core::Json value;
};

// A fixture payload, parsed once; stops the benchmark run when it is missing.
inline const Payload& fixture(const std::string& relative) {
  static std::vector<std::pair<std::string, Payload>> loaded;
  for (const auto& [name, payload] : loaded) {
    if (name == relative) return payload;
  }
  Payload payload;
  payload.text = vesk_tui_core::agent_hooks::testing::read_file_bytes(std::string(VESK_FIXTURES_DIR) + "/agents/" + relative);
  auto value = vesk_tui_core::parse_json(payload.text);
  if (!value) std::abort();
  payload.value = std::move(*value);
  loaded.emplace_back(relative, std::move(payload));
  return loaded.back().second;
}

// Runs `body` on fresh copies of the payload. The copies, and whatever `body` returns, are made
// and destroyed outside the timed region, in batches so that pausing the timer costs little.
template <typename Body>
void run_on_copies(benchmark::State& state, const Payload& payload, benchmark::IterationCount batch, Body body) {
  std::vector<vesk_tui_core::Json> copies;
  std::vector<std::invoke_result_t<Body, vesk_tui_core::Json&>> results;
  while (state.KeepRunningBatch(batch)) {
    state.PauseTiming();
    copies.assign(static_cast<std::size_t>(batch), payload.value);
    results.clear();
    results.reserve(static_cast<std::size_t>(batch));
    state.ResumeTiming();
    for (auto& copy : copies) results.push_back(body(copy));
    state.PauseTiming();
    copies.clear();
    results.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.text.size()));
}

}  // namespace vesk_bench
