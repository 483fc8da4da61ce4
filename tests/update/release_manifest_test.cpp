/*
 * Checks that a release body is parsed and this platform's entry chosen, using entry_of, which
 * chains the two calls the updater makes and passes on the first error. The cases show the order
 * of choice: linux-x86_64-bin before plain linux-x86_64, and the top-level url and signature only
 * when there is no platforms object, while other platforms are ignored. Each refusal is compared
 * by its full text.
 */
#include "update/release_manifest.hpp"

#include <gtest/gtest.h>

namespace tessaryn::update {
namespace {

std::expected<ReleaseEntry, std::string> entry_of(const std::string& body) {
  auto manifest = parse_release_manifest(body);
  if (!manifest) return std::unexpected(manifest.error());
  return select_release_entry(*manifest);
}

// In the first body both Linux targets exist and bin wins; the third shows extra fields are
// allowed and an upper-case HTTPS scheme is accepted.
TEST(ReleaseManifest, picks_the_most_specific_target_then_the_plain_one_then_the_top_level) {
  struct Case {
    const char* body;
    const char* url;
  };
  const Case cases[] = {
      {R"({"version":"0.3.0","platforms":{
          "windows-x86_64-nsis":{"url":"https://r/w.exe","signature":"s"},
          "linux-x86_64":{"url":"https://r/plain","signature":"s"},
          "linux-x86_64-bin":{"url":"https://r/bin","signature":"s"}}})",
       "https://r/bin"},
      {R"({"version":"0.3.0","platforms":{
          "linux-x86_64":{"url":"https://r/plain","signature":"s"}}})",
       "https://r/plain"},
      {R"({"version":"0.3.0","notes":"n","pub_date":"2025-01-01T00:00:00Z",
          "url":"HTTPS://r/single","signature":"s"})",
       "HTTPS://r/single"},
  };
  for (const Case& c : cases) {
    auto entry = entry_of(c.body);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->url, c.url);
    EXPECT_EQ(entry->signature, "s");
  }
}

TEST(ReleaseManifest, refuses_a_manifest_without_a_usable_entry_with_a_clear_text) {
  struct Case {
    const char* body;
    const char* error;
  };
  // A version that is not a string counts as absent, and a signature that is not a string counts
  // as missing. Any url that is not https, file urls included, is refused with the url quoted, and
  // platform entries name their target in the message.
  const Case cases[] = {
      {"", "the release manifest is not valid JSON"},
      {"{\"version\":", "the release manifest is not valid JSON"},
      {"[1]", "the release manifest is not a JSON object"},
      {"{}", "the release manifest has no version"},
      {R"({"version":3})", "the release manifest has no version"},
      {R"({"version":"3"})", "the release manifest's version \"3\" is not a semantic version"},
      {R"({"version":"0.3.0","platforms":[]})",
       "the release manifest's platforms are not a JSON object"},
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://r/w","signature":"s"}}})",
       "the release manifest has no release for linux-x86_64-bin or linux-x86_64"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64-bin":{"url":"https://r/b"}}})",
       "the release manifest's release for linux-x86_64-bin has no url or signature"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://r","signature":1}}})",
       "the release manifest's release for linux-x86_64 has no url or signature"},
      {R"({"version":"0.3.0","signature":"s"})", "the release manifest has no url or signature"},
      {R"({"version":"0.3.0","url":"http://r/p","signature":"s"})",
       "the release manifest names a package that is not served over https: http://r/p"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64-bin":{"url":"file:///etc/passwd","signature":"s"}}})",
       "the release manifest's release for linux-x86_64-bin names a package that is not served "
       "over https: file:///etc/passwd"},
  };
  for (const Case& c : cases) {
    auto entry = entry_of(c.body);
    ASSERT_FALSE(entry) << c.body;
    EXPECT_EQ(entry.error(), c.error) << c.body;
  }
}

// Pre-release and build parts stay in version_text exactly as written, even though build metadata
// plays no part in precedence.
TEST(ReleaseManifest, keeps_the_version_text_as_published) {
  auto manifest =
      parse_release_manifest(R"({"version":"1.0.0-rc.2+b5","url":"https://r","signature":"s"})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version_text, "1.0.0-rc.2+b5");
}

}  // namespace
}  // namespace tessaryn::update
