#pragma once

// Test and benchmark helper (not part of the library): the agent payload fixtures and the
// agent source and native event that each was recorded with.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vesk_tui_core::agent_hooks::testing {

struct FixtureRow {
  std::string file;  // relative to the agents folder
  std::string agent_source;
  std::string native_event;
};

inline std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The rows of agents/manifest.tsv under `fixtures_dir`, header skipped; empty when it is missing.
inline std::vector<FixtureRow> read_fixture_manifest(const std::string& fixtures_dir) {
  std::vector<FixtureRow> rows;
  std::istringstream lines(read_file_bytes(fixtures_dir + "/agents/manifest.tsv"));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    FixtureRow row;
    if (std::getline(fields, row.file, '\t') && std::getline(fields, row.agent_source, '\t') &&
        std::getline(fields, row.native_event, '\t')) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace vesk_tui_core::agent_hooks::testing
