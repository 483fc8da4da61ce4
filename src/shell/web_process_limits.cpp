/*
 * Decides whether the host should set a malloc arena limit, deferring to any limit the user
 * already chose.
 */
#include "shell/web_process_limits.hpp"

namespace tessaryn::shell {

std::optional<std::string_view> arena_limit_to_set(std::optional<std::string_view> malloc_arena_max,
                                                   std::optional<std::string_view> glibc_tunables) {
  if (malloc_arena_max) return std::nullopt;
  // Only the arena tunable's name is looked for, not its value.
  if (glibc_tunables && glibc_tunables->find(kArenaTunable) != std::string_view::npos) {
    return std::nullopt;
  }
  return kWebProcessArenaLimit;
}

}  // namespace tessaryn::shell
