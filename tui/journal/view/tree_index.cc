#include "tui/journal/view/tree_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <limits>
#include <map>

#include "tui-core/digest.h"
#include "tui-core/platform/fd.h"
#include "tui-core/platform/write_access.h"

namespace vesk_tui_journal {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;

namespace {

// The first line of every index; the format's own version beside the rules'.
constexpr std::string_view MAGIC = "vesk-tui-journal trees 1\n";
constexpr std::size_t DIGEST_BYTES = 32;
// More than any index of a journal the views could hold in memory: a bigger file is not read.
constexpr std::uint64_t MAX_INDEX_BYTES = std::uint64_t{8} << 30;

// Numbers little-endian, texts by their length first.
class Out {
 public:
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) text.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void str(std::string_view s) {
    u64(s.size());
    text.append(s);
  }
  void opt(const std::optional<std::int64_t>& v) {
    u64(v ? 1 : 0);
    u64(v ? static_cast<std::uint64_t>(*v) : 0);
  }
  std::string text;
};

// Reads what Out wrote; any read past the end, or a count that cannot fit, marks it broken.
class In {
 public:
  explicit In(std::string_view text) : rest_(text) {}
  std::uint64_t u64() {
    if (rest_.size() < 8) return broken();
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(8);
    return v;
  }
  std::string str() { return std::string(raw(u64())); }
  std::string_view raw(std::uint64_t n) {
    if (n > rest_.size()) return broken(), std::string_view();
    const std::string_view s = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return s;
  }
  std::optional<std::int64_t> opt() {
    const bool has = u64() != 0;
    const std::uint64_t v = u64();
    return has ? std::optional<std::int64_t>(static_cast<std::int64_t>(v)) : std::nullopt;
  }
  // A count of items that each take at least `least` bytes: more than the rest could hold is broken.
  std::uint64_t count(std::size_t least) {
    const std::uint64_t n = u64();
    if (n > rest_.size() / least) return broken();
    return n;
  }
  bool ok() const { return ok_; }
  bool done() const { return ok_ && rest_.empty(); }

 private:
  std::uint64_t broken() {
    ok_ = false;
    rest_ = {};
    return 0;
  }
  std::string_view rest_;
  bool ok_ = true;
};

}  // namespace

