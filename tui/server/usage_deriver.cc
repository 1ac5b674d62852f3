#include "tui/server/usage_deriver.h"

#include <dirent.h>

#include <cerrno>

#include <algorithm>
#include <vector>

#include "tui-core/digest.h"
#include "tui-core/json/json.h"
#include "tui/server/journal_reader.h"
#include "tui/server/journal_record.h"
#include "tui/usage/transcript_file.h"
#include "tui/usage/transcript_readers.h"
#include "tui/usage/usage_record.h"

namespace vesk_tui_server {
namespace {

using vesk_tui_core::Json;
using vesk_usage::TranscriptFormat;

// The kinds after which a transcript holds the calls of a turn.
constexpr std::string_view DERIVE_AFTER[] = {"agent.turn.completed", "agent.session.ended"};

// Each agent whose transcript the hook's records name: its sources, the reader, the record's source.
struct TranscriptAgent {
  std::string_view source;
  TranscriptFormat format;
  std::string_view name;
};
constexpr TranscriptAgent TRANSCRIPT_AGENTS[] = {
    {"claude", TranscriptFormat::ClaudeCode, "claude-code-transcript"},
    {"claude-code", TranscriptFormat::ClaudeCode, "claude-code-transcript"},
    {"codex", TranscriptFormat::Codex, "codex-session"},
    {"gemini", TranscriptFormat::Gemini, "gemini-chat"},
};

const TranscriptAgent* transcript_agent(std::string_view source) {
  for (const TranscriptAgent& a : TRANSCRIPT_AGENTS)
    if (a.source == source) return &a;
  return nullptr;
}

// One usage record holds at most this many calls, so that a long session's first record stays far
// below the longest line a journal takes.
constexpr std::size_t CALLS_PER_RECORD = 2000;

std::string session_key(std::string_view tree, std::string_view session) {
  std::string key(tree);
  key += '\0';
  key += session;
  return key;
}

// Claude Code keeps each sub-agent's calls beside the main transcript: FILE.jsonl's sub-agents
// are in FILE/subagents/agent-ID.jsonl.
std::vector<std::string> claude_sub_agent_files(const std::string& transcript) {
  std::vector<std::string> files;
  if (transcript.size() <= 6 || !transcript.ends_with(".jsonl")) return files;
  const std::string folder = transcript.substr(0, transcript.size() - 6) + "/subagents";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return files;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with("agent-") && name.ends_with(".jsonl")) files.push_back(folder + "/" + std::string(name));
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

std::string text_at(const Json& event, std::initializer_list<std::string_view> path) {
  return std::string(vesk_tui_core::json_string_at(event, path).value_or(""));
}

}  // namespace

UsageDeriver::UsageDeriver(std::string journal_path, unsigned uid) : journal_path_(std::move(journal_path)), uid_(uid) {}

UsageDeriver::~UsageDeriver() { stop(); }

void UsageDeriver::start(Journal& journal, std::uint64_t journal_last, Note note) {
  journal_ = &journal;
  note_ = std::move(note);
  {
    std::lock_guard lock(mutex_);
    durable_ = std::max(durable_, journal_last);
  }
  thread_ = std::thread([this, journal_last] { run(journal_last); });
}

void UsageDeriver::durable(std::uint64_t sequence) {
  {
    std::lock_guard lock(mutex_);
    if (sequence <= durable_) return;
    durable_ = sequence;
  }
  wake_.notify_one();
}

void UsageDeriver::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t UsageDeriver::derived() const {
  std::lock_guard lock(mutex_);
  return derived_;
}

void UsageDeriver::run(std::uint64_t journal_last) {
  std::optional<JournalReader> reader;
  std::uint64_t read_up_to = 0;
  for (;;) {
    std::uint64_t up_to = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || durable_ > read_up_to || !reader; });
      if (stopping_) return;
      up_to = durable_;
    }
    if (!reader) {
      auto opened = JournalReader::open(journal_path_);
      if (!opened) {
        note_("usage: " + opened.error().chain());
        return;
      }
      reader.emplace(std::move(*opened));
    }
    std::map<std::string, Session> due;
    auto read = reader->read_new([&](std::string_view line, std::uint64_t) {
      auto record = read_record(line);
      if (!record) return;
      // A record beyond the durable one may yet be cut off; it is read once it is durable.
      if (record->sequence > up_to) return reader->put_back();
      take(line, journal_last, due);
    });
    if (!read) {
      note_("usage: " + read.error().chain());
      return;
    }
    read_up_to = up_to;
    for (const auto& [key, session] : due) derive(session);
    std::lock_guard lock(mutex_);
    derived_ += due.size();
  }
}

