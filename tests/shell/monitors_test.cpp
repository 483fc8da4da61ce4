/*
 * Tests how the monitor list becomes the compact JSON reply to a monitors request.
 * monitor_info_json marks primaries by comparing whole rectangles. get_monitors asks the window
 * layer for the list and the primary, then formats them.
 */
#include "shell/monitors.hpp"

#include <gtest/gtest.h>

#include "fake_window_layer.hpp"

namespace tessaryn::shell {
namespace {

using platform::Monitor;

struct Case {
  const char* name;
  std::vector<Monitor> monitors;
  std::optional<Monitor> primary;
  const char* reply;
};

// A monitor counts as primary when its whole rectangle equals the primary's, so two identical
// entries are both marked. When the primary is unknown or matches nothing, the first listed
// monitor is marked instead. Resolution is written as width x height, so the portrait monitor
// gives 1080x1920.
TEST(GetMonitors, MarksThePrimaryAndWritesCompactRecordsInListOrder) {
  const Monitor left{0, 0, 1280, 1024};
  const Monitor right{1280, 0, 1920, 1080};
  const std::vector<Case> cases = {
      {"primary second",
       {left, right},
       right,
       R"([{"index":0,"resolution":"1280x1024","is_primary":false},)"
       R"({"index":1,"resolution":"1920x1080","is_primary":true}])"},
      {"primary unknown",
       {right, left},
       std::nullopt,
       R"([{"index":0,"resolution":"1920x1080","is_primary":true},)"
       R"({"index":1,"resolution":"1280x1024","is_primary":false}])"},
      {"primary matches none",
       {left, right},
       Monitor{5, 0, 1280, 1024},
       R"([{"index":0,"resolution":"1280x1024","is_primary":true},)"
       R"({"index":1,"resolution":"1920x1080","is_primary":false}])"},
      {"two match the primary",
       {left, left},
       left,
       R"([{"index":0,"resolution":"1280x1024","is_primary":true},)"
       R"({"index":1,"resolution":"1280x1024","is_primary":true}])"},
      {"portrait",
       {{0, 0, 1080, 1920}},
       Monitor{0, 0, 1080, 1920},
       R"([{"index":0,"resolution":"1080x1920","is_primary":true}])"},
      {"none", {}, left, "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor_info_json(c.monitors, c.primary), c.reply) << c.name;
  }
}

// A listing failure comes back as the error with the platform's text unchanged.
TEST(GetMonitors, UnlistableMonitorsFailWithThePlatformText) {
  testing::FakeWindowLayer layer;
  layer.monitors = std::unexpected("no display");
  EXPECT_EQ(get_monitors(layer).error(), "no display");
}

// A failed primary lookup falls back the same way as an unknown primary: index 0 is marked.
TEST(GetMonitors, FailedPrimaryLookupMakesTheFirstPrimary) {
  testing::FakeWindowLayer layer;
  layer.monitors = std::vector<Monitor>{{0, 0, 800, 600}, {800, 0, 800, 600}};
  layer.primary = std::unexpected("no primary");
  EXPECT_EQ(*get_monitors(layer), R"([{"index":0,"resolution":"800x600","is_primary":true},)"
                                  R"({"index":1,"resolution":"800x600","is_primary":false}])");
}

}  // namespace
}  // namespace tessaryn::shell
