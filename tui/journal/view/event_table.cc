#include "tui/journal/view/event_table.h"

#include <algorithm>

#include "tui-core/text.h"

namespace vesk_tui_journal {

namespace {

constexpr std::array<std::string_view, 9> HEADERS = {"MACHINE", "TIME (UTC)", "SEQ",  "SOURCE/EVENT", "KIND",
                                                     "SESSION", "AGENT",      "TOOL", "CWD"};
// SEQ, right-aligned.
constexpr std::size_t SEQ_COLUMN = 2;
constexpr std::size_t SHORT_ID_CHARS = 8;
constexpr std::size_t SHORT_DIRECTORY_CHARS = 40;
// Any column but the last: one long tool name must not widen every row of the table.
constexpr std::size_t MAX_COLUMN_CHARS = 32;

// Kinds by what they mean for the user, for colour: trouble, a wait for the user, a boundary.
struct KindColour {
  std::string_view prefix;
  int colour;  // 0 red, 1 yellow, 2 green, 3 cyan
};
constexpr KindColour KIND_COLOURS[] = {
    {"agent.error.", 0},           {"agent.child.failed", 0},       {"agent.approval.", 1},
    {"agent.question.", 1},        {"agent.plan_review.", 1},       {"agent.session.", 2},
    {"agent.turn.", 3},
};

std::string_view or_dash(std::string_view text) { return text.empty() ? std::string_view("-") : text; }

}  // namespace

std::string shown_time(std::string_view recorded_at) {
  if (recorded_at.empty()) return "-";
  std::string shown(recorded_at);
  if (shown.size() > 10 && (shown[10] == 'T' || shown[10] == 't')) shown[10] = ' ';
  if (!shown.empty() && (shown.back() == 'Z' || shown.back() == 'z')) shown.pop_back();
  return shown;
}

std::string short_id(std::string_view id) {
  const std::size_t underscore = id.find('_');
  const std::size_t keep = underscore == 9 ? 10 + SHORT_ID_CHARS : SHORT_ID_CHARS;
  return std::string(vesk_tui_core::utf8_prefix(id, keep));
}

std::string short_directory(std::string_view cwd, std::string_view home) {
  const bool under_home =
      !home.empty() && home != "/" && cwd.starts_with(home) && (cwd.size() == home.size() || cwd[home.size()] == '/');
  std::string shown;
  if (under_home) shown.push_back('~');
  shown.append(cwd.substr(under_home ? home.size() : 0));
  if (display_width(shown) <= SHORT_DIRECTORY_CHARS) return shown;
  // Keep the end, where the project's name is; step over UTF-8 continuation bytes.
  std::size_t cut = shown.size();
  for (std::size_t kept = 0; cut > 0 && kept < SHORT_DIRECTORY_CHARS - 1;) {
    --cut;
    if ((static_cast<unsigned char>(shown[cut]) & 0xC0) != 0x80) ++kept;
  }
  return "\xE2\x80\xA6" + shown.substr(cut);
}

std::array<std::string, EventTable::COLUMNS> EventTable::cells(const JournalLine& line, std::string_view agent) const {
  std::array<std::string, COLUMNS> cells = texts(line, agent);
  for (std::size_t i = 0; i + 1 < COLUMNS; ++i) cells[i] = cut_to_width(cells[i], MAX_COLUMN_CHARS);
  return cells;
}

std::array<std::string, EventTable::COLUMNS> EventTable::texts(const JournalLine& line, std::string_view agent) const {
  using vesk_tui_core::escape_unprintable;
  const std::string_view session = line.field("agent_session_id");
  return {
      escape_unprintable(or_dash(line.origin)),
      shown_time(escape_unprintable(line.recorded_at)),
      std::to_string(line.sequence),
      escape_unprintable(std::string(or_dash(line.agent)) + "/" + std::string(or_dash(line.native_event))),
      escape_unprintable(line.kind),
      escape_unprintable(or_dash(ids_ != nullptr ? ids_->shorten(session) : short_id(session))),
      escape_unprintable(agent),
      escape_unprintable(or_dash(line.field("tool_name"))),
      escape_unprintable(or_dash(short_directory(line.field("cwd"), home_))),
  };
}

void EventTable::fit(const JournalLine& line, std::string_view agent) {
  const auto row = cells(line, agent);
  for (std::size_t i = 0; i < COLUMNS; ++i) widths_[i] = std::max(widths_[i], display_width(row[i]));
}

std::string EventTable::header() const {
  std::string out;
  for (std::size_t i = with_machine_ ? 0 : 1; i < COLUMNS; ++i) {
    const std::size_t width = std::max(widths_[i], HEADERS[i].size());
    out += i == SEQ_COLUMN ? pad(HEADERS[i], width, true)
           : i + 1 == COLUMNS ? std::string(HEADERS[i])
                              : pad(HEADERS[i], width);
    if (i + 1 < COLUMNS) out += "  ";
  }
  return std::string(palette_.bold) + out + std::string(palette_.reset);
}

std::string_view EventTable::kind_colour(std::string_view kind) const {
  for (const KindColour& k : KIND_COLOURS) {
    if (!kind.starts_with(k.prefix)) continue;
    const std::string_view colours[] = {palette_.red, palette_.yellow, palette_.green, palette_.cyan};
    return colours[k.colour];
  }
  return {};
}

std::string EventTable::row(const JournalLine& line, std::string_view agent) const {
  const auto row = cells(line, agent);
  std::string out;
  for (std::size_t i = with_machine_ ? 0 : 1; i < COLUMNS; ++i) {
    const std::size_t width = std::max(widths_[i], HEADERS[i].size());
    const std::string cell = i == SEQ_COLUMN ? pad(row[i], width, true) : i + 1 == COLUMNS ? row[i] : pad(row[i], width);
    const std::string_view colour = i == 1 ? palette_.dim : i == 4 ? kind_colour(line.kind) : std::string_view();
    if (!colour.empty()) {
      out += colour;
      out += cell;
      out += palette_.reset;
    } else {
      out += cell;
    }
    if (i + 1 < COLUMNS) out += "  ";
  }
  return out;
}

}  // namespace vesk_tui_journal
