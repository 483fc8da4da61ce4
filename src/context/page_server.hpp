#pragma once
// Answers every request of the host's own origin from the embedded player files.

#include <string_view>

#include "context/application_context.hpp"
#include "context/page_policy.hpp"
#include "platform/web_host.hpp"

namespace tessaryn::context {

inline constexpr std::string_view kPolicyHeader = "Content-Security-Policy";

// A path that names no file is answered with the page shell; an HTML file carries its
// completed policy, with nonces drawn from `nonces`. Any thread.
platform::PageResponse serve_page_request(const EmbeddedFileTable& files,
                                          std::string_view configured_policy,
                                          const NonceSource& nonces, std::string_view path);

// The same with the context's files and policy, and nonces from the system's random source.
platform::PageResponse serve_page_request(const ApplicationContext& context, std::string_view path);

}  // namespace tessaryn::context
