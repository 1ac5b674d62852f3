#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tui/journal/view/agent_watch.h"

// The watch screen as lines of text, apart from the terminal library that draws them, so that
// what it shows and how keys change it are unit tables.
namespace vesk_tui_journal {

// How a line is drawn.
enum class LineStyle { Plain, Title, Wait, Dim, Working, Idle, Failed, Selected, Status };

struct ScreenLine {
  std::string text;  // terminal-safe, at most as wide as the screen
  LineStyle style = LineStyle::Plain;
};

// What the user chose on the screen.
struct WatchUi {
  bool show_all = false;           // finished and long-idle trees too
  std::string filter;              // trees whose texts hold this
  bool editing_filter = false;     // typing after "/"
  std::string filter_draft;        // what was typed so far
  bool help = false;
  bool quit = false;
  std::set<std::string> folded;    // agent_tree_ids shown as their header only
  std::string selected;            // agent_tree_id of the selected tree, or empty for the first
  std::set<std::string> muted;     // agent_tree_ids whose waits show but give no signal
};

// Whether `wait` belongs to a tree muted in `ui`.
bool is_muted(const WatchUi& ui, const Wait& wait);

// Keys as the screen gets them: a character, or one of these.
inline constexpr int KEY_UP_ARROW = 0x101;
inline constexpr int KEY_DOWN_ARROW = 0x102;
inline constexpr int KEY_ENTER_KEY = '\n';
inline constexpr int KEY_BACKSPACE_KEY = 0x7f;
inline constexpr int KEY_ESCAPE = 0x1b;

// The trees the screen lists, as `ui` chooses them, in the order shown.
std::vector<const AgentTree*> listed_trees(const AgentWatch& watch, const WatchUi& ui, std::int64_t now_ms);

// Changes `ui` for one key; `listed` are the trees shown (for moving the selection).
void handle_key(WatchUi& ui, int key, const std::vector<const AgentTree*>& listed);

// The whole screen, `width` x `height`: the title, one line per waiting agent ("needs you"), the
// listed trees with their agents indented, and the status line (`status`, or the keys).
std::vector<ScreenLine> watch_screen(const AgentWatch& watch, const WatchUi& ui, std::size_t width,
                                     std::size_t height, std::int64_t now_ms, const std::string& status,
                                     const std::string& home);

// Cuts `text` to `width` terminal columns (one per character), ending with "…" when cut.
std::string fit_width(std::string_view text, std::size_t width);

}  // namespace vesk_tui_journal
