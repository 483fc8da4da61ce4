#include "shell/host_environment.hpp"

#include <algorithm>
#include <charconv>

#include "shell/web_process_limits.hpp"

namespace tessaryn::shell {

namespace {

std::optional<std::string_view> value_of(const std::vector<std::string>& environment,
                                         std::string_view name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string entry(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value);
}

}  // namespace

std::vector<std::string> host_environment(std::vector<std::string> own, int supervisor_pid) {
  const std::string supervisor_prefix = entry(kSupervisorVariable, "");
  std::erase_if(own, [&](const std::string& e) { return e.starts_with(supervisor_prefix); });
  if (const auto limit = arena_limit_to_set(value_of(own, kMallocArenaVariable),
                                            value_of(own, kGlibcTunablesVariable))) {
    own.push_back(entry(kMallocArenaVariable, *limit));
  }
  own.push_back(entry(kSupervisorVariable, std::to_string(supervisor_pid)));
  return own;
}

bool is_supervised_host(std::optional<std::string_view> supervisor, int parent_pid) {
  if (!supervisor) return false;
  int named = 0;
  const auto* end = supervisor->data() + supervisor->size();
  const auto [stopped, failed] = std::from_chars(supervisor->data(), end, named);
  return failed == std::errc{} && stopped == end && named == parent_pid;
}

}  // namespace tessaryn::shell
