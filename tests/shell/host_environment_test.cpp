#include "shell/host_environment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaryn::shell {
namespace {

using Environment = std::vector<std::string>;

TEST(HostEnvironment, AddsTheSupervisorAndTheArenaLimitUnlessTheUserChoseOne) {
  const struct {
    const char* name;
    Environment own;
    Environment host;
  } cases[] = {
      {"nothing chosen",
       {"HOME=/home/wall", "DISPLAY=:0"},
       {"HOME=/home/wall", "DISPLAY=:0", "MALLOC_ARENA_MAX=2", "TESSARYN_SUPERVISOR=4242"}},
      {"the user's limit",
       {"MALLOC_ARENA_MAX=6", "HOME=/h"},
       {"MALLOC_ARENA_MAX=6", "HOME=/h", "TESSARYN_SUPERVISOR=4242"}},
      {"the user's empty limit",
       {"MALLOC_ARENA_MAX="},
       {"MALLOC_ARENA_MAX=", "TESSARYN_SUPERVISOR=4242"}},
      {"the user's tunable",
       {"GLIBC_TUNABLES=glibc.malloc.arena_max=3"},
       {"GLIBC_TUNABLES=glibc.malloc.arena_max=3", "TESSARYN_SUPERVISOR=4242"}},
      {"a longer name is another variable",
       {"MALLOC_ARENA_MAX_OLD=6"},
       {"MALLOC_ARENA_MAX_OLD=6", "MALLOC_ARENA_MAX=2", "TESSARYN_SUPERVISOR=4242"}},
      {"a supervisor variable from elsewhere is replaced",
       {"TESSARYN_SUPERVISOR=17", "HOME=/h", "MALLOC_ARENA_MAX=2"},
       {"HOME=/h", "MALLOC_ARENA_MAX=2", "TESSARYN_SUPERVISOR=4242"}},
  };
  for (const auto& c : cases) EXPECT_EQ(host_environment(c.own, 4242), c.host) << c.name;
}

TEST(HostEnvironment, OnlyTheChildThatNamesItsParentRunsAsTheHost) {
  const struct {
    const char* name;
    std::optional<std::string_view> supervisor;
    int parent;
    bool host;
  } cases[] = {
      {"started by the start-up entry or by hand", std::nullopt, 1, false},
      // Also the program a self-update put in place of the host's: the same process, with
      // the same parent and environment, so it runs as the host and not as a second supervisor.
      {"started by its supervisor", "4242", 4242, true},
      {"the variable came along from another program's tree", "4242", 977, false},
      {"an empty variable", "", 0, false},
      {"trailing text", "4242x", 4242, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_supervised_host(c.supervisor, c.parent), c.host) << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::shell
