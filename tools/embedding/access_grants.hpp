#pragma once
// Resolves the capability file against the host's own permission manifest into the grants
// the program checks at run time.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessaryn::tools {

struct ResolvedGrant {
  std::string command;
  std::vector<std::string> window_patterns;
};

struct ResolvedAccess {
  std::vector<ResolvedGrant> allowed;  // ascending by command
  std::vector<ResolvedGrant> denied;   // ascending by command
};

// `commands` is the host-commands file: {"commands": [names]}. Each command has the
// permissions "allow-" and "deny-" + its name with "_" written "-".
std::expected<ResolvedAccess, std::string> resolve_access(const nlohmann::json& commands,
                                                          const nlohmann::json& capability);

}  // namespace tessaryn::tools
