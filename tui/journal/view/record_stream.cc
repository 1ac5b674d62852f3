#include "tui/journal/view/record_stream.h"

#include <utility>

#include "tui/journal/view/team_source.h"
#include "tui/journal/view/tree_index.h"
#include "tui/journal/view/wait_follower.h"

namespace vesk_tui_journal {

using vesk_tui_core::Status;

namespace {

class JournalStream final : public RecordStream {
 public:
  explicit JournalStream(JournalView view) : view_(std::move(view)) {}

  const RecordFilter& filter() const override { return view_.filter; }
  const std::string& name() const override { return view_.tail.path(); }
  MachineNames machine_names(bool) const override { return MachineNames::Never; }

  Status read_matching(std::optional<std::size_t> limit, const RecordSink& on_record) override {
    if (auto at_end = start_view_at_end(view_, limit); !at_end) return at_end;
    return read_records(view_.tail, print_note, on_record);
  }
  vesk_tui_core::Result<bool> read_matching_ahead(std::optional<std::size_t> limit,
                                                  const RecordSink& on_record) override {
    auto tail = JournalTail::open(view_.tail.path(), view_.files_since_ms, view_.files_until_ms);
    if (!tail) return vesk_tui_core::fail(tail.error());
    JournalView ahead{view_.filter, std::move(*tail)};
    if (auto at_end = start_view_at_end(ahead, limit); !at_end) return vesk_tui_core::fail(at_end.error());
    if (auto read = read_records(ahead.tail, [](const std::string&) {}, on_record); !read)
      return vesk_tui_core::fail(read.error());
    return true;
  }
  Status read_trees(const RecordSink& on_record, const std::function<void()>& on_start_over,
                    const GatheredTrees* gathered) override {
    if (gathered != nullptr)
      return gather_trees(view_.tail, gathered->forest, gathered->ids, print_note, on_record, on_start_over);
    return read_records(view_.tail, print_note, on_record, on_start_over);
  }
  CommandError follow(Environment& env, const RecordSink& on_record, const std::function<void()>& on_start_over,
                      const std::function<void()>& after_read) override {
    return follow_journal(view_.tail, env, print_note, on_record, on_start_over, after_read);
  }
  CommandResult<std::unique_ptr<WaitFollower>> follow_waits(const NoteSink& note, std::int64_t now_ms) override {
    return follow_journal_waits(std::move(view_), note, now_ms);
  }

 private:
  JournalView view_;
};

class TeamStream final : public RecordStream {
 public:
  explicit TeamStream(TeamView view) : view_(std::move(view)) {}

  const RecordFilter& filter() const override { return view_.filter; }
  const std::string& name() const override { return view_.source.name(); }
  MachineNames machine_names(bool following) const override {
    return following ? MachineNames::Always : MachineNames::WhenSeveral;
  }

  Status read_matching(std::optional<std::size_t> limit, const RecordSink& on_record) override {
    whole_trees_ = false;
    return view_.source.read_matching(view_.filter, limit, on_record);
  }
  vesk_tui_core::Result<bool> read_matching_ahead(std::optional<std::size_t>, const RecordSink&) override {
    return false;
  }
  Status read_trees(const RecordSink& on_record, const std::function<void()>&, const GatheredTrees*) override {
    whole_trees_ = true;
    return view_.source.read_trees(view_.filter, on_record);
  }
  CommandError follow(Environment& env, const RecordSink& on_record, const std::function<void()>&,
                      const std::function<void()>& after_read) override {
    return follow_team(view_.source, view_.filter, whole_trees_, env, print_note, on_record, after_read);
  }
  CommandResult<std::unique_ptr<WaitFollower>> follow_waits(const NoteSink& note, std::int64_t now_ms) override {
    return follow_team_waits(std::move(view_), note, now_ms);
  }

 private:
  TeamView view_;
  // How the first read chose records, and so how following goes on.
  bool whole_trees_ = false;
};

}  // namespace

CommandResult<std::unique_ptr<RecordStream>> open_record_stream(const ParsedOptions& options, std::string_view command,
                                                                const Environment& env, EarlierRecords earlier) {
  if (options.has("--from")) {
    auto team = open_team_view(options, command, env);
    if (!team) return tl::unexpected(team.error());
    return std::make_unique<TeamStream>(std::move(*team));
  }
  auto journal = open_journal_view(options, command, env, earlier);
  if (!journal) return tl::unexpected(journal.error());
  return std::make_unique<JournalStream>(std::move(*journal));
}

}  // namespace vesk_tui_journal
