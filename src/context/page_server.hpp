#pragma once
// Answers every request of the host's scheme: the host's own origin from the embedded player
// files, anything else as not found.

#include <string_view>

#include "context/application_context.hpp"
#include "context/page_policy.hpp"
#include "platform/web_host.hpp"

namespace tessaryn::context {

using platform::kPolicyHeader;

// The host's own origin is its host without a port: "tessaryn://player:8080" is another
// origin to the engine, and nothing of the host is served there.
bool is_own_origin(const platform::PageRequest& request);

// A request of the host's own origin, by its path. A path that names no file is answered
// with the page shell, as HTML; every answer, errors included, carries the policy: an HTML
// file its completed policy, with nonces drawn from `nonces`, everything else the configured
// one. Any thread.
platform::PageResponse serve_page_request(const EmbeddedFileTable& files,
                                          std::string_view configured_policy,
                                          const NonceSource& nonces, std::string_view path);

// The same with the context's files and policy, and nonces from the system's random source.
platform::PageResponse serve_page_request(const ApplicationContext& context, std::string_view path);

// Any request of the host's scheme: another origin is answered as not found.
platform::PageResponse serve_page_request(const ApplicationContext& context,
                                          const platform::PageRequest& request);

}  // namespace tessaryn::context
