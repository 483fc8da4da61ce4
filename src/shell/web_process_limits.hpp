#pragma once
// What the host gives its web processes so that their memory stays bounded over weeks of
// playing: a malloc arena limit through the environment they inherit from the host, and the
// engine's memory-pressure settings.

#include <optional>
#include <string_view>

#include "platform/application.hpp"

namespace tessaryn::shell {

// glibc's own switch for the number of malloc arenas, and the tunables variable that can
// carry the same setting.
inline constexpr std::string_view kMallocArenaVariable = "MALLOC_ARENA_MAX";
inline constexpr std::string_view kGlibcTunablesVariable = "GLIBC_TUNABLES";
inline constexpr std::string_view kArenaTunable = "glibc.malloc.arena_max=";
// Every thread that frees media buffers otherwise gets an arena of its own, and each new video
// load leaves memory behind in those arenas that glibc never hands back.
inline constexpr std::string_view kWebProcessArenaLimit = "2";

// The arena limit to put into the host's environment (see host_environment), given the two
// variables as the user set them (none when unset); none when the user already chose one.
std::optional<std::string_view> arena_limit_to_set(std::optional<std::string_view> malloc_arena_max,
                                                   std::optional<std::string_view> glibc_tunables);

// A page playing full-screen video, pictures and a menu board keeps about 100 to 150 MiB of
// its own; past a quarter of the limit the process drops caches, past 0.4 all it can, and
// one that still passes the whole limit has run away: the engine ends it and the host loads
// its page again in a new one, long before two monitors' processes fill a 4 GB machine.
inline constexpr platform::WebProcessMemory kWebProcessMemory{
    .limit_mib = 1024,
    .conservative_threshold = 0.25,
    .strict_threshold = 0.4,
    .kill_threshold = 1.0,
};

}  // namespace tessaryn::shell
