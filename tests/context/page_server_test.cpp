/*
 * Tests serve_page_request over a context assembled from the fixture build data: which paths
 * answer with an embedded file and which with the page shell, which hosts and ports count as the
 * own origin, content types, and the policy header. The page shell is recognised by status 200, a
 * non-empty policy header and its root element. Some tests build a copy of the embedded file table
 * with no files, or with one stream cut in half, to reach the 404 and corrupt-stream paths.
 */
#include "context/page_server.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "context/build_data.hpp"
#include "fixture_build_data.hpp"

namespace tessaryn::context {
namespace {

// Returns the first header whose name matches exactly, or an empty string when there is none, so
// the empty check in serves_shell also covers a missing header.
std::string header(const platform::PageResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

class PageServer : public ::testing::Test {
 protected:
  ApplicationContext context = assemble_context(fixture::build_data());
  // Dereferencing assumes the fixture always holds "/index.html"; this is the shell's unpacked
  // text as stored, before its nonces are filled in.
  std::string shell = *lookup_embedded_file(context.embedded_files, "/index.html");

  platform::PageResponse serve(std::string_view path) { return serve_page_request(context, path); }
  bool serves_shell(const platform::PageResponse& response) {
    return response.status == 200 && !header(response, kPolicyHeader).empty() &&
           response.body.find("<div id=\"root\"></div>") != std::string::npos;
  }
};

TEST_F(PageServer, serves_files_by_path_and_everything_else_with_the_page_shell) {
  struct Case {
    std::string_view path;
    // An empty file means the request must fall back to the page shell; any other value is the
    // path whose unpacked text the body must equal.
    std::string_view file;  // empty: the page shell
  };
  const Case cases[] = {
      {"/index.html", ""},
      {"/", ""},
      {"", ""},
      {"/assets/index-fixture.js", "/assets/index-fixture.js"},
      {"/assets%2Findex-fixture.js", "/assets/index-fixture.js"},
      {"/config.json", "/config.json"},
      {"/sw.js", "/sw.js"},
      // Names no file: a missing asset, a path without extension, a climb out of assets.
      {"/assets/index-missing.js", ""},
      {"/pairing", ""},
      {"/assets/../index.html", ""},
      {"/assets/%2e%2e/config.json", ""},
      {"/index", ""},  // found as "index" + ".html"
  };
  // Each case is served separately, so every shell answer carries freshly drawn nonces and shell
  // bodies are never compared byte for byte.
  for (const Case& c : cases) {
    const platform::PageResponse response = serve(c.path);
    if (c.file.empty()) {
      EXPECT_TRUE(serves_shell(response)) << c.path;
    } else {
      EXPECT_EQ(response.status, 200) << c.path;
      EXPECT_EQ(response.body, *lookup_embedded_file(context.embedded_files, c.file)) << c.path;
    }
  }
}

TEST_F(PageServer, the_page_shell_is_html_whatever_name_it_stands_in_for) {
  for (const std::string_view path :
       {"/assets/index-missing.js", "/assets/missing.css", "/missing.json", "/pairing"}) {
    const platform::PageResponse response = serve(path);
    EXPECT_TRUE(serves_shell(response)) << path;
    EXPECT_EQ(response.content_type, "text/html") << path;
  }
}

TEST_F(PageServer, every_answer_carries_the_policy) {
  const std::string configured = context.config.content_security_policy;
  EmbeddedFileTable without_shell = context.embedded_files;
  // files is narrowed to its first zero entries, leaving a table with no files at all, not even
  // the shell.
  without_shell.files = without_shell.files.first(0);
  const NonceSource nonces = [] { return std::expected<std::uint64_t, std::string>(7); };
  const NonceSource no_nonces = [] {
    return std::expected<std::uint64_t, std::string>(std::unexpected("no random source"));
  };
  struct Case {
    const char* what;
    platform::PageResponse response;
    int status;
  };
  // Error answers carry the configured policy itself rather than a completed one: the 404 with no
  // file, the 500 when nonces fail, and the 404 for a foreign host or for a request with a port.
  const Case cases[] = {
      {"a script", serve("/assets/index-fixture.js"), 200},
      {"a font", serve("/assets/archivo-fixture.woff2"), 200},
      {"config.json", serve("/config.json"), 200},
      {"no file at all", serve_page_request(without_shell, configured, nonces, "/x"), 404},
      {"a page without nonces",
       serve_page_request(context.embedded_files, configured, no_nonces, "/index.html"), 500},
      {"another host", serve_page_request(context, platform::PageRequest{.host = "elsewhere"}),
       404},
      {"a port", serve_page_request(context, platform::PageRequest{.host = "player", .port = 8080}),
       404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.response.status, c.status) << c.what;
    EXPECT_EQ(header(c.response, kPolicyHeader), configured) << c.what;
  }
}

TEST_F(PageServer, only_the_own_host_without_a_port_is_the_own_origin) {
  EXPECT_TRUE(serves_shell(serve_page_request(context, platform::PageRequest{.host = "player"})));
  // The host must equal "player" exactly, case included, and any port, even 0, refuses the
  // request, so the port is an optional field rather than a number defaulting to 0.
  for (const platform::PageRequest& request :
       {platform::PageRequest{.host = "player", .port = 8080, .path = "/index.html"},
        platform::PageRequest{.host = "player", .port = 0, .path = "/index.html"},
        platform::PageRequest{.host = "Player", .path = "/index.html"},
        platform::PageRequest{.host = "player.example", .path = "/index.html"},
        platform::PageRequest{.host = "", .path = "/index.html"}}) {
    const platform::PageResponse response = serve_page_request(context, request);
    EXPECT_EQ(response.status, 404) << request.host << ":" << request.port;
    EXPECT_EQ(response.content_type, "text/plain") << request.host << ":" << request.port;
  }
}

// A stored file answers with a type from its own extension; an unknown path like "/pairing"
// answers with the shell and therefore as HTML.
TEST_F(PageServer, content_type_follows_bytes_then_the_answering_files_extension) {
  EXPECT_EQ(serve("/index.html").content_type, "text/html");
  EXPECT_EQ(serve("/assets/index-fixture.js").content_type, "text/javascript");
  EXPECT_EQ(serve("/assets/index-fixture.css").content_type, "text/css");
  EXPECT_EQ(serve("/config.json").content_type, "application/json");
  EXPECT_EQ(serve("/assets/archivo-fixture.woff2").content_type, "font/woff2");
  EXPECT_EQ(serve("/pairing").content_type, "text/html");
}

TEST_F(PageServer, page_nonce_equals_header_nonce_and_changes_per_request) {
  // The nonce in the body must reappear in style-src as 'nonce-N', and two requests must draw
  // different numbers.
  const std::regex page_nonce("<style nonce=\"([0-9]+)\">");
  std::vector<std::string> nonces;
  for (int request = 0; request < 2; ++request) {
    const platform::PageResponse response = serve("/index.html");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(response.body, match, page_nonce));
    EXPECT_EQ(response.body.find("__STYLE_NONCE__"), std::string::npos);
    const std::string policy = header(response, kPolicyHeader);
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'nonce-" + match[1].str() + "'"),
              std::string::npos)
        << policy;
    nonces.push_back(match[1].str());
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

// The configured policy already lists the page digests, so they appear twice: once as configured,
// then after the file digests once they are appended. The sizes 4 and 3 are what the fixture's
// shell and script files yield.
TEST_F(PageServer, script_directive_lists_file_digests_then_page_digests) {
  const std::string policy = header(serve("/index.html"), kPolicyHeader);
  std::string expected = "script-src 'self'";
  const auto page = page_digests(context.embedded_files, "/index.html");
  for (std::string_view digest : page) expected += " " + std::string(digest);  // configured
  for (std::string_view digest : context.embedded_files.script_digests) {
    expected += " " + std::string(digest);
  }
  for (std::string_view digest : page) expected += " " + std::string(digest);  // appended
  EXPECT_NE(policy.find(expected + ";"), std::string::npos) << policy;
  EXPECT_EQ(page.size(), 4u);
  EXPECT_EQ(context.embedded_files.script_digests.size(), 3u);
}

TEST_F(PageServer, policy_keeps_the_configured_directives_in_order) {
  const std::string policy = header(serve("/"), kPolicyHeader);
  std::vector<std::string> names;
  // A directive name is a run of lowercase letters and dashes at the start or after "; ", followed
  // by a blank.
  const std::regex directive("(?:^|; )([a-z-]+) ");
  for (auto it = std::sregex_iterator(policy.begin(), policy.end(), directive);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1].str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "worker-src", "style-src",
                                             "font-src", "img-src", "media-src", "connect-src",
                                             "object-src", "base-uri"}));
  EXPECT_NE(policy.find("; connect-src 'self' https: wss:;"), std::string::npos) << policy;
}

