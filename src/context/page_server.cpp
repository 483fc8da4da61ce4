/*
 * Answers page requests from the embedded files. The request path is decoded and tried against
 * several candidate keys. The file found is returned with a Content-Type and a policy header. HTML
 * files go through complete_page_policy, which fills their placeholders and names the nonces and
 * digests in their policy; other files carry the configured policy unchanged. The context
 * overloads supply the context's table and policy, and the request overload first refuses any
 * origin but the host's own.
 */
#include "context/page_server.hpp"

#include <array>
#include <optional>
#include <utility>

#include "context/content_type.hpp"
#include "context/path_key.hpp"
#include "platform/random_u64.hpp"

namespace tessaryn::context {
namespace {

struct Found {
  std::string key;
  std::string bytes;
};

// The file itself, then the path as a page name, then as a folder with a page, then the
// page shell.
std::optional<Found> find_file(const EmbeddedFileTable& files, const std::string& path) {
  // Example: decoded "about" tries "/about", "/about.html", "/about/index.html", then
  // "/index.html". A key holding ".." matches nothing stored, so it falls through to the page
  // shell.
  const std::array candidates = {path, path + ".html", path + "/index.html",
                                 std::string("index.html")};
  for (const std::string& candidate : candidates) {
    std::string key = path_key(candidate);
    // A stored file whose data does not unpack is passed over like a missing one, so a later
    // candidate may answer.
    if (auto bytes = lookup_embedded_file(files, key)) {
      return Found{std::move(key), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

// Errors are plain text, which no host script is ever given to.
platform::PageResponse plain_text(int status, std::string text, std::string_view policy) {
  return platform::PageResponse{.status = status,
                                .content_type = "text/plain",
                                .headers = {{std::string(kPolicyHeader), std::string(policy)}},
                                .body = std::move(text)};
}

// Built on the first call and shared by all later ones; each call of the function draws from
// platform::random_u64.
const NonceSource& system_nonces() {
  static const NonceSource nonces = [] { return platform::random_u64(); };
  return nonces;
}

}  // namespace

platform::PageResponse serve_page_request(const EmbeddedFileTable& files,
                                          std::string_view configured_policy,
                                          const NonceSource& nonces, std::string_view path) {
  const std::string decoded = decode_request_path(path);
  std::optional<Found> found = find_file(files, decoded);
  // The 404 text echoes the raw requested path, not the decoded one.
  if (!found) return plain_text(404, "not found: " + std::string(path), configured_policy);

  platform::PageResponse response;
  // The type of the file that answers, not of the name asked for: the page shell that stands
  // in for a missing script is HTML.
  response.content_type = content_type_for(found->key, found->bytes);
  // Only keys ending in ".html" get nonce completion, and the shell fallback "/index.html" always
  // does.
  if (!found->key.ends_with(".html")) {
    response.headers.emplace_back(kPolicyHeader, configured_policy);
    response.body = std::move(found->bytes);
    return response;
  }
  auto page = complete_page_policy(configured_policy, found->bytes, files.script_digests,
                                   page_digests(files, found->key), nonces);
  // A failing nonce source gives a 500 with its error text and the configured policy.
  if (!page) return plain_text(500, page.error(), configured_policy);
  response.headers.emplace_back(kPolicyHeader, std::move(page->policy));
  response.body = std::move(page->body);
  return response;
}

platform::PageResponse serve_page_request(const ApplicationContext& context,
                                          std::string_view path) {
  return serve_page_request(context.embedded_files, context.config.content_security_policy,
                            system_nonces(), path);
}

bool is_own_origin(const platform::PageRequest& request) {
  // Any explicit port, such as 8080, makes another origin; only a negative port is accepted.
  return request.host == platform::kPageHost && request.port < 0;
}

platform::PageResponse serve_page_request(const ApplicationContext& context,
                                          const platform::PageRequest& request) {
  if (!is_own_origin(request)) {
    return plain_text(404, "not found", context.config.content_security_policy);
  }
  return serve_page_request(context, request.path);
}

}  // namespace tessaryn::context
