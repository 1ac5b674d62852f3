#include "tui/journal/view/watch_screen.h"

#include <algorithm>

#include "tui-core/text.h"
#include "tui/journal/agent_names.h"
#include "tui/journal/terminal.h"
#include "tui/journal/view/event_table.h"
#include "tui/journal/view/tree_text.h"

namespace vesk_tui_journal {

namespace {

using vesk_tui_core::escape_unprintable;

constexpr std::string_view HELP[] = {
    "q            quit",
    "up, k        the tree above",
    "down, j      the tree below",
    "Enter        fold or unfold the selected tree",
    "m            mute the selected tree's bell, notification and program, or unmute it",
    "a            show every tree, or only active ones (finished trees and trees idle",
    "             for over 30 minutes are hidden)",
    "/            show only trees whose agents, folders, ids or states hold a text",
    "             (Enter keeps it, Esc drops it)",
    "?            this help",
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool tree_holds(const AgentTree& tree, std::string_view needle) {
  if (needle.empty()) return true;
  const std::string want = lower(needle);
  auto holds = [&](std::string_view text) { return lower(text).find(want) != std::string::npos; };
  if (holds(tree.agent) || holds(tree.agent_tree_id)) return true;
  for (const std::string& session : tree.sessions)
    if (holds(session)) return true;
  for (const AgentNode& node : tree.nodes) {
    if (holds(node.cwd) || holds(node.agent_name) || holds(node.agent_type) || holds(node.native_agent_id) ||
        holds(state_phrase(node.state, node.state_tool)))
      return true;
  }
  return false;
}

LineStyle state_style(AgentState state) {
  switch (state) {
    case AgentState::WaitingApproval:
    case AgentState::WaitingAnswer: return LineStyle::Wait;
    case AgentState::Working:
    case AgentState::InTool: return LineStyle::Working;
    case AgentState::Idle: return LineStyle::Idle;
    case AgentState::Failed: return LineStyle::Failed;
    default: return LineStyle::Dim;
  }
}

std::string node_name(const AgentNode& node) {
  const std::string label = agent_label(node);
  return escape_unprintable(label.empty() ? std::string("main") : label);
}

std::string tree_folder(const AgentTree& tree) {
  for (std::size_t top : tree.roots)
    if (!tree.nodes[top].cwd.empty()) return tree.nodes[top].cwd;
  for (const AgentNode& node : tree.nodes)
    if (!node.cwd.empty()) return node.cwd;
  return "";
}

std::string since_text(const AgentNode& node, std::int64_t now_ms) {
  if (!is_waiting(node.state) || !node.state_since_ms) return "";
  return "  " + elapsed_text(now_ms - *node.state_since_ms);
}

std::string pop_last_character(std::string text) {
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((last & 0xC0) != 0x80) break;
  }
  return text;
}

}  // namespace

std::string fit_width(std::string_view text, std::size_t width) {
  if (display_width(text) <= width) return std::string(text);
  if (width == 0) return "";
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (shown + 1 >= width) break;
    out.append(text.substr(i, next - i));
    ++shown;
    i = next;
  }
  return out + "\xE2\x80\xA6";
}

std::vector<const AgentTree*> listed_trees(const AgentWatch& watch, const WatchUi& ui, std::int64_t now_ms) {
  std::vector<const AgentTree*> listed;
  for (const AgentTree& tree : watch.trees()) {
    if (tree.agent_tree_id.empty()) continue;
    if (!ui.show_all && !is_active(tree, now_ms)) continue;
    if (!tree_holds(tree, ui.filter)) continue;
    listed.push_back(&tree);
  }
  // Who needs you first, then the most recently busy.
  std::stable_sort(listed.begin(), listed.end(), [](const AgentTree* a, const AgentTree* b) {
    const bool wa = needs_you(*a), wb = needs_you(*b);
    if (wa != wb) return wa;
    return a->last_sequence > b->last_sequence;
  });
  return listed;
}

void handle_key(WatchUi& ui, int key, const std::vector<const AgentTree*>& listed) {
  if (ui.editing_filter) {
    if (key == KEY_ENTER_KEY || key == '\r') {
      ui.filter = ui.filter_draft;
      ui.editing_filter = false;
    } else if (key == KEY_ESCAPE) {
      ui.editing_filter = false;
    } else if (key == KEY_BACKSPACE_KEY || key == '\b') {
      ui.filter_draft = pop_last_character(ui.filter_draft);
    } else if ((key >= 0x20 && key < 0x7f) || (key >= 0x80 && key <= 0xff)) {
      ui.filter_draft.push_back(static_cast<char>(key));
    }
    return;
  }
  auto selected_at = [&]() -> std::size_t {
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (listed[i]->agent_tree_id == ui.selected) return i;
    return 0;
  };
  switch (key) {
    case 'q': ui.quit = true; break;
    case 'j':
    case KEY_DOWN_ARROW:
      if (!listed.empty()) ui.selected = listed[std::min(selected_at() + 1, listed.size() - 1)]->agent_tree_id;
      break;
    case 'k':
    case KEY_UP_ARROW:
      if (!listed.empty()) ui.selected = listed[selected_at() == 0 ? 0 : selected_at() - 1]->agent_tree_id;
      break;
    case KEY_ENTER_KEY:
    case '\r':
      if (!listed.empty()) {
        const std::string& id = listed[selected_at()]->agent_tree_id;
        ui.selected = id;
        if (!ui.folded.erase(id)) ui.folded.insert(id);
      }
      break;
    case 'm':
      if (!listed.empty()) {
        const std::string& id = listed[selected_at()]->agent_tree_id;
        ui.selected = id;
        if (!ui.muted.erase(id)) ui.muted.insert(id);
      }
      break;
    case 'a': ui.show_all = !ui.show_all; break;
    case '/':
      ui.editing_filter = true;
      ui.filter_draft = ui.filter;
      break;
    case '?': ui.help = !ui.help; break;
    case KEY_ESCAPE:
      if (ui.help) ui.help = false;
      else ui.filter.clear();
      break;
    default: break;
  }
}

