/*
 * Checks the window handlers against a fake window layer: which closes are refused, which exit
 * requests end the event loop, and how a second launch is answered by focusing a window.
 */
#include "shell/window_handlers.hpp"

#include <gtest/gtest.h>

#include "fake_window_layer.hpp"

namespace tessaryn::shell {
namespace {

using platform::CloseDecision;
using platform::ExitDecision;

// Only labels beginning with the exact, case-sensitive prefix player- are kept open, even with
// nothing after the dash.
TEST(CloseGuard, RefusesToClosePlayerWindowsOnly) {
  const std::vector<std::pair<std::string, CloseDecision>> cases = {
      {"player-0", CloseDecision::prevent}, {"player-12", CloseDecision::prevent},
      {"player-", CloseDecision::prevent},  {"player", CloseDecision::allow},
      {"Player-0", CloseDecision::allow},   {"settings", CloseDecision::allow},
  };
  for (const auto& [label, decision] : cases) {
    EXPECT_EQ(guard_player_window_close(label), decision) << label;
  }
}

// A request without a code is held off; any code, zero or negative, lets the loop end.
TEST(ExitPolicy, OnlyAnExitWithACodeEndsTheLoop) {
  EXPECT_EQ(keep_alive_on_exit_request(std::nullopt), ExitDecision::prevent);
  EXPECT_EQ(keep_alive_on_exit_request(0), ExitDecision::allow);
  EXPECT_EQ(keep_alive_on_exit_request(3), ExitDecision::allow);
  EXPECT_EQ(keep_alive_on_exit_request(-1), ExitDecision::allow);
}

// The window is picked by the label player-0, not by its place in the list; the launch's arguments
// and directory change nothing.
TEST(SecondLaunch, FocusesTheFirstPlayerWindow) {
  testing::FakeWindowLayer layer;
  layer.windows = {"player-1", "player-0"};
  focus_first_player_window(AppHandle{.windows = &layer, .sleep = {}}, {"tessaryn", "--x"}, "/");
  EXPECT_EQ(layer.log, std::vector<std::string>{"focus player-0"});
}

// With player-0 gone no other player window is focused, so the log stays empty.
TEST(SecondLaunch, DoesNothingWhileTheFirstPlayerWindowIsGone) {
  testing::FakeWindowLayer layer;
  layer.windows = {"player-1"};
  focus_first_player_window(AppHandle{.windows = &layer, .sleep = {}}, {}, "/");
  EXPECT_TRUE(layer.log.empty());
}

}  // namespace
}  // namespace tessaryn::shell
