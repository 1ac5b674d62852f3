#include "tui/journal/view/event_table.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "tui-core/text.h"
#include "tui/journal/agent_names.h"

namespace vesk_tui_journal {

namespace {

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

// What a row's cells are made of.
struct CellSource {
  const JournalLine& line;
  std::string_view agent;
  const ShortIds* ids;  // sessions shortened against these, when given
  std::string_view home;
};

enum class Align { Left, Right };
// How a column's cells are coloured: not at all, dim, or as the record's kind (KIND_COLOURS).
enum class CellColour { None, Dim, Kind };
// Whether a column is in every table, or only in one that shows machines (show_machine).
enum class Shown { Always, WithMachines };

struct Column {
  std::string_view header;
  Align align;
  CellColour colour;
  Shown shown;
  std::string (*cell)(const CellSource& source);  // its text, terminal-safe
};

using vesk_tui_core::escape_unprintable;

// The columns in the order shown. The last is neither padded nor cut.
constexpr Column COLUMNS[] = {
    {"MACHINE", Align::Left, CellColour::None, Shown::WithMachines,
     [](const CellSource& s) { return escape_unprintable(or_dash(s.line.origin)); }},
    {"TIME (UTC)", Align::Left, CellColour::Dim, Shown::Always,
     [](const CellSource& s) { return shown_time(escape_unprintable(s.line.recorded_at)); }},
    {"SEQ", Align::Right, CellColour::None, Shown::Always,
     [](const CellSource& s) { return std::to_string(s.line.sequence); }},
    {"SOURCE/EVENT", Align::Left, CellColour::None, Shown::Always,
     [](const CellSource& s) {
       return escape_unprintable(std::string(or_dash(agent_name(s.line.agent))) + "/" +
                                 std::string(or_dash(s.line.native_event)));
     }},
    {"KIND", Align::Left, CellColour::Kind, Shown::Always,
     [](const CellSource& s) { return escape_unprintable(s.line.kind); }},
    {"SESSION", Align::Left, CellColour::None, Shown::Always,
     [](const CellSource& s) {
       const std::string_view session = s.line.field("agent_session_id");
       return escape_unprintable(or_dash(s.ids != nullptr ? s.ids->shorten(session) : short_id(session)));
     }},
    {"AGENT", Align::Left, CellColour::None, Shown::Always,
     [](const CellSource& s) { return escape_unprintable(s.agent); }},
    {"TOOL", Align::Left, CellColour::None, Shown::Always,
     [](const CellSource& s) { return escape_unprintable(or_dash(s.line.field("tool_name"))); }},
    {"CWD", Align::Left, CellColour::None, Shown::Always,
     [](const CellSource& s) { return escape_unprintable(or_dash(short_directory(s.line.field("cwd"), s.home))); }},
};
constexpr std::size_t COLUMN_COUNT = std::size(COLUMNS);

// The cells of a row: its texts, each but the last cut to the widest a column may be.
std::array<std::string, COLUMN_COUNT> cells_of(const CellSource& source) {
  std::array<std::string, COLUMN_COUNT> cells;
  for (std::size_t i = 0; i < COLUMN_COUNT; ++i) {
    cells[i] = COLUMNS[i].cell(source);
    if (i + 1 < COLUMN_COUNT) cells[i] = cut_to_width(cells[i], MAX_COLUMN_CHARS);
  }
  return cells;
}

// `text` laid out in the column of `index`, `width` wide.
std::string laid_out(std::size_t index, std::string_view text, std::size_t width) {
  if (COLUMNS[index].align == Align::Right) return pad(text, width, true);
  return index + 1 == COLUMN_COUNT ? std::string(text) : pad(text, width);
}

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

EventTable::EventTable(Palette palette, const char* home)
    : palette_(palette), home_(home == nullptr ? "" : home), widths_(COLUMN_COUNT, 0) {}

bool EventTable::shows(std::size_t index) const { return with_machine_ || COLUMNS[index].shown == Shown::Always; }

std::size_t EventTable::width(std::size_t index) const {
  return std::max(widths_[index], COLUMNS[index].header.size());
}

void EventTable::fit(const JournalLine& line, std::string_view agent) {
  const auto row = cells_of({line, agent, ids_, home_});
  for (std::size_t i = 0; i < COLUMN_COUNT; ++i) widths_[i] = std::max(widths_[i], display_width(row[i]));
}

std::string EventTable::header() const {
  std::string out;
  for (std::size_t i = 0; i < COLUMN_COUNT; ++i) {
    if (!shows(i)) continue;
    out += laid_out(i, COLUMNS[i].header, width(i));
    if (i + 1 < COLUMN_COUNT) out += "  ";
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
  const auto row = cells_of({line, agent, ids_, home_});
  std::string out;
  for (std::size_t i = 0; i < COLUMN_COUNT; ++i) {
    if (!shows(i)) continue;
    const std::string cell = laid_out(i, row[i], width(i));
    const CellColour how = COLUMNS[i].colour;
    const std::string_view colour = how == CellColour::Dim    ? palette_.dim
                                    : how == CellColour::Kind ? kind_colour(line.kind)
                                                              : std::string_view();
    if (!colour.empty()) {
      out += colour;
      out += cell;
      out += palette_.reset;
    } else {
      out += cell;
    }
    if (i + 1 < COLUMN_COUNT) out += "  ";
  }
  return out;
}

}  // namespace vesk_tui_journal
