/*
 * Tests the command access check of the application context: which window labels and page URLs may
 * call which host commands, how label patterns with '*' match, and that a denial wins over a
 * grant. Most cases use the generated context, so they pin down the configured grants as well as
 * the matching rules.
 */
#include "context/access_control.hpp"

#include <gtest/gtest.h>

#include "context/application_context.hpp"
#include "platform/web_host.hpp"

namespace tessaryn::context {
namespace {

const std::string kPage = std::string(platform::kPageOrigin) + "/index.html?monitor=0";

TEST(AccessControl, player_pattern_matches_whole_label_case_sensitively) {
  struct Case {
    std::string_view label;
    bool admitted;
  };
  // "player-" is admitted while "player0" and "Player-0" are not. So a label must carry the exact
  // prefix "player-", case included, and may end right there.
  const Case cases[] = {
      {"player-0", true},  {"player-12", true},  {"player-", true},
      {"Player-0", false}, {"player", false},    {"player0", false},
      {"main", false},     {"xplayer-0", false}, {"", false},
  };
  const ApplicationContext context = build_generated_context();
  for (const Case& c : cases) {
    EXPECT_EQ(
        check_command_access(context.access_control, c.label, kPage, "secure_get").has_value(),
        c.admitted)
        << c.label;
  }
}

TEST(AccessControl, wildcard_stands_for_any_run_of_characters) {
  EXPECT_TRUE(label_matches_pattern("a*b*c", "a-b-b-c"));
  EXPECT_TRUE(label_matches_pattern("*", ""));
  EXPECT_FALSE(label_matches_pattern("a*b", "a-b-c"));
  // Without a wildcard the whole label must equal the pattern, so a pattern never matches a longer
  // label by its prefix.
  EXPECT_FALSE(label_matches_pattern("player-", "player-1"));
}

TEST(AccessControl, only_the_hosts_own_pages_are_local) {
  struct Case {
    std::string_view url;
    bool local;
  };
  // Besides other schemes and hosts, these cases refuse userinfo, ports, backslashes,
  // percent-encoded dots, longer host names, a missing "//" and an upper-case scheme. Only the
  // bare host with an optional path, query or fragment is local.
  const Case cases[] = {
      {"tessaryn://player", true},
      {"tessaryn://player/", true},
      {"tessaryn://player/index.html?monitor=3&platform=desktop", true},
      {"tessaryn://player#top", true},
      {"https://example.com/", false},
      {"https://player/index.html", false},
      {"tessaryn://player.example.com/", false},
      {"tessaryn://player:8080/", false},
      {"tessaryn://user@player/", false},
      {"tessaryn://player@evil.example/", false},
      {"tessaryn://player\\evil.example/", false},
      {"tessaryn://playerx/", false},
      {"tessaryn://player%2Eevil.example/", false},
      {"tessaryn:player/", false},
      {"TESSARYN://player/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_host_page(c.url), c.local) << c.url;
}

TEST(AccessControl, refuses_remote_pages_and_unknown_names_with_the_command_in_the_text) {
  const ApplicationContext context = build_generated_context();
  struct Case {
    std::string_view label;
    std::string_view url;
    std::string_view command;
  };
  // Command names must match exactly: a changed case, a trailing space, extra letters and an
  // embedded NUL (14 bytes: "get_monitors", NUL, "x") are all refused. Plugin commands are not
  // granted, and the "settings" label is refused even from the host page.
  const Case refused[] = {
      {"player-0", "https://example.com/", "secure_get"},
      {"player-0", kPage, "Secure_get"},
      {"player-0", kPage, "secure_get "},
      {"player-0", kPage, "secure_gets"},
      {"player-0", kPage, std::string_view("get_monitors\0x", 14)},
      {"player-0", kPage, "plugin:autostart|enable"},
      {"player-0", kPage, "plugin:updater|check"},
      {"player-0", kPage, "plugin:window|close"},
      {"settings", kPage, "get_monitors"},
  };
  for (const Case& c : refused) {
    const auto verdict = check_command_access(context.access_control, c.label, c.url, c.command);
    ASSERT_FALSE(verdict.has_value()) << c.command;
    EXPECT_NE(verdict.error().find("\"" + std::string(c.command) + "\""), std::string::npos)
        << verdict.error();
  }
}

TEST(AccessControl, grants_exactly_the_five_host_commands) {
  const ApplicationContext context = build_generated_context();
  std::vector<std::string> granted;
  for (const auto& [command, grants] : context.access_control.allowed) {
    granted.push_back(command);
    EXPECT_TRUE(check_command_access(context.access_control, "player-1", kPage, command));
  }
  // The expected list is in alphabetical order, so the comparison also requires the allowed table
  // to iterate in name order.
  EXPECT_EQ(granted, (std::vector<std::string>{"get_monitors", "relaunch_windows", "secure_delete",
                                               "secure_get", "secure_set"}));
  EXPECT_TRUE(context.access_control.denied.empty());
}

TEST(AccessControl, a_denied_command_is_refused_even_when_allowed) {
  AccessControlData access;
  access.allowed["secure_get"].push_back(CommandGrant{{"player-*"}});
  access.denied["secure_get"].push_back(CommandGrant{{"player-*"}});
  EXPECT_FALSE(check_command_access(access, "player-0", kPage, "secure_get"));
}

}  // namespace
}  // namespace tessaryn::context
