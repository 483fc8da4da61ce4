#pragma once
// What the web views ask of the host: the pages of its own origin, and the command calls
// that those pages make through `desktopHost.core.invoke`.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaryn::platform {

// The host's own page origin. A custom scheme registered as secure and CORS-enabled, so a
// page is a secure context; neither https nor "localhost", so the page never registers its
// service worker.
inline constexpr std::string_view kPageScheme = "tessaryn";
inline constexpr std::string_view kPageHost = "player";
inline constexpr std::string_view kPageOrigin = "tessaryn://player";

// Every answer of the host's scheme carries its page policy in this header.
inline constexpr std::string_view kPolicyHeader = "Content-Security-Policy";

struct PageResponse {
  int status = 200;
  std::string content_type;
  // Every header besides Content-Type (WebKit replaces the whole header set).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One request of the host's scheme, as its address names it.
struct PageRequest {
  std::string_view host{};
  int port = -1;  // -1: the address names no port
  // Without the query: still percent-encoded, with "." and ".." segments already resolved
  // by the engine, and empty for the bare origin.
  std::string_view path{};
};

// Called on the main thread for every request of the host's scheme, whatever its host: the
// server decides what lies outside the host's own origin.
using PageServer = std::function<PageResponse(const PageRequest& request)>;

struct CommandCall {
  std::string window_label;  // label of the window whose page made the call
  std::string page_url;      // top-level address of that page
  std::string name;
  std::string args_json;  // the argument record as the page passed it, JSON text
  // Answers the call exactly once, from any thread: a JSON text on success, the plain error
  // text on failure (the page's promise rejects with that string).
  std::function<void(std::expected<std::string, std::string>)> reply;
};

// Called on the main thread for every command call of every page.
using CommandHandler = std::function<void(CommandCall)>;

}  // namespace tessaryn::platform
