#include "shell/monitor_watch.hpp"

#include <gtest/gtest.h>

#include "fake_window_layer.hpp"

namespace tessaryn::shell {
namespace {

using platform::Monitor;
using Layout = std::vector<Monitor>;

const Monitor kLeft{0, 0, 1920, 1080};
const Monitor kRight{1920, 0, 1280, 720};

class MonitorWatchTest : public ::testing::Test {
 protected:
  testing::FakeWindowLayer layer;
  testing::FakeSleep sleep;
  AppHandle app{.windows = &layer, .sleep = sleep.function()};

  // Runs one turn with the platform listing `listed`; returns whether a rebuild was posted.
  bool turn(std::expected<Layout, std::string> listed) {
    layer.monitors = std::move(listed);
    const auto posted_before = layer.posted_jobs.size();
    const bool posted = watch_turn(app, state);
    EXPECT_EQ(posted, layer.posted_jobs.size() > posted_before);
    return posted;
  }

  // Both player windows exactly over their monitors.
  void windows_in_place() {
    layer.windows = {"player-0", "player-1"};
    layer.areas = {{"player-0", kLeft}, {"player-1", kRight}};
  }

  WatchState state;
  MonitorLayout& last = state.layout;
};

TEST_F(MonitorWatchTest, UnlistableMonitorsGiveTheEmptyLayout) {
  layer.monitors = std::unexpected("no display");
  EXPECT_TRUE(monitor_layout(app).empty());
}

TEST_F(MonitorWatchTest, RebuildsOnEveryKindOfLayoutChange) {
  const std::vector<std::pair<const char*, Layout>> changes = {
      {"monitor added", {kLeft, kRight, {3200, 0, 1920, 1080}}},
      {"order changed", {kRight, kLeft}},
      {"resolution changed", {kLeft, {1920, 0, 1920, 1080}}},
      {"moved", {kLeft, {1920, 10, 1280, 720}}},
      {"monitor removed", {kLeft}},
  };
  for (const auto& [name, layout] : changes) {
    last = {kLeft, kRight};
    EXPECT_TRUE(turn(layout)) << name;
    EXPECT_EQ(last, layout) << name;
  }
}

TEST_F(MonitorWatchTest, SameLayoutDoesNotRebuild) {
  last = {kLeft, kRight};
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
}

TEST_F(MonitorWatchTest, OutageKeepsTheLastLayout) {
  last = {kLeft, kRight};
  EXPECT_FALSE(turn(Layout{}));
  EXPECT_FALSE(turn(std::unexpected("no display")));
  EXPECT_EQ(last, (Layout{kLeft, kRight}));
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
  EXPECT_TRUE(turn(Layout{kLeft}));
}

TEST_F(MonitorWatchTest, FailedFirstListingRebuildsOnTheFirstSuccess) {
  EXPECT_TRUE(turn(Layout{kLeft}));
  EXPECT_FALSE(turn(Layout{kLeft}));
}

TEST_F(MonitorWatchTest, FailedPostStillKeepsTheNewLayout) {
  last = {kLeft};
  layer.posting_fails = true;
  layer.monitors = Layout{kLeft, kRight};
  watch_turn(app, state);
  EXPECT_EQ(last, (Layout{kLeft, kRight}));
  layer.posting_fails = false;
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
}

TEST_F(MonitorWatchTest, MonitorsThatCameAndWentBetweenTwoLooksRebuildOnce) {
  // Off and on again between two looks: the list is as it was, the count is not.
  last = {kLeft, kRight};
  windows_in_place();
  layer.changes = 2;
  EXPECT_TRUE(turn(Layout{kLeft, kRight}));
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
}

TEST_F(MonitorWatchTest, ChangesDuringAnOutageRebuildWhenMonitorsAreBack) {
  last = {kLeft, kRight};
  windows_in_place();
  layer.changes = 2;
  EXPECT_FALSE(turn(Layout{}));
  EXPECT_TRUE(turn(Layout{kLeft, kRight}));
}

TEST_F(MonitorWatchTest, WindowOffItsMonitorRebuildsUntilSeenInPlaceOnce) {
  last = {kLeft, kRight};
  windows_in_place();
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
  layer.areas["player-1"] = kLeft;  // the window manager moved it
  EXPECT_TRUE(turn(Layout{kLeft, kRight}));
  // Still off after that rebuild: no rebuild every turn while it stays there.
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
  layer.areas["player-1"] = kRight;
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
  layer.areas["player-1"] = Monitor{1920, 0, 1280, 700};
  EXPECT_TRUE(turn(Layout{kLeft, kRight}));
  // A change of the monitors is acted on whatever the windows did before.
  layer.changes = 1;
  EXPECT_TRUE(turn(Layout{kLeft, kRight}));
}

TEST_F(MonitorWatchTest, MissingOrHiddenWindowsAreNoPlacementFault) {
  last = {kLeft, kRight};
  layer.windows = {"player-0", "player-1"};
  layer.areas = {{"player-0", kLeft}};  // player-1 is not on screen yet
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
  layer.windows = {"player-0"};  // a failed rebuild left it out
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
}

TEST_F(MonitorWatchTest, StartsFromTheCountAndLayoutOfItsStart) {
  layer.changes = 4;
  layer.monitors = Layout{kLeft, kRight};
  windows_in_place();
  state = watch_start(app);
  EXPECT_EQ(state.layout, (Layout{kLeft, kRight}));
  EXPECT_FALSE(turn(Layout{kLeft, kRight}));
}

TEST_F(MonitorWatchTest, LooksEveryFiveSecondsFromTheLayoutAtItsStart) {
  struct StopWatch {};
  // The platform's answer before each look; the watch's own first listing comes before them.
  std::vector<Layout> looks = {{kLeft, kRight}, {kLeft}, {kLeft}, {kLeft, kRight}};
  std::vector<std::chrono::milliseconds> pauses;
  layer.monitors = Layout{kLeft, kRight};
  AppHandle watched{.windows = &layer, .sleep = [&](std::chrono::milliseconds pause) {
                      pauses.push_back(pause);
                      if (looks.empty()) throw StopWatch{};
                      layer.monitors = looks.front();
                      looks.erase(looks.begin());
                    }};
  EXPECT_THROW(watch_monitors(watched), StopWatch);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(5, std::chrono::seconds(5)));
  // The layout at the start is no change; the removal and the return are one each.
  EXPECT_EQ(layer.posted_jobs.size(), 2u);
}

TEST_F(MonitorWatchTest, PostedJobRebuildsTheWindows) {
  last = {kLeft};
  ASSERT_TRUE(turn(Layout{kLeft, kRight}));
  layer.windows = {"player-0"};
  layer.posted_jobs.back()();
  EXPECT_EQ(layer.windows, (std::vector<std::string>{"player-0", "player-1"}));
}

TEST_F(MonitorWatchTest, FailedRebuildIsReportedOnStandardError) {
  layer.monitors = Layout{kLeft};
  layer.windows = {"player-0"};
  layer.failures["destroy player-0"] = "cannot destroy";
  ::testing::internal::CaptureStderr();
  relaunch_after_monitor_change(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tessaryn: relaunch after monitor change failed: cannot destroy\n");
}

}  // namespace
}  // namespace tessaryn::shell
