#pragma once

#include <string>
#include <vector>

// The agent payload fixtures and the agent source and native event that each was recorded with.
namespace vesk_test {

struct FixtureRow {
  std::string file;  // relative to the agents folder
  std::string agent_source;
  std::string native_event;
};

// The rows of agents/manifest.tsv under `fixtures_dir`, header skipped; empty when it is missing.
std::vector<FixtureRow> read_fixture_manifest(const std::string& fixtures_dir);

}  // namespace vesk_test