void UsageDeriver::take(std::string_view line, std::uint64_t journal_last, std::map<std::string, Session>& due) {
  // Most lines are neither; a look at the text spares parsing them.
  const bool usage = line.find(vesk_usage::USAGE_RECORD_KIND) != std::string_view::npos;
  if (!usage && line.find("transcript_path") == std::string_view::npos) return;
  auto record = read_record(line);
  if (!record) return;
  const Json& event = record->event();
  const std::string kind = text_at(event, {"kind"});
  const std::string tree = text_at(event, {"payload", "normalized", "agent_tree_id"});
  const std::string session = text_at(event, {"payload", "normalized", "agent_session_id"});
  if (kind == vesk_usage::USAGE_RECORD_KIND) {
    auto calls = vesk_usage::read_usage_calls(event);
    if (!calls) return;
    auto& ids = recorded_[session_key(tree, session)];
    for (const auto& call : *calls) ids.insert(call.id);
    return;
  }
  if (record->sequence <= journal_last) return;  // read for the calls recorded, not derived again
  if (std::find(std::begin(DERIVE_AFTER), std::end(DERIVE_AFTER), kind) == std::end(DERIVE_AFTER)) return;
  Session s{text_at(event, {"payload", "adapter", "id"}), tree, text_at(event, {"payload", "normalized", "agent_node_id"}),
            session, text_at(event, {"payload", "normalized", "transcript_path"})};
  if (s.transcript.empty() || s.tree.empty() || transcript_agent(s.agent) == nullptr) return;
  due.insert_or_assign(session_key(tree, session), std::move(s));
}

void UsageDeriver::derive(const Session& s) {
  const TranscriptAgent* agent = transcript_agent(s.agent);
  std::vector<std::string> files = {s.transcript};
  if (agent->format == TranscriptFormat::ClaudeCode) {
    auto subs = claude_sub_agent_files(s.transcript);
    files.insert(files.end(), subs.begin(), subs.end());
  }
  auto& recorded = recorded_[session_key(s.tree, s.session)];
  std::vector<vesk_usage::ModelCall> fresh;
  for (const std::string& file : files) {
    auto bytes = vesk_usage::read_transcript_file(file, uid_);
    if (!bytes) {
      // A transcript the agent has not written (or removed) is no news; anything else is.
      if (bytes.error().os_error() != ENOENT) note_("usage: skipped " + bytes.error().chain());
      continue;
    }
    auto calls = vesk_usage::read_transcript(agent->format, *bytes);
    if (!calls) {
      note_("usage: skipped " + file + ": " + calls.error().chain());
      continue;
    }
    for (auto& call : *calls)
      if (recorded.insert(call.id).second) fresh.push_back(std::move(call));
  }
  const vesk_usage::UsageSubject subject{s.agent, s.tree, s.node, s.session, std::string(agent->name)};
  for (std::size_t first = 0; first < fresh.size(); first += CALLS_PER_RECORD) {
    const std::size_t count = std::min(CALLS_PER_RECORD, fresh.size() - first);
    const std::string text =
        vesk_usage::usage_event_text(subject, std::span(fresh).subspan(first, count));
    auto event = vesk_tui_core::read_json(text, MAX_REQUEST_DEPTH);
    if (!event) continue;
    AppendRequest request;
    // The same calls under the same key: a retry is a replay, never a second record.
    const auto digest = vesk_tui_core::sha256(text);
    request.idempotency_key = "usage-" + vesk_tui_core::hex_lower(digest.data(), digest.size());
    request.id = request.idempotency_key;
    request.event = std::move(*event);
    auto appended = journal_->append(request);
    if (!appended) {
      note_("usage: could not append: " + appended.error().message());
      // Not recorded: forget the ids, so that the next turn's derivation tries them again.
      for (std::size_t i = first; i < fresh.size(); ++i) recorded.erase(fresh[i].id);
      return;
    }
    ++appended_;
  }
}

}  // namespace vesk_tui_server
