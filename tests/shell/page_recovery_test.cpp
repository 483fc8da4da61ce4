#include "shell/page_recovery.hpp"

#include <gtest/gtest.h>

#include "fake_window_layer.hpp"

namespace tessaryn::shell {
namespace {

using platform::WebProcessEnd;

struct Case {
  const char* name;
  WebProcessEnd why;
  const char* failure;  // the reload's error, or none
  const char* line;
};

TEST(PageRecovery, LoadsThePageAgainAndSaysWhyInOneLine) {
  const Case cases[] = {
      {"crash", WebProcessEnd::crashed, nullptr,
       "tessaryn: the web process of player-1 ended unexpectedly; its page is loaded again\n"},
      {"memory limit", WebProcessEnd::exceeded_memory_limit, nullptr,
       "tessaryn: the web process of player-1 passed its memory limit; its page is loaded "
       "again\n"},
      {"reload fails", WebProcessEnd::crashed, "window player-1 not found",
       "tessaryn: the web process of player-1 ended unexpectedly; its page cannot be loaded "
       "again: window player-1 not found\n"},
  };
  for (const auto& c : cases) {
    testing::FakeWindowLayer layer;
    layer.windows = {"player-0", "player-1"};
    if (c.failure != nullptr) layer.failures["reload player-1"] = c.failure;
    ::testing::internal::CaptureStderr();
    reload_after_web_process_end(AppHandle{.windows = &layer, .sleep = {}}, "player-1", c.why);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_EQ(layer.log, std::vector<std::string>{"reload player-1"}) << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::shell
