/*
 * Builds the environments the supervisor hands to programs it starts. It strips any supervisor
 * variables inherited from outside, may add the malloc arena limit, and names the supervisor's
 * pid. start_environment adds the per-start line number and the crash flag. The two readers parse
 * these variables back strictly.
 */
#include "shell/host_environment.hpp"

#include <algorithm>
#include <charconv>

#include "shell/web_process_limits.hpp"

namespace tessaryn::shell {

namespace {

std::optional<std::string_view> value_of(const std::vector<std::string>& environment,
                                         std::string_view name) {
  for (const std::string& entry : environment) {
    // The name must be followed directly by '=', so "FOOBAR=1" does not match "FOO". The first
    // matching entry wins.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string entry(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value);
}

std::optional<int> whole_number(std::string_view text) {
  int number = 0;
  const auto* end = text.data() + text.size();
  const auto [stopped, failed] = std::from_chars(text.data(), end, number);
  // The whole text must be a number in int range, so "", "12x" and " 12" fail. from_chars does
  // accept a leading '-', as in "-3".
  if (failed != std::errc{} || stopped != end) return std::nullopt;
  return number;
}

}  // namespace

std::vector<std::string> host_environment(std::vector<std::string> own, int supervisor_pid) {
  for (const auto name :
       {kSupervisorVariable, kSupervisorLineVariable, kRestartAfterCrashVariable}) {
    const std::string prefix = entry(name, "");
    // Every "NAME=" entry is removed, so values inherited from an outer supervisor never reach the
    // host next to the new ones.
    std::erase_if(own, [&](const std::string& e) { return e.starts_with(prefix); });
  }
  // The arena limit is appended only when arena_limit_to_set yields one from the current values of
  // the two variables.
  if (const auto limit = arena_limit_to_set(value_of(own, kMallocArenaVariable),
                                            value_of(own, kGlibcTunablesVariable))) {
    own.push_back(entry(kMallocArenaVariable, *limit));
  }
  own.push_back(entry(kSupervisorVariable, std::to_string(supervisor_pid)));
  return own;
}

std::vector<std::string> start_environment(std::vector<std::string> host, int line,
                                           bool after_crash) {
  // The line number is added for each start. The crash flag is added only after a crash, with the
  // value "1".
  host.push_back(entry(kSupervisorLineVariable, std::to_string(line)));
  if (after_crash) host.push_back(entry(kRestartAfterCrashVariable, "1"));
  return host;
}

std::optional<int> supervisor_line(std::optional<std::string_view> variable) {
  const auto line = variable ? whole_number(*variable) : std::nullopt;
  // A line that is unset, not a whole number, or negative gives no value.
  if (!line || *line < 0) return std::nullopt;
  return line;
}

bool is_supervised_host(std::optional<std::string_view> supervisor, int parent_pid) {
  // An unset or unparsable variable compares as no value, which never equals a pid.
  return supervisor && whole_number(*supervisor) == parent_pid;
}

}  // namespace tessaryn::shell
