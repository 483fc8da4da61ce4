#include "shell/web_process_limits.hpp"

#include <cstdlib>
#include <string>

namespace tessaryn::shell {

namespace {

std::optional<std::string_view> variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string_view> arena_limit_to_set(std::optional<std::string_view> malloc_arena_max,
                                                   std::optional<std::string_view> glibc_tunables) {
  if (malloc_arena_max) return std::nullopt;
  if (glibc_tunables && glibc_tunables->find(kArenaTunable) != std::string_view::npos) {
    return std::nullopt;
  }
  return kWebProcessArenaLimit;
}

void limit_web_process_arenas() {
  const auto limit =
      arena_limit_to_set(variable(kMallocArenaVariable), variable(kGlibcTunablesVariable));
  if (limit) {
    setenv(std::string(kMallocArenaVariable).c_str(), std::string(*limit).c_str(), 0);
  }
}

}  // namespace tessaryn::shell
