/*
 * Checks both scope lookups against hand-written tables, so that a change to the table they read
 * shows up as a failing row. The identifier tests feed resource_id_has_kind well-formed and
 * damaged ids, and the name tests feed canonical_resource_scope each style of spelling. Names that
 * stop the process are kept in a separate death test, because such a call never returns to the
 * loop that made it. RESOURCE_SCOPES supplies the full list of names wherever a test must cover
 * them all.
 */
#include "tui-core/resource/scope.h"

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/stop_regex.h"

namespace vesk_tui_core::resource {
namespace {

using vesk_test::exact_stop_regex;

// Thirty-two digits, with each of the sixteen allowed characters appearing twice. The tables below
// are function-local statics, built when their test first runs, so this string already exists by
// then.
const std::string HEX32 = "0123456789abcdef0123456789abcdef";

// Crosses 16 prefixes with all 18 scope names, giving 288 checks. "request" and "sidebar_plugin"
// have no row, yet are still tried as kinds and must be refused for each id.
TEST(ResourceIdHasKind, EachPrefixBelongsToExactlyItsScope) {
  // The identifier prefixes of the scope table, including the four that differ from the scope name.
  static const struct {
    const char* scope;
    const char* prefix;
  } cases[] = {
      {"machine", "machine_"},
      {"session", "session_"},
      {"workspace", "ws_"},
      {"screen", "screen_"},
      {"pane", "pane_"},
      {"tab", "tab_"},
      {"terminal", "term_"},
      {"browser", "browser_"},
      {"client", "client_"},
      {"split", "split_"},
      {"stream", "stream_"},
      {"notification", "notification_"},
      {"agent", "agent_"},
      {"frontend_projection", "projection_"},
      {"pairing_request", "pairing_"},
      {"sidebar_view", "sidebar_view_"},
  };
  for (const auto& c : cases) {
    const std::string id = c.prefix + HEX32;
    for (std::string_view kind : RESOURCE_SCOPES) {
      // The right side is true for one kind per id: "ws_" and the digits must pass as "workspace"
      // and fail for the other 17.
      EXPECT_EQ(resource_id_has_kind(id, kind), kind == c.scope) << id << " as kind " << kind;
    }
  }
}

// Several rows keep the valid length of 37 bytes, so the length test alone cannot refuse them.
// "term" + 32 digits + "0" is 4 + 32 + 1 = 37 and fails on the prefix, while 31 digits and a space
// fail on the last character.
TEST(ResourceIdHasKind, RejectsEverythingButTheExactForm) {
  static const struct {
    std::string id;
    const char* kind;
    const char* note;
  } cases[] = {
      {"term_0123456789Abcdef0123456789abcdef", "terminal", "one upper-case hex letter"},
      {"TERM_" + HEX32, "terminal", "upper-case prefix"},
      {"term_" + HEX32.substr(1), "terminal", "31 digits"},
      {"term_" + HEX32 + "0", "terminal", "33 digits"},
      {"term_0123456789abcdeg0123456789abcdef", "terminal", "letter beyond f"},
      {" term_" + HEX32, "terminal", "leading space"},
      {"term_" + HEX32 + "\n", "terminal", "trailing line feed"},
      {"term_" + HEX32.substr(1) + " ", "terminal", "trailing space in place of a digit"},
      {"term" + HEX32 + "0", "terminal", "prefix without its underscore"},
      {"", "terminal", "empty"},
      {"term_", "terminal", "prefix alone"},
      {"term_" + HEX32, "term", "kind names are scope names, not stems"},
      {"ws_" + HEX32, "ws", "workspace stem is not a kind"},
      {"term_" + HEX32, "Terminal", "capitalised kind"},
      {"term_" + HEX32, "terminals", "plural kind"},
      {"term_" + HEX32, "TerminalPublicId", "type name as kind"},
      {"request_" + HEX32, "request", "request has no identifier"},
      {"sidebar_plugin_" + HEX32, "sidebar_plugin", "sidebar_plugin has no identifier"},
      {"", "request", "empty request"},
      {"term_" + HEX32, "", "empty kind"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(resource_id_has_kind(c.id, c.kind)) << c.note;
  }
}

// "ws" must be matched before trailing s letters are removed, or it would become "w". "panesss"
// shows that every trailing s goes, not just one, and "TerminalPublicIds" that the removal also
// applies to type names.
TEST(CanonicalResourceScope, MapsEverySpellingToItsScope) {
  static const struct {
    const char* name;
    const char* scope;
  } cases[] = {
      {"terminals", "terminal"},
      {"term", "terminal"},
      {"terms", "terminal"},
      {"TerminalPublicId", "terminal"},
      {"TerminalPublicIds", "terminal"},
      {"ws", "workspace"},
      {"workspaces", "workspace"},
      {"WorkspacePublicId", "workspace"},
      {"pairing", "pairing_request"},
      {"pairing_requests", "pairing_request"},
      {"PairingRequestPublicId", "pairing_request"},
      {"projections", "frontend_projection"},
      {"FrontendProjectionPublicId", "frontend_projection"},
      {"panesss", "pane"},
      {"sidebar_plugins", "sidebar_plugin"},
      {"SidebarPluginPublicId", "sidebar_plugin"},
      {"NotificationPublicId", "notification"},
      {"sidebar_views", "sidebar_view"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_resource_scope(c.name), c.scope) << c.name;
  }
  // A scope name must map to itself. None of these names ends in s, so the stripping leaves them
  // whole.
  for (std::string_view scope : RESOURCE_SCOPES) {
    // The row for "request" is not an error scope, so looking it up would abort the test process.
    if (scope == "request") continue;
    EXPECT_EQ(canonical_resource_scope(scope), scope);
  }
}

// The message shows the name as it stands after stripping: "requests" is reported as "request",
// and "sss" as an empty text. Only a lower-case s at the very end is removed, so "terminalS" and
// "terminals " are reported unchanged.
TEST(CanonicalResourceScopeDeathTest, StopsOnUnknownNameShowingItWithoutTrailingS) {
  static const struct {
    std::string name;
    const char* message;
  } cases[] = {
      {"wss", R"(unknown catalog resource scope "w")"},
      {"request", R"(unknown catalog resource scope "request")"},
      {"requests", R"(unknown catalog resource scope "request")"},
      {"Terminal", R"(unknown catalog resource scope "Terminal")"},
      {"TERMINALS", R"(unknown catalog resource scope "TERMINALS")"},
      {"terminalS", R"(unknown catalog resource scope "terminalS")"},
      {"terminals ", R"(unknown catalog resource scope "terminals ")"},
      {"", R"(unknown catalog resource scope "")"},
      {"sss", R"(unknown catalog resource scope "")"},
      {"ws_", R"(unknown catalog resource scope "ws_")"},
      {"pane\ts", R"(unknown catalog resource scope "pane\t")"},
  };
  for (const auto& c : cases) {
    // EXPECT_EXIT runs the call in a child process, so the loop survives each abort and can go on
    // to the next row.
    EXPECT_EXIT(canonical_resource_scope(c.name), testing::KilledBySignal(SIGABRT), exact_stop_regex(c.message))
        << c.name;
  }
}

}  // namespace
}  // namespace vesk_tui_core::resource
