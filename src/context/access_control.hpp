#pragma once
// Which windows and pages may call which host commands. The grants come from the build;
// the check runs for every call before the dispatcher sees it.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaryn::context {

// A grant admits calls from windows whose label matches one of its patterns ("*" stands
// for any run of characters), made by pages that the host served itself.
struct CommandGrant {
  std::vector<std::string> window_patterns;
};

struct AccessControlData {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
};

// Case-sensitive; the whole label must match.
bool label_matches_pattern(std::string_view pattern, std::string_view label);

// True for a page whose top-level address lies at the host's own origin.
bool is_host_page(std::string_view page_url);

// Main thread. The error is the text the page's call rejects with; it names the command.
std::expected<void, std::string> check_command_access(const AccessControlData& access,
                                                      std::string_view window_label,
                                                      std::string_view page_url,
                                                      std::string_view command);

}  // namespace tessaryn::context