struct TreeIndexCodec {
  static void save(Out& out, const AgentForest& forest) {
    out.u64(forest.outside_);
    out.u64(forest.trees_.size());
    for (const AgentForest::TreeRecord& t : forest.trees_) {
      const AgentTree& tree = t.tree;
      for (const std::string* s : {&tree.agent_tree_id, &tree.agent, &tree.first_recorded_at, &tree.last_recorded_at,
                                   &tree.origin})
        out.str(*s);
      for (std::uint64_t n : {tree.events, tree.unplaced_events, tree.first_sequence, tree.last_sequence}) out.u64(n);
      out.opt(tree.last_recorded_ms);
      out.u64(tree.sessions.size());
      for (const std::string& s : tree.sessions) out.str(s);
      out.u64(t.nodes.size());
      for (const AgentForest::NodeRecord& n : t.nodes) {
        const AgentNode& node = n.node;
        for (const std::string* s : {&node.agent_node_id, &node.parent_agent_node_id, &node.agent_relation,
                                     &node.agent_identity_quality, &node.native_session_id, &node.native_agent_id,
                                     &node.agent_name, &node.agent_type, &node.last_kind, &node.last_recorded_at,
                                     &node.cwd})
          out.str(*s);
        for (std::uint64_t v : {node.events, node.reattributed_events, node.first_sequence, node.last_sequence})
          out.u64(v);
        out.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(n.relation_strength)));
        out.u64(n.recent.size());
        for (const RecentEvent& e : n.recent) {
          for (const std::string* s : {&e.kind, &e.tool_name, &e.native_event, &e.recorded_at, &e.agent,
                                       &e.detail})
            out.str(*s);
          out.u64(e.sequence);
          out.opt(e.recorded_at_ms);
        }
      }
      out.u64(t.by_native_agent.size());
      for (const auto& [native, index] : t.by_native_agent) {
        out.str(native);
        out.u64(index);
      }
    }
  }

  static AgentForest load(In& in) {
    AgentForest forest;
    forest.outside_ = in.u64();
    const std::uint64_t trees = in.count(8 * 16);
    forest.trees_.reserve(trees);
    for (std::uint64_t i = 0; i < trees && in.ok(); ++i) {
      AgentForest::TreeRecord& t = forest.trees_.emplace_back();
      AgentTree& tree = t.tree;
      for (std::string* s : {&tree.agent_tree_id, &tree.agent, &tree.first_recorded_at, &tree.last_recorded_at,
                             &tree.origin})
        *s = in.str();
      for (std::uint64_t* n : {&tree.events, &tree.unplaced_events, &tree.first_sequence, &tree.last_sequence})
        *n = in.u64();
      tree.last_recorded_ms = in.opt();
      const std::uint64_t sessions = in.count(8);
      for (std::uint64_t k = 0; k < sessions && in.ok(); ++k) {
        tree.sessions.push_back(in.str());
        t.sessions.insert(tree.sessions.back());
      }
      const std::uint64_t nodes = in.count(8 * 17);
      for (std::uint64_t k = 0; k < nodes && in.ok(); ++k) {
        AgentForest::NodeRecord& n = t.nodes.emplace_back();
        AgentNode& node = n.node;
        for (std::string* s : {&node.agent_node_id, &node.parent_agent_node_id, &node.agent_relation,
                               &node.agent_identity_quality, &node.native_session_id, &node.native_agent_id,
                               &node.agent_name, &node.agent_type, &node.last_kind, &node.last_recorded_at, &node.cwd})
          *s = in.str();
        for (std::uint64_t* v : {&node.events, &node.reattributed_events, &node.first_sequence, &node.last_sequence})
          *v = in.u64();
        n.relation_strength = static_cast<int>(static_cast<std::int64_t>(in.u64()));
        const std::uint64_t recent = in.count(8 * 9);
        if (recent > AgentForest::RECENT_EVENTS) in.count(std::numeric_limits<std::size_t>::max());
        for (std::uint64_t r = 0; r < recent && in.ok(); ++r) {
          RecentEvent& e = n.recent.emplace_back();
          for (std::string* s : {&e.kind, &e.tool_name, &e.native_event, &e.recorded_at, &e.agent,
                                 &e.detail})
            *s = in.str();
          e.sequence = in.u64();
          e.recorded_at_ms = in.opt();
        }
        if (!t.node_index.emplace(node.agent_node_id, k).second) in.count(std::numeric_limits<std::size_t>::max());
      }
      const std::uint64_t natives = in.count(16);
      for (std::uint64_t k = 0; k < natives && in.ok(); ++k) {
        std::string native = in.str();
        const std::uint64_t index = in.u64();
        // An index out of range would be a node that is not there.
        if (index >= t.nodes.size()) in.count(std::numeric_limits<std::size_t>::max());
        t.by_native_agent.emplace(std::move(native), index);
      }
      if (!forest.tree_index_.emplace(tree_key(tree.origin, tree.agent_tree_id), i).second)
        in.count(std::numeric_limits<std::size_t>::max());
    }
    return forest;
  }
};

namespace {

// Which of JournalIds' sets an id is in.
enum IdIn : std::uint64_t { IN_SESSIONS = 1, IN_TREES = 2, IN_ALL = 4 };

void save_ids(Out& out, const JournalIds& ids) {
  std::map<std::string, std::uint64_t, std::less<>> in;
  for (const auto& [set, bit] : {std::pair{&ids.sessions, IN_SESSIONS}, std::pair{&ids.trees, IN_TREES},
                                 std::pair{&ids.all, IN_ALL}})
    for (std::string& id : set->starting_with("", set->size())) in[std::move(id)] |= bit;
  out.u64(in.size());
  for (const auto& [id, bits] : in) {
    out.str(id);
    out.u64(bits);
  }
}

JournalIds load_ids(In& in) {
  JournalIds ids;
  const std::uint64_t n = in.count(16);
  for (std::uint64_t i = 0; i < n && in.ok(); ++i) {
    const std::string id = in.str();
    const std::uint64_t bits = in.u64();
    if (bits & IN_SESSIONS) ids.sessions.add(id);
    if (bits & IN_TREES) ids.trees.add(id);
    if (bits & IN_ALL) ids.all.add(id);
  }
  return ids;
}

}  // namespace

std::string tree_index_path(const std::string& journal_path) { return journal_path + ".trees"; }

std::string encode_tree_index(const AgentForest& forest, const JournalIds& ids, const IndexCovers& covers) {
  Out out;
  out.text = MAGIC;
  out.u64(AgentForest::RULES_VERSION);
  out.u64(covers.records);
  out.u64(covers.files.size());
  for (const JournalTail::FileId& file : covers.files) {
    out.u64(file.device);
    out.u64(file.inode);
  }
  out.u64(covers.covered.file.device);
  out.u64(covers.covered.file.inode);
  out.u64(covers.covered.offset);
  out.u64(covers.covered.last_line_bytes);
  out.text.append(reinterpret_cast<const char*>(covers.covered.last_line_digest.data()), DIGEST_BYTES);
  TreeIndexCodec::save(out, forest);
  save_ids(out, ids);
  const vesk_tui_core::Sha256Digest digest = vesk_tui_core::sha256(out.text);
  out.text.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return std::move(out.text);
}

