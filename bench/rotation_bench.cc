// What a rotation costs an append (not a test). Each round starts from a journal just under the
// default rotation size, with the full rotated files the default --keep allows beside it (so the
// keys of two full files are held and the rotation drops the oldest file), and takes appends one
// after another; each waits for its own sync, and the one that finds the journal full also waits
// for the rotation. Per round it prints the median append (one sync), the rotating append, its
// steps and the appends right after it; then the medians over the rounds. A pause after the
// first append stands in for the appends between seven eighths of the size and the rotation.
//   vesk_rotation_bench [DIR [ROUNDS]]   DIR: where the journal goes (default /tmp), on the disk
//                                        to measure; ROUNDS: default 5
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/protocol_lines.h"
#include "tui-core/json/json_writer.h"
#include "tui/server/journal.h"
#include "tui/server/journal_files.h"
#include "tui/server/journal_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using vesk_tui_server::Journal;
using vesk_tui_server::JournalStep;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

const char* step_name(JournalStep step) {
  switch (step) {
    case JournalStep::Written: return "written";
    case JournalStep::Synced: return "synced";
    case JournalStep::Shifted: return "shifted";
    case JournalStep::Linked: return "linked";
    case JournalStep::Replaced: return "replaced";
    case JournalStep::Rotated: return "rotated";
  }
  return "?";
}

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
  ::sync();
  return sequence;
}

struct Round {
  double median_ms = 0;
  double rotating_ms = 0;
  double after_max_ms = 0;  // the slowest of the 20 appends after the rotating one
  double max_ms = 0;        // the slowest of all but the rotating one
};

// One rotation: opens the journal at `path` (full up to 64 KiB short), appends until it has
// rotated and a while after; `next` is the sequence to fill from, updated.
bool round(const std::string& path, std::uint64_t& next, Round& result) {
  const std::uint64_t size = vesk_tui_server::DEFAULT_ROTATE_SIZE;
  next = fill(path, next, size - 64 * 1024);
  // Steps come from the journal's committing thread and, for some, from its housekeeping one.
  std::mutex steps_mutex;
  std::vector<std::pair<JournalStep, Clock::time_point>> steps;
  int rotations = 0;
  vesk_tui_server::JournalOptions options;
  options.at_step = [&](JournalStep step) {
    std::lock_guard lock(steps_mutex);
    steps.emplace_back(step, Clock::now());
    rotations += step == JournalStep::Replaced;
  };
  const auto opening = Clock::now();
  auto journal = Journal::open(path, options);
  if (!journal) {
    std::fprintf(stderr, "%s\n", journal.error().chain().c_str());
    return false;
  }
  const double open_ms = ms_between(opening, Clock::now());
  std::vector<double> latencies, after;
  result.rotating_ms = -1;
  for (int i = 0; i < 400 || after.size() < 20; ++i) {
    const std::string key = "bench_" + std::to_string(next++);
    vesk_tui_server::AppendRequest request{"request_" + key, key, vesk_test::sample_event()};
    std::unique_lock lock(steps_mutex);
    const int before = rotations;
    steps.clear();
    lock.unlock();
    const auto start = Clock::now();
    if (!(*journal)->append(request)) return false;
    const double ms = ms_between(start, Clock::now());
    lock.lock();
    if (rotations != before) {
      result.rotating_ms = ms;
      std::printf("  rotating append, ms from its start:");
      for (const auto& [step, at] : steps) std::printf(" %s %.2f", step_name(step), ms_between(start, at));
      std::printf(", acknowledged %.2f\n", ms);
    } else {
      latencies.push_back(ms);
      if (result.rotating_ms >= 0 && after.size() < 20) after.push_back(ms);
    }
    lock.unlock();
    // The journal is past seven eighths of the size from the start: the housekeeping that starts
    // there (removing the oldest file, making the next one ready) gets the time that 8 MiB of
    // appends would give it.
    if (i == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  journal->reset();
  result.median_ms = median(latencies);
  result.after_max_ms = *std::max_element(after.begin(), after.end());
  result.max_ms = *std::max_element(latencies.begin(), latencies.end());
  std::printf("  open %.0f ms; median append %.2f ms (one sync); rotating append %.2f ms = +%.2f sync times; "
              "slowest of the 20 after it %.2f ms, of all others %.2f ms\n",
              open_ms, result.median_ms, result.rotating_ms, (result.rotating_ms - result.median_ms) / result.median_ms,
              result.after_max_ms, result.max_ms);
  return result.rotating_ms >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string path = dir + "/rotation-bench-" + std::to_string(::getpid()) + ".jsonl";
  const std::uint64_t size = vesk_tui_server::DEFAULT_ROTATE_SIZE;
  std::uint64_t next = 1;
  for (unsigned n = vesk_tui_server::DEFAULT_KEEP; n >= 1; --n)
    next = fill(vesk_tui_server::rotated_journal_path(path, n), next, size);
  std::vector<double> extra, in_syncs, after;
  bool ok = true;
  for (int r = 1; r <= rounds && ok; ++r) {
    std::printf("round %d:\n", r);
    Round result;
    ok = round(path, next, result);
    extra.push_back(result.rotating_ms - result.median_ms);
    in_syncs.push_back((result.rotating_ms - result.median_ms) / result.median_ms);
    after.push_back(result.after_max_ms);
  }
  for (const std::string& file : vesk_tui_server::journal_files_oldest_first(path)) ::unlink(file.c_str());
  ::unlink((path + ".next").c_str());
  if (!ok) return 1;
  std::printf("over %d rounds: the rotating append costs a median %.2f ms more than one append = %.2f sync times "
              "(goal <= 1); slowest append after it: median %.2f ms\n",
              rounds, median(extra), median(in_syncs), median(after));
  return 0;
}
