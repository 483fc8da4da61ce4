/*
 * arena_limit_to_set returns the web process's arena cap only when the user gave no arena-max
 * value and the tunables string has no glibc.malloc.arena_max entry, wherever it sits among the
 * colon-separated entries.
 */
#include "shell/web_process_limits.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tessaryn::shell {
namespace {

struct Case {
  const char* name;
  // None means unset; an empty string still counts as the user's choice and suppresses the cap.
  std::optional<std::string_view> malloc_arena_max;
  std::optional<std::string_view> glibc_tunables;
  std::optional<std::string_view> expected;
};

TEST(ArenaLimit, IsSetOnlyWhereTheUserChoseNone) {
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, kWebProcessArenaLimit},
      {"user's limit", "8", std::nullopt, std::nullopt},
      {"user's empty variable", "", std::nullopt, std::nullopt},
      {"user's tunable", std::nullopt, "glibc.malloc.arena_max=4", std::nullopt},
      {"tunable among others", std::nullopt,
       "glibc.malloc.trim_threshold=131072:glibc.malloc.arena_max=4", std::nullopt},
      {"other tunables only", std::nullopt, "glibc.malloc.arena_test=2", kWebProcessArenaLimit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arena_limit_to_set(c.malloc_arena_max, c.glibc_tunables), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::shell
