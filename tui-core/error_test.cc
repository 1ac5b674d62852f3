/*
 * Checks that a nested error keeps its messages and errno, and that a failed check writes its
 * message and dies by SIGABRT.
 */
#include "tui-core/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "tui-core/check.h"

namespace vesk_tui_core {
namespace {

TEST(Error, ChainJoinsMessagesWithColons) {
  Error e("journal append was not acknowledged within 4000 ms",
          Error("connect to /tmp/s", Error::from_errno(ENOENT)));
  EXPECT_EQ(e.chain(), std::string("journal append was not acknowledged within 4000 ms: connect to /tmp/s: ") +
                           std::strerror(ENOENT));
  // The number stays on the innermost error: os_error() does not search causes, so callers must
  // walk to it.
  EXPECT_EQ(e.cause()->cause()->os_error(), ENOENT);
  EXPECT_EQ(Error("alone").chain(), "alone");
}

TEST(CheckDeathTest, StopsWithTheMessageAndAbort) {
  EXPECT_EXIT(check_fail("broken invariant"), testing::KilledBySignal(SIGABRT), "^broken invariant\n$");
}

}  // namespace
}  // namespace vesk_tui_core
