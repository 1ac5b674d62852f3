#include "tui/journal/environment.h"

namespace vesk_tui_journal {

std::optional<std::string> Environment::home() const {
  auto home = variable("HOME");
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  return home;
}

std::optional<std::string> Environment::nonempty_variable(std::string_view name) const {
  auto value = variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace vesk_tui_journal