bool is_muted(const WatchUi& ui, const Wait& wait) { return ui.muted.count(wait.agent_tree_id) != 0; }

std::vector<ScreenLine> watch_screen(const AgentWatch& watch, const WatchUi& ui, std::size_t width,
                                     std::size_t height, std::int64_t now_ms, const std::string& status,
                                     const std::string& home) {
  std::vector<ScreenLine> lines;
  if (height == 0) return lines;
  const std::vector<Wait> waits = watch.waits();
  const std::vector<const AgentTree*> listed = listed_trees(watch, ui, now_ms);
  std::size_t trees = 0;
  for (const AgentTree& tree : watch.trees())
    if (!tree.agent_tree_id.empty()) ++trees;

  auto add = [&](std::string text, LineStyle style) { lines.push_back({fit_width(text, width), style}); };
  std::string title = "needs you: " + std::to_string(waits.size()) + "   trees: " + std::to_string(listed.size());
  if (listed.size() < trees) title += " of " + std::to_string(trees) + (ui.show_all ? "" : " (a: all)");
  if (!ui.filter.empty()) title += "   filter: " + escape_unprintable(ui.filter);
  add(title, LineStyle::Title);

  // The last line is the status line; waits come before trees and are never scrolled away.
  const std::size_t body = height > 1 ? height - 1 : 0;
  if (waits.empty()) {
    add("nobody waits for you", LineStyle::Dim);
  } else {
    for (const Wait& w : waits) {
      std::string line = "! " + escape_unprintable(w.agent);
      if (!w.machine.empty()) line += " on " + escape_unprintable(w.machine);
      if (!w.folder.empty()) line += "  " + escape_unprintable(short_directory(w.folder, home));
      if (!w.sub_agent.empty()) line += "  " + escape_unprintable(w.sub_agent);
      line += "  waits for " + escape_unprintable(w.what_text());
      if (w.since_ms) line += "  " + elapsed_text(now_ms - *w.since_ms);
      if (is_muted(ui, w)) line += "  (muted)";
      add(line, LineStyle::Wait);
    }
  }
  add("", LineStyle::Plain);

  std::vector<ScreenLine> below;
  std::size_t selected_line = 0;
  if (ui.help) {
    for (std::string_view h : HELP) below.push_back({fit_width(h, width), LineStyle::Plain});
  } else if (listed.empty()) {
    below.push_back({fit_width(trees == 0 ? "no agent trees yet" : "no tree to show here (a: all, /: filter)", width),
                     LineStyle::Dim});
  } else {
    const std::string& selected = ui.selected.empty() ? listed.front()->agent_tree_id : ui.selected;
    for (const AgentTree* tree : listed) {
      const bool folded = ui.folded.count(tree->agent_tree_id) != 0;
      const bool is_selected = tree->agent_tree_id == selected;
      if (is_selected) selected_line = below.size();
      std::string header = (folded ? "\xE2\x96\xB8 " : "\xE2\x96\xBE ") + escape_unprintable(agent_name(tree->agent));
      if (!tree->origin.empty()) header += " on " + escape_unprintable(tree->origin);
      const std::string folder = tree_folder(*tree);
      if (!folder.empty()) header += "  " + escape_unprintable(short_directory(folder, home));
      if (!tree->sessions.empty()) header += "  " + escape_unprintable(short_id(tree->sessions.front()));
      header += "  " + std::to_string(tree->nodes.size()) + (tree->nodes.size() == 1 ? " agent" : " agents");
      if (!tree->last_recorded_at.empty()) header += "  last " + shown_time(escape_unprintable(tree->last_recorded_at));
      below.push_back({fit_width(header, width),
                       is_selected ? LineStyle::Selected : needs_you(*tree) ? LineStyle::Wait : LineStyle::Title});
      if (folded) continue;
      for (const NodeAt& at : display_order(*tree)) {
        const AgentNode& node = tree->nodes[at.node];
        const std::string indent(2 + 2 * std::min<std::size_t>(at.depth, 12), ' ');
        below.push_back({fit_width(indent + node_name(node) + "  " +
                                       escape_unprintable(state_phrase(node.state, node.state_tool)) +
                                       since_text(node, now_ms),
                                   width),
                         state_style(node.state)});
      }
    }
  }
  const std::size_t room = body > lines.size() ? body - lines.size() : 0;
  const std::size_t first = selected_line >= room ? selected_line - room + 1 : 0;
  for (std::size_t i = first; i < below.size() && lines.size() < body; ++i) lines.push_back(below[i]);
  while (lines.size() > body) lines.pop_back();
  while (lines.size() < body) lines.push_back({"", LineStyle::Plain});

  std::string footer;
  if (ui.editing_filter) footer = "/" + escape_unprintable(ui.filter_draft);
  else if (!status.empty()) footer = escape_unprintable(status);
  else footer = "q quit  j/k move  Enter fold  a all  / filter  ? help";
  lines.push_back({fit_width(footer, width), LineStyle::Status});
  return lines;
}

}  // namespace vesk_tui_journal
