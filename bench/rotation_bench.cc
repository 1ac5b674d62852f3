// What a rotation costs an append (not a test): a journal just under the default rotation size,
// with a full rotated file beside it (so the keys of two full files are held), takes appends one
// after another; each waits for its own sync, and the one that finds the journal full also waits
// for the rotation. Prints the median append (one sync), the rotating append and the difference.
//   vesk_rotation_bench [DIR]   DIR: where the journal goes (default /tmp), on the disk to measure
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/protocol_lines.h"
#include "tui-core/json/json_writer.h"
#include "tui/server/journal.h"
#include "tui/server/journal_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using vesk_tui_server::Journal;

// Writes records `first`.. to `path` until it holds `bytes`; returns the next sequence.
std::uint64_t fill(const std::string& path, std::uint64_t first, std::uint64_t bytes) {
  const std::string event = vesk_tui_core::to_compact(vesk_test::sample_event().root());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::uint64_t written = 0, sequence = first;
  for (; written < bytes; ++sequence) {
    const std::string key = "fill_" + std::to_string(sequence);
    const std::string line =
        vesk_tui_server::record_line(event, key, "request_" + key, sequence, "2026-01-01T00:00:00.000Z");
    out << line;
    written += line.size();
  }
  out.close();
  // On disk before the timing starts, so that no sync below flushes these bytes too.
  if (FILE* synced = std::fopen(path.c_str(), "r")) {
    ::fsync(::fileno(synced));
    std::fclose(synced);
  }
  return sequence;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string path = dir + "/rotation-bench-" + std::to_string(::getpid()) + ".jsonl";
  const std::uint64_t size = vesk_tui_server::DEFAULT_ROTATE_SIZE;
  const std::uint64_t next = fill(path + ".1", 1, size);
  const std::uint64_t first_new = fill(path, next, size - 64 * 1024);
  vesk_tui_server::JournalOptions options;
  int rotations = 0;
  // When each step of the rotation was reached, from the start of the append that rotated.
  std::vector<Clock::time_point> steps;
  options.at_step = [&](vesk_tui_server::JournalStep step) {
    using vesk_tui_server::JournalStep;
    if (step == JournalStep::Shifted || step == JournalStep::Linked || step == JournalStep::Replaced ||
        step == JournalStep::Rotated || (!steps.empty() && steps.size() < 6))
      steps.push_back(Clock::now());
    rotations += step == JournalStep::Rotated;
  };
  const auto opening = Clock::now();
  auto journal = Journal::open(path, options);
  if (!journal) {
    std::fprintf(stderr, "%s\n", journal.error().chain().c_str());
    return 1;
  }
  const double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - opening).count();
  std::vector<double> latencies;
  double rotating_ms = -1;
  for (std::uint64_t i = 0; i < 400; ++i) {
    const std::string key = "bench_" + std::to_string(first_new + i);
    vesk_tui_server::AppendRequest request{"request_" + key, key, vesk_test::sample_event()};
    const int before = rotations;
    const auto start = Clock::now();
    if (rotations == 0) steps.clear();
    if (!(*journal)->append(request)) return 1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (rotations != before) {
      rotating_ms = ms;
      std::printf("rotating append, ms from its start: shifted %.2f, linked %.2f, replaced %.2f, directory synced %.2f, "
                  "group written %.2f, synced %.2f\n",
                  std::chrono::duration<double, std::milli>(steps[0] - start).count(),
                  std::chrono::duration<double, std::milli>(steps[1] - start).count(),
                  std::chrono::duration<double, std::milli>(steps[2] - start).count(),
                  std::chrono::duration<double, std::milli>(steps[3] - start).count(),
                  std::chrono::duration<double, std::milli>(steps[4] - start).count(),
                  std::chrono::duration<double, std::milli>(steps[5] - start).count());
    } else {
      latencies.push_back(ms);
    }
  }
  journal->reset();
  for (const char* suffix : {"", ".1", ".2"}) ::unlink((path + suffix).c_str());
  std::sort(latencies.begin(), latencies.end());
  const double median = latencies[latencies.size() / 2];
  std::printf("open (two 64 MiB files' keys): %.0f ms; appends: %zu, median %.2f ms (one sync), p99 %.2f ms, max %.2f ms\n",
              open_ms, latencies.size() + 1, median, latencies[latencies.size() * 99 / 100], latencies.back());
  std::printf("the append that rotated: %.2f ms, %.2f ms over the median = %.2f sync times (goal <= 1)\n", rotating_ms,
              rotating_ms - median, (rotating_ms - median) / median);
  return rotating_ms < 0 ? 1 : 0;
}
