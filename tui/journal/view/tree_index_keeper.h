#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vesk_tui_journal {

// How often at most the server writes the index of trees anew while records arrive.
inline constexpr std::chrono::milliseconds INDEX_KEEP_INTERVAL{10'000};

// The server's keeping of its journal's index of trees (tree_index.h), on a thread of its own so
// that no append waits for it: told of each durable group, it reads what follows the index (or
// the whole journal, when there is none to trust) and writes the index anew, at most once every
// `every`. A failure to read or write leaves the index to the views.
class TreeIndexKeeper {
 public:
  explicit TreeIndexKeeper(std::string journal_path, std::chrono::milliseconds every = INDEX_KEEP_INTERVAL)
      : path_(std::move(journal_path)), every_(every) {}
  ~TreeIndexKeeper() { stop(); }
  TreeIndexKeeper(const TreeIndexKeeper&) = delete;
  TreeIndexKeeper& operator=(const TreeIndexKeeper&) = delete;

  // Starts the thread; the index is brought up to date at once.
  void start();
  // Records became durable: called by the journal's committing thread under its lock, so it only
  // marks the index behind and wakes the thread.
  void durable();
  // Ends the thread once the update under way, if any, is written.
  void stop();

 private:
  void run();

  const std::string path_;
  const std::chrono::milliseconds every_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool behind_ = true;     // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // started and joined by the thread that owns the keeper
};

}  // namespace vesk_tui_journal
