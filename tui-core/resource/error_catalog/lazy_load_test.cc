/*
 * Shows that the catalog is loaded only when needed: accepting well-formed terminal ids leaves the
 * parse count at 0, then threads that each reject an id and fetch the catalog bring it to 1 and
 * see one address. The accepting half must run first, since nothing lowers the count after a load.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/terminal_public_id.h"

namespace vesk_tui_core::resource {
namespace {

// One test in its own executable: the parse count starts at zero only in a fresh process.
TEST(CatalogLoad, AcceptingIdsNeverParsesAndConcurrentFirstRejectionsParseOnce) {
  for (const char* text : {"term_0123456789abcdef0123456789abcdef", "term_ffffffffffffffffffffffffffffffff"}) {
    ASSERT_TRUE(TerminalPublicId::parse(text).has_value()) << text;
  }
  EXPECT_EQ(catalog_parse_count(), 0u);

  constexpr int THREADS = 8;
  // Sized before the threads start, so each writes only its own element and nothing is
  // reallocated.
  std::vector<const Json*> seen(THREADS, nullptr);
  std::vector<std::string> codes(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([i, &seen, &codes] {
      // term_0 and the like lack the 32 hex digits of the accepted ids, so the rejection path runs
      // in each thread.
      auto id = TerminalPublicId::parse("term_" + std::to_string(i));
      if (!id) codes[i] = id.error().code();
      seen[i] = &CATALOG.get();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(catalog_parse_count(), 1u);
  for (int i = 0; i < THREADS; ++i) {
    EXPECT_EQ(codes[i], "selector.invalid") << i;
    EXPECT_EQ(seen[i], seen[0]) << i;
  }
}

}  // namespace
}  // namespace vesk_tui_core::resource
