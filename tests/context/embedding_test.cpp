// The generator's own pieces: which scripts of a page count as inline, and how the
// capability file resolves into grants.

#include <gtest/gtest.h>

#include "embedding/access_grants.hpp"
#include "embedding/inline_scripts.hpp"

namespace tessaryn::tools {
namespace {

TEST(InlineScripts, takes_the_text_of_scripts_without_src_in_document_order) {
  struct Case {
    std::string_view html;
    std::vector<std::string> scripts;
  };
  const Case cases[] = {
      {"<script>a()</script><script type=\"module\">b()</script>", {"a()", "b()"}},
      {"<script src=\"/x.js\"></script><script>a()</script>", {"a()"}},
      // A data attribute that ends in "src" does not make a script external.
      {"<script nomodule data-src=\"/e.js\">System.import(1)</script>", {"System.import(1)"}},
      {"<SCRIPT>a()</Script >", {"a()"}},
      {"<script data-x=\"a>b\">c()</script>", {"c()"}},
      {"<script></script><script> </script>", {" "}},
      {"<!-- <script>old()</script> --><script>new_()</script>", {"new_()"}},
      {"<scripts>no</scripts><script>yes()</script>", {"yes()"}},
      // Comments end where the HTML parser ends them, so no later script is lost.
      {"<!--><script>a()</script>", {"a()"}},
      {"<!---><script>a()</script>", {"a()"}},
      {"<!-- x --!><script>a()</script>", {"a()"}},
      {"<!----><script>a()</script>", {"a()"}},
      // Only "</script" followed by a blank, "/" or ">" ends the text.
      {"<script>x=\"</scripts>\"</script >", {"x=\"</scripts>\""}},
      {"<script>a()</script/>", {"a()"}},
      // The browser hashes the text after line-break normalisation.
      {"<script>a()\r\nb()\rc()</script>", {"a()\nb()\nc()"}},
      {"<script>unterminated()", {"unterminated()"}},
  };
  for (const Case& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST(AccessGrants, resolves_allow_permissions_to_commands_with_the_window_patterns) {
  const auto commands = nlohmann::json::parse(R"({"commands": ["get_monitors", "secure_get"]})");
  const auto capability = nlohmann::json::parse(
      R"({"windows": ["player-*"], "local": true,
          "permissions": ["allow-secure-get", "allow-get-monitors", "deny-secure-get"]})");
  const auto access = resolve_access(commands, capability);
  ASSERT_TRUE(access) << access.error();
  ASSERT_EQ(access->allowed.size(), 2u);
  EXPECT_EQ(access->allowed[0].command, "get_monitors");
  EXPECT_EQ(access->allowed[1].command, "secure_get");
  EXPECT_EQ(access->allowed[1].window_patterns, std::vector<std::string>{"player-*"});
  ASSERT_EQ(access->denied.size(), 1u);
  EXPECT_EQ(access->denied[0].command, "secure_get");
}

TEST(AccessGrants, refuses_capabilities_it_cannot_enforce) {
  const auto commands = nlohmann::json::parse(R"({"commands": ["secure_get"]})");
  const char* refused[] = {
      R"({"windows": ["player-*"], "local": false, "permissions": ["allow-secure-get"]})",
      R"({"windows": ["player-?"], "local": true, "permissions": ["allow-secure-get"]})",
      R"({"windows": [], "local": true, "permissions": ["allow-secure-get"]})",
      R"({"windows": ["player-*"], "local": true, "permissions": ["allow-secure-set"]})",
  };
  for (const char* capability : refused) {
    EXPECT_FALSE(resolve_access(commands, nlohmann::json::parse(capability))) << capability;
  }
}

}  // namespace
}  // namespace tessaryn::tools