// With no shell to fall back to, the answer is a 404 whose body names the requested path.
TEST_F(PageServer, fails_with_the_path_only_when_even_the_shell_is_missing) {
  EmbeddedFileTable without_shell = context.embedded_files;
  without_shell.files = without_shell.files.first(0);
  const NonceSource nonces = [] { return std::expected<std::uint64_t, std::string>(7); };
  const platform::PageResponse response =
      serve_page_request(without_shell, "", nonces, "/config.json");
  EXPECT_EQ(response.status, 404);
  EXPECT_NE(response.body.find("/config.json"), std::string::npos);
}

TEST_F(PageServer, a_corrupt_stream_counts_as_no_file) {
  std::vector<EmbeddedFile> files(context.embedded_files.files.begin(),
                                  context.embedded_files.files.end());
  for (EmbeddedFile& file : files) {
    // Cutting the stream to half its length makes unpacking fail for that one file, which the
    // lookup reports as no file while the other files still resolve.
    if (file.path == "/config.json") file.stream = file.stream.first(file.stream.size() / 2);
  }
  EmbeddedFileTable table = context.embedded_files;
  table.files = files;
  EXPECT_FALSE(lookup_embedded_file(table, "/config.json").has_value());
  EXPECT_TRUE(lookup_embedded_file(table, "/index.html").has_value());
}

}  // namespace
}  // namespace tessaryn::context
