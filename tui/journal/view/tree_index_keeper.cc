#include "tui/journal/view/tree_index_keeper.h"

#include "tui/journal/view/tree_index.h"

namespace vesk_tui_journal {

namespace {

// Brings the index of `path` up to date with every record durable now.
void keep_index(const std::string& path) {
  auto tail = JournalTail::open(path);
  if (!tail) return;
  AgentForest forest;
  JournalIds ids;
  auto add = [&](JournalLine&& line) {
    ids.add(line);
    forest.add(line);
  };
  auto again = [&] {
    forest = AgentForest();
    ids = JournalIds();
  };
  (void)gather_trees(*tail, forest, ids, [](const std::string&) {}, add, again, 1);
}

}  // namespace

void TreeIndexKeeper::start() { thread_ = std::thread([this] { run(); }); }

void TreeIndexKeeper::durable() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    behind_ = true;
  }
  wake_.notify_one();
}

void TreeIndexKeeper::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void TreeIndexKeeper::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return behind_ || stopping_; });
    if (stopping_) return;
    behind_ = false;
    lock.unlock();
    keep_index(path_);
    lock.lock();
    // At most once every `every_`: what arrives meanwhile waits for the next update.
    if (wake_.wait_for(lock, every_, [&] { return stopping_; })) return;
  }
}

}  // namespace vesk_tui_journal
