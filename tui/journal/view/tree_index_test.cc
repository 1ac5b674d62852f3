#include "tui/journal/view/tree_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tui-core/digest.h"
#include "tui/journal/view/tree_json.h"
#include "tui/journal/view/tree_text.h"

namespace vesk_tui_journal {
namespace {

using vesk_test::append_file;
using vesk_test::read_file;

// The journal line of record `sequence`: in tree `tree`, on its root (a session) or its
// sub-agent's node, the sub-agent's own calls placed on the session and naming it.
std::string record_line(std::uint64_t sequence, int tree, const std::string& kind, const std::string& native_event,
                        bool in_sub_agent = false) {
  const std::string t = std::to_string(tree);
  const bool child = native_event == "SubagentStart" || native_event == "SubagentStop";
  std::string normalized = R"("agent_tree_id":"agenttree_)" + t + R"(","agent_session_id":"sess-)" + t + R"(")";
  if (child)
    normalized += R"(,"agent_node_id":"agentnode_sub)" + t + R"(","agent_identity_quality":"native",)"
                  R"("agent_relation":"provider_root","parent_agent_node_id":"agentnode_root)" + t +
                  R"(","native_agent_id":"sub-)" + t + R"(","agent_type":"Explore")";
  else
    normalized += R"(,"agent_node_id":"agentnode_root)" + t + R"(","agent_identity_quality":"session",)"
                  R"("agent_relation":"root","tool_name":"Bash")";
  if (in_sub_agent) normalized += R"(,"native_agent_id":"sub-)" + t + R"(")";
  return R"({"event":{"kind":")" + kind + R"(","payload":{"adapter":{"id":"claude"},"native_event":")" +
         native_event + R"(","normalized":{)" + normalized + R"(}}},"recorded_at":"2026-12-15T09:)" +
         (sequence % 60 < 10 ? "0" : "") + std::to_string(sequence % 60) + R"(:00.000Z","sequence":")" +
         std::to_string(sequence) + "\"}\n";
}

// Records `first` to `last` of a few interleaved sessions, one with a sub-agent waiting for approval.
std::string records(std::uint64_t first, std::uint64_t last) {
  std::string out;
  for (std::uint64_t s = first; s <= last; ++s) {
    const int tree = static_cast<int>(s % 3);
    switch (s % 7) {
      case 0: out += record_line(s, tree, "agent.session.started", "SessionStart"); break;
      case 1: out += record_line(s, tree, "agent.child.spawned", "SubagentStart"); break;
      case 2: out += record_line(s, tree, "agent.approval.requested", "PermissionRequest", true); break;
      case 3: out += record_line(s, tree, "agent.state.changed", "PreToolUse"); break;
      case 4: out += record_line(s, tree, "agent.child.completed", "SubagentStop"); break;
      case 5: out += record_line(s, tree, "agent.turn.completed", "Stop"); break;
      default: out += R"({"event":{"kind":"agent.note"},"recorded_at":"2026-12-15T09:00:00.000Z","sequence":")" +
                      std::to_string(s) + "\"}\n";
    }
  }
  return out;
}

// What tree prints of every tree gathered (text and JSON), and how many records were outside.
std::string shown(const AgentForest& forest, const JournalIds& ids) {
  std::string out;
  for (const AgentTree& tree : forest.trees()) out += tree_text(tree, palette(false), ids.all) + tree_json(tree) + "\n";
  return out + std::to_string(forest.records_outside_trees()) + " outside\n";
}

// The trees of the journal at `path`: read whole, or through gather_trees and its index.
std::string trees_of(const std::string& path, bool through_index) {
  auto tail = JournalTail::open(path);
  EXPECT_TRUE(tail) << path;
  if (!tail) return "";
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
  const NoteSink quiet = [](const std::string&) {};
  auto read = through_index ? gather_trees(*tail, forest, ids, quiet, add, again, 1)
                            : read_records(*tail, quiet, add, again);
  EXPECT_TRUE(read) << read.error().chain();
  return shown(forest, ids);
}

// Whether a view would begin after the index of `path` rather than read the journal whole.
bool index_trusted(const std::string& path) {
  auto tail = JournalTail::open(path);
  if (!tail) return false;
  auto index = read_tree_index(path);
  if (!index) return false;
  auto resumed = resume_from_index(*tail, *index);
  return resumed && *resumed;
}

void flip_byte(const std::string& path, std::size_t from_end) {
  std::string bytes = read_file(path);
  bytes[bytes.size() - from_end] ^= 0x20;
  std::filesystem::remove(path);
  append_file(path, bytes);
}