Result<TreeIndex> decode_tree_index(std::string_view text) {
  if (!text.starts_with(MAGIC)) return fail("not an index of trees of this format");
  if (text.size() < MAGIC.size() + DIGEST_BYTES) return fail("cut short");
  const std::string_view body = text.substr(0, text.size() - DIGEST_BYTES);
  const vesk_tui_core::Sha256Digest digest = vesk_tui_core::sha256(body);
  if (std::memcmp(digest.data(), text.data() + body.size(), DIGEST_BYTES) != 0)
    return fail("its checksum does not match: cut short or changed");
  In in(body.substr(MAGIC.size()));
  if (in.u64() != AgentForest::RULES_VERSION) return fail("made by other rules");
  TreeIndex index;
  index.covers.records = in.u64();
  const std::uint64_t files = in.count(16);
  for (std::uint64_t i = 0; i < files && in.ok(); ++i) {
    const std::uint64_t device = in.u64();
    index.covers.files.push_back({device, in.u64()});
  }
  index.covers.covered.file.device = in.u64();
  index.covers.covered.file.inode = in.u64();
  index.covers.covered.offset = in.u64();
  index.covers.covered.last_line_bytes = in.u64();
  const std::string_view line_digest = in.raw(DIGEST_BYTES);
  if (!in.ok()) return fail("cut short");
  std::memcpy(index.covers.covered.last_line_digest.data(), line_digest.data(), DIGEST_BYTES);
  index.forest = TreeIndexCodec::load(in);
  index.ids = load_ids(in);
  if (!in.done()) return fail("does not hold together");
  if (index.covers.files.empty() || !(index.covers.files.back() == index.covers.covered.file)) return fail("does not hold together");
  return index;
}

std::optional<TreeIndex> read_tree_index(const std::string& journal_path) {
  const std::string path = tree_index_path(journal_path);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Trees another could have written are not the journal's: the journal's own rule.
  if (vesk_tui_core::platform::others_may_change(st, ::geteuid())) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > MAX_INDEX_BYTES) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = ::pread(fd.get(), text.data() + have, text.size() - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    have += static_cast<std::size_t>(n);
  }
  auto index = decode_tree_index(text);
  if (!index) return std::nullopt;
  return std::move(*index);
}

Status write_tree_index(const std::string& journal_path, const AgentForest& forest, const JournalIds& ids,
                        const IndexCovers& covers) {
  const std::string path = tree_index_path(journal_path);
  std::string temporary = path + ".XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(Error("create " + temporary, Error::from_errno(errno)));
  if (auto written = vesk_tui_core::platform::write_all(fd.get(), encode_tree_index(forest, ids, covers)); !written) {
    ::unlink(temporary.c_str());
    return fail(Error("write " + temporary, written.error()));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(Error("rename " + temporary, Error::from_errno(error)));
  }
  return {};
}

Result<bool> resume_from_index(JournalTail& tail, const TreeIndex& index) {
  auto files = tail.files();
  if (!files) return fail(files.error());
  // The files the index read must all still be there, first to last, or its trees hold records
  // the journal no longer does.
  const std::vector<JournalTail::FileId>& read = index.covers.files;
  if (files->size() < read.size() || !std::equal(read.begin(), read.end(), files->begin())) return false;
  return tail.start_at_position(index.covers.covered);
}

Status gather_trees(JournalTail& tail, AgentForest& forest, JournalIds& ids, const NoteSink& note,
                    const std::function<void(JournalLine&&)>& on_record, const std::function<void()>& on_start_over,
                    std::uint64_t behind) {
  auto files = tail.files();
  if (!files) return fail(files.error());
  std::uint64_t before = 0;
  bool resumed = false;
  if (auto index = read_tree_index(tail.path())) {
    auto resume = resume_from_index(tail, *index);
    if (!resume) return fail(resume.error());
    if (*resume) {
      forest = std::move(index->forest);
      ids = std::move(index->ids);
      before = index->covers.records;
      resumed = true;
    }
  }
  std::uint64_t read = 0;
  bool started_over = false;
  auto counted = [&](JournalLine&& line) {
    ++read;
    on_record(std::move(line));
  };
  auto again = [&] {
    started_over = true;
    if (on_start_over) on_start_over();
  };
  if (auto done = read_records(tail, note, counted, again); !done) return done;
  if (started_over || (resumed && read < behind)) return {};
  auto covered = tail.position();
  // A rotation while reading leaves the files read other than those listed first: the next view
  // writes the index.
  if (!covered || !(covered->file == files->back())) return {};
  (void)write_tree_index(tail.path(), forest, ids, IndexCovers{std::move(*files), *covered, before + read});
  return {};
}

}  // namespace vesk_tui_journal
