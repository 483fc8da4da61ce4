#include "platform/page_liveness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tessaryn::platform {
namespace {

using std::chrono::seconds;

constexpr LivenessClock::time_point kNow{seconds(1000)};

std::optional<LivenessClock::time_point> ago(seconds elapsed) { return kNow - elapsed; }

TEST(PageLiveness, AsksAPageWhoseLoadCommittedAndEndsItsProcessOnceAnAnswerOrALoadIsOverdue) {
  struct Case {
    const char* name;
    PageLiveness page;
    LivenessStep expected;
  };
  constexpr auto none = std::nullopt;
  const Case cases[] = {
      // name, {awaiting its load, loading since, asked at}, step
      {"loaded, not asked", {false, none, none}, LivenessStep::ask},
      {"loaded, asked just now", {false, none, ago(seconds(0))}, LivenessStep::wait},
      {"loaded, answer nearly overdue", {false, none, ago(seconds(29))}, LivenessStep::wait},
      {"loaded, answer overdue", {false, none, ago(seconds(30))}, LivenessStep::stuck},
      // A load is not asked: a process that hangs before its page is there answers nothing.
      {"loading just now", {false, ago(seconds(0)), none}, LivenessStep::wait},
      {"loading slowly", {false, ago(seconds(59)), none}, LivenessStep::wait},
      {"load overdue", {false, ago(seconds(60)), none}, LivenessStep::stuck},
      {"load long overdue", {false, ago(seconds(600)), none}, LivenessStep::stuck},
      // The load counts, not a question that the page before it left unanswered.
      {"loading after a question", {false, ago(seconds(10)), ago(seconds(40))}, LivenessStep::wait},
      // The wait of the back-off before the next load is neither a load nor a question.
      {"waiting for the next load", {true, none, none}, LivenessStep::wait},
      {"waiting for the next load for long",
       {true, ago(seconds(600)), ago(seconds(600))},
       LivenessStep::wait},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_liveness_step(c.page, kNow), c.expected) << c.name;
  }
}

TEST(PageLiveness, AsksAgainOnlyOnceTheLastQuestionWasAnsweredAndCountsItStuckAfterThirtySeconds) {
  struct Case {
    const char* name;
    std::optional<LivenessClock::time_point> asked_at;
    LivenessStep expected;
  };
  const Case cases[] = {
      {"not asked", std::nullopt, LivenessStep::ask},
      {"asked 29 s ago", ago(seconds(29)), LivenessStep::wait},
      {"asked 30 s ago", ago(seconds(30)), LivenessStep::stuck},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_liveness_step(c.asked_at, kNow), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::platform