// An index written for the journal, then the journal or the index changed; every view shows what
// the journal holds, trusting the index only where it still says the same.
TEST(TreeIndex, ViewsShowTheSameTreesWithTheIndexWithoutItAndWithABadOne) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root, to give the index to another user";
  using Change = std::function<void(const std::string& journal, const std::string& index)>;
  static const struct {
    Change before;  // to the journal, before the index is written
    Change after;   // to the journal or the index, after
    bool trusted;
    const char* note;
  } cases[] = {
      {{}, {}, true, "the index covers the whole journal"},
      {{}, [](const std::string& j, const std::string&) { append_file(j, records(41, 60)); }, true,
       "records appended after the index"},
      {{}, [](const std::string& j, const std::string&) {
         ASSERT_TRUE(vesk_test::rotate_journal(j, records(41, 45)));
         append_file(j, records(46, 50));
       },
       true, "the journal rotated after the index, and more appended"},
      {[](const std::string& j, const std::string&) { ASSERT_TRUE(vesk_test::rotate_journal(j, records(41, 50))); },
       [](const std::string& j, const std::string&) { std::filesystem::remove(j + ".1"); }, false,
       "a rotated file the index read is gone"},
      {{}, [](const std::string&, const std::string& i) { std::filesystem::remove(i); }, false, "no index"},
      {{}, [](const std::string&, const std::string& i) { std::filesystem::resize_file(i, std::filesystem::file_size(i) / 2); },
       false, "an index cut short"},
      {{}, [](const std::string&, const std::string& i) { flip_byte(i, 100); }, false, "a byte of the index changed"},
      {{}, [](const std::string&, const std::string& i) { flip_byte(i, 1); }, false, "a byte of its checksum changed"},
      {{}, [](const std::string&, const std::string& i) { ASSERT_EQ(::chown(i.c_str(), 65534, 65534), 0); }, false,
       "an index of another user's"},
      {{}, [](const std::string&, const std::string& i) { ASSERT_EQ(::chmod(i.c_str(), 0620), 0); }, false,
       "an index the group may write"},
      {{}, [](const std::string& j, const std::string&) { std::filesystem::resize_file(j, std::filesystem::file_size(j) / 2); },
       false, "the journal cut shorter"},
      {{}, [](const std::string& j, const std::string&) { flip_byte(j, 10); }, false,
       "the journal's last line changed in place"},
      {{}, [](const std::string& j, const std::string&) {
         std::filesystem::remove(j);
         append_file(j, records(101, 150));
       },
       false, "the journal replaced by another file, of more records"},
  };
  for (const auto& c : cases) {
    vesk_test::TempDir dir;
    const std::string journal = dir.file("journal.jsonl");
    const std::string index = tree_index_path(journal);
    append_file(journal, records(1, 40));
    if (c.before) c.before(journal, index);
    trees_of(journal, true);
    ASSERT_TRUE(std::filesystem::exists(index)) << c.note << ": a view that finds no index writes one";
    if (c.after) c.after(journal, index);
    EXPECT_EQ(index_trusted(journal), c.trusted) << c.note;
    const std::string whole = trees_of(journal, false);
    EXPECT_EQ(trees_of(journal, true), whole) << c.note;
    // The index written anew (or still good) serves the next view as well.
    EXPECT_TRUE(index_trusted(journal)) << c.note;
    EXPECT_EQ(trees_of(journal, true), whole) << c.note;
  }
}

TEST(TreeIndex, AnIndexOfOtherRulesOrAnotherFormatIsNotRead) {
  vesk_test::TempDir dir;
  const std::string journal = dir.file("journal.jsonl");
  append_file(journal, records(1, 20));
  trees_of(journal, true);
  const std::string text = read_file(tree_index_path(journal));
  ASSERT_TRUE(decode_tree_index(text));
  // The rules' version is the first number after the format's line; its checksum made again, as
  // another build of the views would write it.
  std::string other_rules = text.substr(0, text.size() - 32);
  other_rules[text.find('\n') + 1] ^= 0x7F;
  const vesk_tui_core::Sha256Digest digest = vesk_tui_core::sha256(other_rules);
  other_rules.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  EXPECT_EQ(decode_tree_index(other_rules).error().chain(), "made by other rules");
  EXPECT_FALSE(decode_tree_index("vesk-tui-journal trees 2\n" + text.substr(text.find('\n') + 1)));
  EXPECT_FALSE(decode_tree_index(""));
}

}  // namespace
}  // namespace vesk_tui_journal
