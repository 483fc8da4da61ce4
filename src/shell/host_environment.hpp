#pragma once
// The environment the supervisor gives the host it starts. The supervisor builds it whole and
// hands it to the new program, so nothing changes an environment that threads may be reading:
// libraries start threads of their own before `main`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaryn::shell {

// Names the supervisor's pid in the host's environment. A restart in place by the self-update
// keeps the environment and the parent, so the new program runs as the host again.
inline constexpr std::string_view kSupervisorVariable = "TESSARYN_SUPERVISOR";

inline constexpr std::string_view kRestartAfterCrashVariable = "TESSARYN_RESTART_AFTER_CRASH";

// The supervisor's own environment (`own`, "NAME=value" entries) with the variable that names
// `supervisor_pid` and, unless the user chose one, the web processes' malloc arena limit. The
// host's own process reads it as it starts, as do the web processes that inherit it, and so
// does the program that a self-update puts in place, which keeps the host's environment.
std::vector<std::string> host_environment(std::vector<std::string> own, int supervisor_pid);

// Whether this process is the host that its supervisor started: the supervisor variable
// (none when unset) names this process's parent. A variable that came along from elsewhere
// names some other process, and the program then supervises a host of its own.
bool is_supervised_host(std::optional<std::string_view> supervisor, int parent_pid);

}  // namespace tessaryn::shell
