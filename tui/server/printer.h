#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vesk_tui_server {

// Lines queued for an output stream that is not a regular file, at most this many bytes.
inline constexpr std::size_t PRINT_QUEUE_BYTES = 1048576;

// Writes whole lines to one output stream without ever making the caller wait on the stream.
// A regular file takes writes at disk speed, so lines go straight to it. Anything else (a pipe, a
// terminal) can stop taking bytes for good: a paused pager, Ctrl-S, a reader that went away. Its
// lines go through a bounded queue that a thread of the printer's own drains; a line that finds
// the queue full is dropped and counted. Safe for concurrent use.
class LinePrinter {
 public:
  // Prints to `fd`, which the caller keeps open for the printer's life (or until stop()).
  // `max_queued_bytes` bounds the queue.
  LinePrinter(int fd, std::size_t max_queued_bytes = PRINT_QUEUE_BYTES);
  ~LinePrinter();  // stop() with no grace, unless stopped already
  LinePrinter(const LinePrinter&) = delete;
  LinePrinter& operator=(const LinePrinter&) = delete;

  // Writes or queues `line` (line feed included). False when it was dropped: the queue is full,
  // the stream failed, or the printer is stopped.
  bool print(std::string line);

  // Lines dropped since the last call, so that each drop is reported once.
  std::uint64_t take_dropped();

  // Writes what is queued for at most `grace`, drops the rest and ends the queue's thread. A
  // thread still inside a write when the grace runs out is left to end with the process.
  void stop(std::chrono::milliseconds grace);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vesk_tui_server
