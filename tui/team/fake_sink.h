#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tui/team/sink.h"

namespace vesk_team::testing {

// A scripted Sink. Each open() and receive() ends as the next step of its script says, and
// accepts once the script runs out; a row whose sequence is in `refuse` is refused alone, and a
// line holding a text of `unfit` makes no row. What it holds goes to a Log the test keeps, since
// the replicator's thread owns the sink and may outlive the replicator.
class FakeSink final : public Sink {
 public:
  enum class Outcome { Accept, Fail, Lose };  // Lose: fails as a connection lost under a statement
  struct Step {
    Outcome outcome = Outcome::Accept;
    std::string reason;
  };

  struct Log {
    mutable std::mutex mutex;
    std::vector<std::vector<std::uint64_t>> batches;  // held, each by its rows' sequences
    std::vector<std::string> values;                  // of the rows held, in order
    std::vector<std::chrono::steady_clock::time_point> opens;
    int receives = 0;
    bool destroyed = false;

    std::vector<std::uint64_t> held() const {
      std::lock_guard lock(mutex);
      std::vector<std::uint64_t> all;
      for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
      return all;
    }
  };

  explicit FakeSink(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  ~FakeSink() override {
    std::lock_guard lock(log_->mutex);
    log_->destroyed = true;
  }

  std::deque<Step> opens;
  std::deque<Step> receives;
  std::set<std::uint64_t> refuse;
  std::vector<std::string> unfit;

  const std::string& where() const override { return where_; }
  std::string cursor_path(const std::string& journal_path) const override { return journal_path + ".fake"; }

  vesk_tui_core::Status add_row(std::string_view origin, std::string_view line, SinkValues& values) override {
    for (const std::string& text : unfit)
      if (line.find(text) != std::string_view::npos) return vesk_tui_core::fail("unfit");
    values.push_back(std::string(origin) + "|" + std::string(line));
    return {};
  }

  vesk_tui_core::Status open() override {
    {
      std::lock_guard lock(log_->mutex);
      log_->opens.push_back(std::chrono::steady_clock::now());
    }
    return take(opens);
  }

  vesk_tui_core::Status send(const SinkBatch& batch) override {
    sent_ = &batch;
    return {};
  }

  vesk_tui_core::Status receive(const SinkBatch& batch, const RefusedRow& refused) override {
    {
      std::lock_guard lock(log_->mutex);
      ++log_->receives;
    }
    if (sent_ != &batch) return vesk_tui_core::fail("received a batch that was not sent");
    if (auto taken = take(receives); !taken) return taken;
    std::vector<std::uint64_t> held;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < batch.sequences.size(); ++i) {
      if (refuse.count(batch.sequences[i]) != 0) {
        refused(batch.sequences[i], "refused " + std::to_string(batch.sequences[i]));
        continue;
      }
      held.push_back(batch.sequences[i]);
      values.push_back(batch.values[i].value_or("NULL"));
    }
    std::lock_guard lock(log_->mutex);
    log_->batches.push_back(std::move(held));
    log_->values.insert(log_->values.end(), values.begin(), values.end());
    return {};
  }

  bool lost() const override { return lost_; }
  void close() override {
    lost_ = false;
    sent_ = nullptr;
  }

 private:
  vesk_tui_core::Status take(std::deque<Step>& script) {
    if (script.empty()) return {};
    const Step step = script.front();
    script.pop_front();
    lost_ = step.outcome == Outcome::Lose;
    if (step.outcome == Outcome::Accept) return {};
    return vesk_tui_core::fail(step.reason);
  }

  std::shared_ptr<Log> log_;
  const std::string where_ = "fake";
  const SinkBatch* sent_ = nullptr;
  bool lost_ = false;
};

}  // namespace vesk_team::testing
