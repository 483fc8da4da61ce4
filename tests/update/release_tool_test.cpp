// The maker's release tool produces what the updater accepts.

#include <gtest/gtest.h>

#include "support/test_files.hpp"
#include "update/minisign.hpp"
#include "update/release_manifest.hpp"

namespace tessaryn::update {
namespace {

// Runs the release tool as a separate Python process on a small executable, then reads its output
// back with the updater's own parsers, so a format change on either side fails here.
TEST(ReleaseTool, publishes_a_manifest_and_signature_that_the_updater_accepts) {
  testing::ScratchDir dir;
  auto key = testing::generate_minisign_key(dir.path(), "maker");
  auto executable = dir.path() / "tessaryn";
  testing::write_file(executable,
                      "\x7f"
                      "ELF built program");
  auto out = dir.path() / "release";
  // The tool writes latest.json and a package named from the version into --out; its standard
  // output is thrown away.
  testing::run_command(std::string(TESSARYN_TEST_PYTHON) + " " + TESSARYN_RELEASE_TOOL +
                       " --executable " + testing::quoted(executable) +
                       " --version 0.3.0 --url https://releases.tessaryn.com/releases/desktop/"
                       "tessaryn-0.3.0 --secret-key " +
                       testing::quoted(key.secret_key_file) + " --out " + testing::quoted(out) +
                       " >/dev/null");

  auto manifest = parse_release_manifest(testing::read_file(out / "latest.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version_text, "0.3.0");
  auto entry = select_release_entry(*manifest);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->url, "https://releases.tessaryn.com/releases/desktop/tessaryn-0.3.0");

  std::string package = testing::read_file(out / "tessaryn-0.3.0");
  // The published package must be a byte-for-byte copy of the executable.
  EXPECT_EQ(package, testing::read_file(executable));
  auto public_key = parse_minisign_public_key(key.pubkey_setting());
  auto signature = parse_minisign_signature(entry->signature);
  ASSERT_TRUE(public_key && signature);
  // The updater installs a package only when its signature names exactly this.
  EXPECT_EQ(signature->trusted_comment, release_trusted_comment("0.3.0"));
  // Verifies over the published package, not the source file, so the check covers what a client
  // downloads.
  auto verified =
      verify_minisign(*public_key, *signature,
                      {reinterpret_cast<const unsigned char*>(package.data()), package.size()});
  EXPECT_TRUE(verified) << verified.error();
}

// Each argument set has exactly one bad value, an http url or a two-part version; the tool must
// exit non-zero and leave no output directory behind.
TEST(ReleaseTool, refuses_a_plain_http_url_and_a_malformed_version) {
  testing::ScratchDir dir;
  for (const char* arguments :
       {"--version 0.3.0 --url http://r/tessaryn", "--version 0.3 --url https://r/tessaryn"}) {
    std::string command = std::string(TESSARYN_TEST_PYTHON) + " " + TESSARYN_RELEASE_TOOL +
                          " --executable /bin/true --secret-key /nonexistent " + arguments +
                          " --out " + testing::quoted(dir.path() / "out") + " 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0) << arguments;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

}  // namespace
}  // namespace tessaryn::update
