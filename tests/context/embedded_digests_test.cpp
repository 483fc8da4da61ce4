// Checks the generator's output against the player build on disk, with digests and inline
// scripts worked out here independently of the generator.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "context/build_data.hpp"
#include "fixture_build_data.hpp"

namespace tessaryn::context {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes, so digests and comparisons see exactly what is on disk.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Formats a digest as a Content-Security-Policy hash source. 32 bytes give 44 base64 characters
// with padding, and "'sha256-" plus the closing quote bring the total to 53.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

// Script elements without a src attribute; "data-src" is not "src".
std::vector<std::string> inline_script_digests(const std::string& html) {
  // The lazy body stops at the first closing tag, and case is ignored. The pattern is compiled
  // only once.
  static const std::regex script(R"(<script([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  // Requiring the start of the text or whitespace before "src" keeps "data-src" from counting as a
  // src attribute.
  static const std::regex src(R"((^|\s)src\s*=)", std::regex::icase);
  std::vector<std::string> digests;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script);
       it != std::sregex_iterator(); ++it) {
    const std::string attributes = (*it)[1].str();
    const std::string text = (*it)[2].str();
    // Empty script bodies are skipped, so an empty inline script adds no digest.
    if (!text.empty() && !std::regex_search(attributes, src)) {
      digests.push_back(sha256_source(text));
    }
  }
  return digests;
}

// One build under test: its generated data and the directory of built files it must match.
struct Build {
  const char* name;
  const BuildData& data;
  fs::path dist;
};

// gtest calls this to print a parameter, so failures name the build instead of dumping its bytes.
void PrintTo(const Build& build, std::ostream* out) { *out << build.name; }

class EmbeddedDigests : public ::testing::TestWithParam<Build> {
 protected:
  // sodium_init returns 0 or 1 on success and -1 on failure, and the hash calls below need it.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

TEST_P(EmbeddedDigests, table_holds_every_built_file_unchanged) {
  const Build& build = GetParam();
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(build.dist)) {
    if (!entry.is_regular_file()) continue;
    // Table keys are the path relative to the build directory, with forward slashes and a leading
    // slash, for example "/assets/index.js".
    const std::string key = "/" + fs::relative(entry.path(), build.dist).generic_string();
    on_disk.insert(key);
    const auto unpacked = lookup_embedded_file(build.data.files, key);
    ASSERT_TRUE(unpacked.has_value()) << key;
    EXPECT_TRUE(*unpacked == read(entry.path())) << key;
  }
  std::set<std::string> in_table;
  for (const EmbeddedFile& file : build.data.files.files) in_table.emplace(file.path);
  // Comparing the two sets catches table entries with no file on disk, which the loop above cannot
  // see.
  EXPECT_EQ(in_table, on_disk);
}

TEST_P(EmbeddedDigests, script_digests_are_those_of_every_script_file_in_order) {
  const Build& build = GetParam();
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(build.dist)) {
    if (entry.is_regular_file() && entry.path().extension() == ".js") {
      expected.push_back(sha256_source(read(entry.path())));
    }
  }
  // Directory iteration order is unspecified, so the expected list is sorted. The table must
  // therefore hold its digests in sorted order.
  std::ranges::sort(expected);
  const std::vector<std::string> listed(build.data.files.script_digests.begin(),
                                        build.data.files.script_digests.end());
  EXPECT_EQ(listed, expected);
  for (const std::string& digest : listed) EXPECT_EQ(digest.size(), 53u) << digest;
}

TEST_P(EmbeddedDigests, page_digests_are_those_of_the_inline_scripts_in_document_order) {
  const Build& build = GetParam();
  const std::vector<std::string> expected = inline_script_digests(read(build.dist / "index.html"));
  ASSERT_FALSE(expected.empty());
  const auto listed = page_digests(build.data.files, "/index.html");
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.end()), expected);

  // The configured policy admits the same inline scripts.
  std::string script_src = "script-src 'self'";
  // Builds "script-src 'self'" followed by each digest, and requires that exact text, ended by
  // ";", somewhere in the policy.
  for (const std::string& digest : expected) script_src += " " + digest;
  EXPECT_NE(std::string(build.data.content_security_policy).find(script_src + ";"),
            std::string::npos)
      << build.data.content_security_policy;
}

TEST(EmbeddedDigestsOfChangedScript, one_changed_character_changes_the_digest) {
  const std::string html = read(fs::path(TESSARYN_FIXTURE_DIST) / "index.html");
  std::string changed = html;
  const std::size_t at = changed.find("__fixture_modern=true");
  ASSERT_NE(at, std::string::npos);
  // at + 2 is the 'f' of "fixture". Turning it into 'F' changes one character of the marker
  // without changing how many inline scripts there are.
  changed[at + 2] = 'F';
  const auto original = inline_script_digests(html);
  const auto altered = inline_script_digests(changed);
  ASSERT_EQ(original.size(), altered.size());
  EXPECT_NE(original, altered);
}

// Runs every parameterised test against both the program's own player build and the fixture build.
// The name generator gives each test a readable name.
INSTANTIATE_TEST_SUITE_P(
    Builds, EmbeddedDigests,
    ::testing::Values(Build{"program", generated::build_data(), TESSARYN_PLAYER_DIST},
                      Build{"fixture", fixture::build_data(), TESSARYN_FIXTURE_DIST}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaryn::context
