/*
 * Tests how one full-screen player window is made for each monitor, and how those windows are torn
 * down and made again. create_player_windows lists the monitors, then for each index creates,
 * positions, sizes, makes full screen and shows a window, focusing only the first.
 * rebuild_player_windows destroys every window whose label starts with "player-", polls the window
 * list until they are gone, then creates the set again. The fake layer logs each call and can fail
 * any single call, keyed by its log entry.
 */
#include "shell/player_windows.hpp"

#include <gtest/gtest.h>

#include "fake_window_layer.hpp"

namespace tessaryn::shell {
namespace {

using platform::Monitor;
using testing::FakeSleep;
using testing::FakeWindowLayer;
using Log = std::vector<std::string>;

// Fixture sharing a fake window layer and a fake sleep that records pauses instead of waiting,
// both wired into the handle the functions receive.
class PlayerWindowsTest : public ::testing::Test {
 protected:
  FakeWindowLayer layer;
  FakeSleep sleep;
  AppHandle app{.windows = &layer, .sleep = sleep.function()};
};

// Labels, titles and URLs use the monitor index in plain decimal. The title's separator is written
// as escaped UTF-8 bytes.
TEST(PlayerWindowNames, FollowTheIndexWithoutLeadingZeros) {
  EXPECT_EQ(player_window_label(0), "player-0");
  EXPECT_EQ(player_window_label(12), "player-12");
  EXPECT_EQ(player_window_title(1), "Tessaryn \xE2\x80\x94 Monitor 1");
  EXPECT_EQ(player_window_url(12), "index.html?monitor=12&platform=desktop");
}

// Matching is a case-sensitive prefix test on "player-". Anything after the prefix counts, even
// nothing or letters, but a leading space or different case does not.
TEST(PlayerWindowNames, PrefixMarksPlayerWindowsExactly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"player-0", true}, {"player-12", true}, {"player-", true},   {"player-x", true},
      {"player", false},  {"Player-0", false}, {"PLAYER-0", false}, {" player-0", false},
      {"", false},        {"splash", false},
  };
  for (const auto& [label, expected] : cases) {
    EXPECT_EQ(is_player_window_label(label), expected) << label;
  }
}

// Windows are created with visible false and shown only after position, size and full screen are
// set. Negative coordinates for a monitor left of and above the origin are passed through
// unchanged.
TEST_F(PlayerWindowsTest, OneWindowPerMonitorPlacedFullScreenAndOnlyTheFirstFocused) {
  layer.monitors =
      std::vector<Monitor>{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}, {-1080, -200, 1080, 1920}};
  ASSERT_TRUE(create_player_windows(app));
  EXPECT_EQ(layer.log, (Log{
                           "create player-0",
                           "position player-0 0 0",
                           "size player-0 1920 1080",
                           "fullscreen player-0",
                           "show player-0",
                           "focus player-0",
                           "create player-1",
                           "position player-1 1920 0",
                           "size player-1 1280 720",
                           "fullscreen player-1",
                           "show player-1",
                           "create player-2",
                           "position player-2 -1080 -200",
                           "size player-2 1080 1920",
                           "fullscreen player-2",
                           "show player-2",
                       }));
  const auto& spec = layer.specs.at("player-2");
  EXPECT_EQ(spec.title, "Tessaryn \xE2\x80\x94 Monitor 2");
  EXPECT_EQ(spec.url, "index.html?monitor=2&platform=desktop");
  EXPECT_FALSE(spec.options.visible);
  EXPECT_FALSE(spec.options.decorations);
  EXPECT_TRUE(spec.options.always_on_top);
  EXPECT_FALSE(spec.options.always_on_bottom);
  EXPECT_TRUE(spec.options.skip_taskbar);
}

// An empty monitor list still gives one window, made full screen but never positioned or sized.
TEST_F(PlayerWindowsTest, NoMonitorGivesOneUnplacedFocusedWindow) {
  ASSERT_TRUE(create_player_windows(app));
  EXPECT_EQ(layer.log,
            (Log{"create player-0", "fullscreen player-0", "show player-0", "focus player-0"}));
}

// A listing failure returns its text before any window call is made.
TEST_F(PlayerWindowsTest, MonitorsThatCannotBeListedMakeNoWindow) {
  layer.monitors = std::unexpected("no display");
  EXPECT_EQ(create_player_windows(app).error(), "no display");
  EXPECT_TRUE(layer.log.empty());
}

