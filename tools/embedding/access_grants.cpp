/*
 * Builds a table from every permission name the command list yields to its command and to whether
 * it allows or denies. It then checks that the capability is local and that its window patterns
 * are non-empty and contain no wildcard but "*". Finally it maps each listed permission to a grant
 * carrying all of those patterns. Grants go into maps keyed by command, so duplicates collapse and
 * output comes out sorted. Any failed check or unknown permission returns an error string rather
 * than a partial result.
 */
#include "embedding/access_grants.hpp"

#include <algorithm>
#include <map>

namespace tessaryn::tools {
namespace {

// For example, "allow-" with "read_file" gives "allow-read-file".
std::string permission_name(std::string_view prefix, std::string command) {
  std::ranges::replace(command, '_', '-');
  return std::string(prefix) + command;
}

// Only "*" is a wildcard at run time; anything else that looks like one is a mistake.
bool valid_pattern(const std::string& pattern) {
  return !pattern.empty() && pattern.find_first_of("?[]{}") == std::string::npos;
}

}  // namespace

std::expected<ResolvedAccess, std::string> resolve_access(const nlohmann::json& commands,
                                                          const nlohmann::json& capability) {
  struct Permission {
    std::string command;
    bool allows;
  };
  std::map<std::string, Permission> manifest;
  for (const auto& command : commands.at("commands")) {
    const auto name = command.get<std::string>();
    // Two command names that differ only by "_" versus "-" share permission names, so the later
    // one overwrites the earlier entries.
    manifest[permission_name("allow-", name)] = {name, true};
    manifest[permission_name("deny-", name)] = {name, false};
  }

  if (!capability.value("local", false)) {
    return std::unexpected(std::string("the capability must be limited to local pages"));
  }
  const auto patterns = capability.at("windows").get<std::vector<std::string>>();
  if (patterns.empty() || !std::ranges::all_of(patterns, valid_pattern)) {
    return std::unexpected(std::string("the capability needs window patterns with only \"*\""));
  }

  std::map<std::string, ResolvedGrant> allowed;
  std::map<std::string, ResolvedGrant> denied;
  for (const auto& entry : capability.at("permissions")) {
    const auto name = entry.get<std::string>();
    const auto found = manifest.find(name);
    if (found == manifest.end()) return std::unexpected("unknown permission \"" + name + "\"");
    // A command named by both an allow and a deny permission ends up in both lists.
    auto& target = found->second.allows ? allowed : denied;
    target[found->second.command] = ResolvedGrant{found->second.command, patterns};
  }

  ResolvedAccess access;
  // Map iteration runs in ascending key order, which gives the sorted output the header states.
  for (auto& [command, grant] : allowed) access.allowed.push_back(std::move(grant));
  for (auto& [command, grant] : denied) access.denied.push_back(std::move(grant));
  return access;
}

}  // namespace tessaryn::tools
