/*
 * Answers the test windows' requests: the suite at the root, the real page shell, two altered
 * copies of it, and the test's own files from the pages folder, with every other path going to the
 * normal page server. Each HTML page it builds goes through as_page_shell, which gets the same
 * configured policy, file digests and page digests as the real shell, so the digests still
 * describe the unaltered shell and only the policy can stop the altered copies.
 */
#include "harness_pages.hpp"

#include <fstream>
#include <sstream>

#include "context/page_server.hpp"
#include "platform/random_u64.hpp"

namespace tessaryn::testing {
namespace {

// One character of the modern-engine test changes; the script stays valid, so only the
// policy can keep it from setting its flag.
constexpr std::string_view kModernTestPart = "import(\"_\")";
constexpr std::string_view kAlteredPart = "import(\"-\")";
// Appended as an extra inline script whose text matches none of the listed digests; the flag it
// sets shows whether the policy let it run.
constexpr std::string_view kUnlistedScript = "<script>window.__tessaryn_unlisted=true</script>";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Yields an empty page when the shell cannot be looked up.
std::string real_shell(const context::ApplicationContext& context) {
  return context::lookup_embedded_file(context.embedded_files, "/index.html").value_or("");
}

// Served with exactly the policy the real page shell gets.
platform::PageResponse as_page_shell(const context::ApplicationContext& context, std::string page) {
  // Nonces come from the platform's random source, as they would for the real shell.
  const context::NonceSource nonces = [] { return platform::random_u64(); };
  auto completed = context::complete_page_policy(
      context.config.content_security_policy, page, context.embedded_files.script_digests,
      context::page_digests(context.embedded_files, "/index.html"), nonces);
  platform::PageResponse response{
      .status = 200, .content_type = "text/html", .headers = {}, .body = {}};
  // A failed completion answers 500 with neither a policy header nor a body.
  if (!completed) {
    response.status = 500;
    return response;
  }
  response.headers.emplace_back(context::kPolicyHeader, completed->policy);
  response.body = std::move(completed->body);
  return response;
}

}  // namespace

platform::PageResponse serve_harness_page(const context::ApplicationContext& context,
                                          const std::filesystem::path& pages,
                                          std::string_view path) {
  // The suite takes the place of the shell at the root, so the test windows' URL loads it.
  if (path == "/" || path == "/index.html") {
    return as_page_shell(context, read_file(pages / "suite.html"));
  }
  if (path == "/real.html") return context::serve_page_request(context, "/index.html");
  // Only the first occurrence is replaced; if the text is absent the shell is served unchanged,
  // with the same policy.
  if (path == "/altered.html") {
    std::string page = real_shell(context);
    const std::size_t at = page.find(kModernTestPart);
    if (at != std::string::npos) page.replace(at, kModernTestPart.size(), kAlteredPart);
    return as_page_shell(context, std::move(page));
  }
  if (path == "/unlisted.html") {
    std::string page = real_shell(context);
    // The script goes in just before the last "</body>"; without one the page is served as it is.
    const std::size_t at = page.rfind("</body>");
    if (at != std::string::npos) page.insert(at, kUnlistedScript);
    return as_page_shell(context, std::move(page));
  }
  // The part after "/test/" names a file in the pages folder. HTML files get the shell's policy;
  // anything else is sent as JavaScript without a policy header.
  if (path.starts_with("/test/")) {
    const std::string name(path.substr(6));
    if (name.ends_with(".html")) return as_page_shell(context, read_file(pages / name));
    return platform::PageResponse{.status = 200,
                                  .content_type = "text/javascript",
                                  .headers = {},
                                  .body = read_file(pages / name)};
  }
  return context::serve_page_request(context, path);
}

}  // namespace tessaryn::testing
