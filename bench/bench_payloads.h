#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/files.h"
#include "tui-core/json/json.h"

namespace vesk_bench {

// A fixture payload's bytes, loaded once; stops the benchmark run when it is missing or not JSON.
inline const std::string& fixture(const std::string& relative) {
  static std::vector<std::pair<std::string, std::string>> loaded;
  for (const auto& [name, text] : loaded) {
    if (name == relative) return text;
  }
  std::string text = vesk_test::read_file(std::string(VESK_FIXTURES_DIR) + "/agents/" + relative);
  if (!vesk_tui_core::read_json(text)) std::abort();
  loaded.emplace_back(relative, std::move(text));
  return loaded.back().second;
}

// Runs `body` on a document per iteration. The documents are made over copies of the text
// outside the timed region, so the reading is timed with the body, as a hook run does it; the
// documents and whatever `body` returns are destroyed outside it, in batches so that pausing the
// timer costs little.
template <typename Body>
void run_on_copies(benchmark::State& state, const std::string& text, benchmark::IterationCount batch, Body body) {
  std::vector<vesk_tui_core::JsonDocument> copies;
  std::vector<std::invoke_result_t<Body, vesk_tui_core::JsonDocument&>> results;
  while (state.KeepRunningBatch(batch)) {
    state.PauseTiming();
    copies.clear();
    for (benchmark::IterationCount i = 0; i < batch; ++i) copies.emplace_back(text);
    results.clear();
    results.reserve(static_cast<std::size_t>(batch));
    state.ResumeTiming();
    for (auto& copy : copies) {
      if (!copy.read()) std::abort();
      results.push_back(body(copy));
    }
    state.PauseTiming();
    copies.clear();
    results.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

}  // namespace vesk_bench
