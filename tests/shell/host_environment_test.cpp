/*
 * Tests how the supervisor builds the environment of the host program it starts, and how a program
 * reads its environment back to decide whether it is that host. host_environment turns the
 * supervisor's own variables into the host's base set. start_environment adds the per-start
 * variables to that base. supervisor_line and is_supervised_host parse the values on the host's
 * side.
 */
#include "shell/host_environment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaryn::shell {
namespace {

using Environment = std::vector<std::string>;

// MALLOC_ARENA_MAX=2 is added only when neither that exact name (even with an empty value) nor a
// GLIBC_TUNABLES value setting arena_max is present. In every case TESSARYN_SUPERVISOR goes last
// with the given id, after any inherited copy and any per-start variables are dropped. The other
// variables keep their order.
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
      // A program that a host without its supervisor started anew has the host's variables.
      {"what a start set is left to the next start",
       {"TESSARYN_RESTART_AFTER_CRASH=1", "HOME=/h", "TESSARYN_SUPERVISOR_LINE=5",
        "MALLOC_ARENA_MAX=2"},
       {"HOME=/h", "MALLOC_ARENA_MAX=2", "TESSARYN_SUPERVISOR=4242"}},
  };
  // The case name is streamed into the failure message so the failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(host_environment(c.own, 4242), c.host) << c.name;
}

// Per-start variables follow the host set. The line descriptor number is added every time, and the
// crash mark only when the flag is true.
TEST(HostEnvironment, EachStartNamesItsLineAndMarksAStartAfterACrash) {
  const Environment host{"HOME=/h", "TESSARYN_SUPERVISOR=4242"};
  EXPECT_EQ(start_environment(host, 7, false),
            (Environment{"HOME=/h", "TESSARYN_SUPERVISOR=4242", "TESSARYN_SUPERVISOR_LINE=7"}));
  EXPECT_EQ(start_environment(host, 7, true),
            (Environment{"HOME=/h", "TESSARYN_SUPERVISOR=4242", "TESSARYN_SUPERVISOR_LINE=7",
                         "TESSARYN_RESTART_AFTER_CRASH=1"}));
  // The mark of one start does not carry over to the next, made from the same host environment.
  EXPECT_EQ(start_environment(host_environment({"HOME=/h", "MALLOC_ARENA_MAX=2"}, 4242), 3, false),
            (Environment{"HOME=/h", "MALLOC_ARENA_MAX=2", "TESSARYN_SUPERVISOR=4242",
                         "TESSARYN_SUPERVISOR_LINE=3"}));
}

// Only a plain non-negative decimal number gives a descriptor. An unset, empty, negative or padded
// value, or one spelled in letters, gives none.
TEST(HostEnvironment, TheLineVariableNamesADescriptorOrNone) {
  const struct {
    std::optional<std::string_view> variable;
    std::optional<int> line;
  } cases[] = {
      {"5", 5},
      {"12", 12},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"5 ", std::nullopt},
      {"five", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supervisor_line(c.variable), c.line) << c.variable.value_or("(unset)");
  }
}

// A program runs as host only when TESSARYN_SUPERVISOR holds exactly its parent's process id. The
// parent comparison rejects a value inherited through an unrelated process tree, and any text
// after the digits fails the parse.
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
