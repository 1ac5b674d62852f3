/*
 * Parses the tab-separated fixture manifest into rows, dropping its first line as the header.
 */
#include "tests/support/fixture_manifest.h"

#include <sstream>

#include "tests/support/files.h"

namespace vesk_test {

std::vector<FixtureRow> read_fixture_manifest(const std::string& fixtures_dir) {
  std::vector<FixtureRow> rows;
  std::istringstream lines(read_file(fixtures_dir + "/agents/manifest.tsv"));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    FixtureRow row;
    // Fields are taken in column order; a line that runs out before the third is skipped, and
    // columns after it are ignored.
    if (std::getline(fields, row.file, '\t') && std::getline(fields, row.agent_source, '\t') &&
        std::getline(fields, row.native_event, '\t')) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace vesk_test