// Creation stops at the first failure. Windows already made are kept, and later indexes are not
// tried.
TEST_F(PlayerWindowsTest, FailedCreationStopsTheSetAndKeepsEarlierWindows) {
  layer.monitors = std::vector<Monitor>{{0, 0, 800, 600}, {800, 0, 800, 600}, {1600, 0, 800, 600}};
  layer.failures["create player-1"] = "label in use";
  EXPECT_EQ(create_player_windows(app).error(), "label in use");
  EXPECT_EQ(layer.windows, (Log{"player-0"}));
  EXPECT_EQ(std::ranges::count(layer.log, std::string("create player-2")), 0);
}

// A placement failure neither destroys the window nor retries, so the failing call is the last log
// entry.
TEST_F(PlayerWindowsTest, FailedPlacementLeavesTheWindowInTheStateReached) {
  layer.monitors = std::vector<Monitor>{{0, 0, 800, 600}};
  layer.failures["size player-0 800 600"] = "cannot resize";
  EXPECT_EQ(create_player_windows(app).error(), "cannot resize");
  EXPECT_EQ(layer.windows, (Log{"player-0"}));
  EXPECT_EQ(layer.log.back(), "size player-0 800 600");
}

// A refused focus does not fail the set.
TEST_F(PlayerWindowsTest, FailedFocusIsIgnored) {
  layer.failures["focus player-0"] = "refused";
  EXPECT_TRUE(create_player_windows(app));
}

// Every prefixed label is destroyed, including the bare "player-", and other windows are left
// alone. The new windows are listed after the surviving ones.
TEST_F(PlayerWindowsTest, RebuildReplacesPlayerWindowsAndLeavesOthersAlone) {
  layer.monitors = std::vector<Monitor>{{0, 0, 800, 600}, {800, 0, 800, 600}};
  layer.windows = {"player-0", "splash", "player-", "player-1"};
  ASSERT_TRUE(rebuild_player_windows(app));
  EXPECT_EQ(layer.windows, (Log{"splash", "player-0", "player-1"}));
  EXPECT_EQ(std::ranges::count(layer.log, std::string("destroy player-")), 1);
  EXPECT_EQ(std::ranges::count(layer.log, std::string("destroy splash")), 0);
}

// The first poll after destroying already finds the old windows gone, so no sleep happens.
TEST_F(PlayerWindowsTest, RebuildDoesNotSleepWhenOldWindowsAreGoneAtOnce) {
  layer.windows = {"player-0"};
  ASSERT_TRUE(rebuild_player_windows(app));
  EXPECT_TRUE(sleep.pauses.empty());
  EXPECT_EQ(layer.list_calls, 2);  // the list to destroy, and one poll
}

// Each poll that still sees an old window is followed by a 25 ms sleep, so three lingering polls
// give three pauses.
TEST_F(PlayerWindowsTest, RebuildPollsUntilOldWindowsLeaveTheList) {
  layer.windows = {"player-0"};
  layer.destroyed_windows_linger_for = 3;
  ASSERT_TRUE(rebuild_player_windows(app));
  EXPECT_EQ(sleep.pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(25)));
}

// After 100 pauses (101 listings counting the first) the rebuild stops waiting and creates anyway.
// Here that create fails because the label is still taken.
TEST_F(PlayerWindowsTest, RebuildGivesUpWaitingAfterAHundredPolls) {
  layer.windows = {"player-0"};
  layer.destroyed_windows_linger_for = 1000;
  layer.failures["create player-0"] = "label player-0 in use";
  EXPECT_EQ(rebuild_player_windows(app).error(), "label player-0 in use");
  EXPECT_EQ(sleep.pauses.size(), 100u);
  EXPECT_EQ(layer.list_calls, 101);
}

// A failed destroy returns before any further window is destroyed or created, so both old windows
// remain.
TEST_F(PlayerWindowsTest, FailedDestroyStopsTheRebuild) {
  layer.windows = {"player-0", "player-1"};
  layer.failures["destroy player-0"] = "cannot destroy";
  EXPECT_EQ(rebuild_player_windows(app).error(), "cannot destroy");
  EXPECT_EQ(layer.windows, (Log{"player-0", "player-1"}));
  EXPECT_EQ(std::ranges::count(layer.log, std::string("create player-0")), 0);
}

}  // namespace
}  // namespace tessaryn::shell
