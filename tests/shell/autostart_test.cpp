/*
 * autostart_entry builds the text of a desktop entry that starts the given absolute executable
 * without arguments under the product name. enable_start_at_login writes such an entry as
 * <name>.desktop in the autostart directory under $XDG_CONFIG_HOME, pointing at the running
 * executable. The tests check Exec quoting, the refusal of paths an entry cannot hold, that
 * enabling twice leaves a single entry, and that an unusable config directory is an error.
 */
#include "platform/posix/autostart.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessaryn::platform {
namespace {

TEST(AutostartEntry, StartsTheExecutableWithoutArgumentsUnderTheProductName) {
  const auto entry = autostart_entry("Tessaryn", "/opt/tessaryn/bin/tessaryn");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_NE(entry->find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry->find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry->find("\nName=Tessaryn\n"), std::string::npos);
  EXPECT_NE(entry->find("\nExec=\"/opt/tessaryn/bin/tessaryn\"\n"), std::string::npos);
}

TEST(AutostartEntry, QuotesPathsSoThatTheyStayOneArgument) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/a b/tessaryn", R"(Exec="/home/a b/tessaryn")"},
      {"/x/100%/t", R"(Exec="/x/100%%/t")"},
      {"/x/$HOME/t", R"(Exec="/x/\\$HOME/t")"},
      {"/x/a\"b/t", R"(Exec="/x/a\\"b/t")"},
      {"/x/a\\b/t", R"(Exec="/x/a\\\\b/t")"},
      {"/x/`id`/t", R"(Exec="/x/\\`id\\`/t")"},
  };
  for (const auto& [path, line] : cases) {
    const auto entry = autostart_entry("Tessaryn", path);
    ASSERT_TRUE(entry) << path;
    EXPECT_NE(entry->find("\n" + line + "\n"), std::string::npos) << *entry;
  }
}

TEST(AutostartEntry, RefusesWhatAnEntryCannotHold) {
  // A relative path and a path holding a newline, which could start a new key line, are both
  // refused.
  EXPECT_FALSE(autostart_entry("Tessaryn", "relative/tessaryn"));
  EXPECT_FALSE(autostart_entry("Tessaryn", "/x/a\nExec=evil"));
}

TEST(StartAtLogin, EnablingTwiceLeavesOneEntry) {
  // The directory name is unique per run through a steady_clock tick count, and it is not created
  // here.
  const auto config = std::filesystem::temp_directory_path() /
                      ("tessaryn-autostart-test-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ASSERT_TRUE(enable_start_at_login("Tessaryn"));
  const auto enabled = enable_start_at_login("Tessaryn");
  ASSERT_TRUE(enabled) << enabled.error();
  std::vector<std::filesystem::path> entries;
  for (const auto& file : std::filesystem::directory_iterator(config / "autostart")) {
    entries.push_back(file.path());
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.front().filename(), "Tessaryn.desktop");
  std::stringstream text;
  text << std::ifstream(entries.front()).rdbuf();
  // The Exec line must name the running test binary, found through /proc/self/exe.
  EXPECT_NE(
      text.str().find("Exec=\"" + std::filesystem::read_symlink("/proc/self/exe").string() + "\""),
      std::string::npos);
  std::filesystem::remove_all(config);
}

TEST(StartAtLogin, UnwritableDirectoryIsAnError) {
  const auto config = std::filesystem::temp_directory_path() /
                      ("tessaryn-autostart-file-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  // A regular file put where the config directory should be makes creating the autostart directory
  // fail.
  std::ofstream(config) << "a file where the directory should be";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const auto enabled = enable_start_at_login("Tessaryn");
  EXPECT_FALSE(enabled);
  std::filesystem::remove(config);
}

}  // namespace
}  // namespace tessaryn::platform
