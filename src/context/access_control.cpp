/*
 * Decides whether a page may call a host command: the page must sit at the host's own origin, the
 * command must not be in the denied map, and some allowed grant for it must carry a window pattern
 * that matches the calling window's label. check_command_access runs these tests in that order. It
 * returns the same refusal text for every failure, so the caller cannot tell which test failed.
 */
#include "context/access_control.hpp"

#include <algorithm>

#include "platform/web_host.hpp"

namespace tessaryn::context {
namespace {

// True when any pattern of any grant matches; an empty grant list, or grants with no patterns,
// admit nothing.
bool any_grant_matches(const std::vector<CommandGrant>& grants, std::string_view label) {
  return std::ranges::any_of(grants, [&](const CommandGrant& grant) {
    return std::ranges::any_of(grant.window_patterns, [&](const std::string& pattern) {
      return label_matches_pattern(pattern, label);
    });
  });
}

std::string refusal(std::string_view command) {
  return "command \"" + std::string(command) + "\" is not allowed";
}

}  // namespace

bool label_matches_pattern(std::string_view pattern, std::string_view label) {
  // Greedy wildcard match with one backtrack point: linear for patterns with one "*".
  std::size_t p = 0;
  std::size_t l = 0;
  // npos means no '*' has been seen yet, so a mismatch at that point fails at once.
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // After a '*', a mismatch makes the star absorb one more label character and restarts just
      // past it. Example: "main-*" against "main-2" matches "main-", sets star=5 and resume=5,
      // fails at the pattern's end, then retries with l=6 and ends with p equal to the pattern
      // size, so it matches.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_host_page(std::string_view page_url) {
  const std::string_view origin = platform::kPageOrigin;
  if (!page_url.starts_with(origin)) return false;
  // "tessaryn://player.example" or "tessaryn://player:1" is another origin.
  const std::string_view rest = page_url.substr(origin.size());
  // Only a path, query or fragment may follow the origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<void, std::string> check_command_access(const AccessControlData& access,
                                                      std::string_view window_label,
                                                      std::string_view page_url,
                                                      std::string_view command) {
  // A command in the denied map is refused whatever that entry's patterns are, before the allowed
  // map is looked at, so a denial outweighs any allow entry.
  if (!is_host_page(page_url) || access.denied.contains(command)) {
    return std::unexpected(refusal(command));
  }
  const auto allowed = access.allowed.find(command);
  // A command missing from the allowed map is refused: anything not listed is not allowed.
  if (allowed == access.allowed.end() || !any_grant_matches(allowed->second, window_label)) {
    return std::unexpected(refusal(command));
  }
  return {};
}

}  // namespace tessaryn::context
