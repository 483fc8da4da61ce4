/*
 * choose_compositing picks a Compositing value from an optional environment variable value and the
 * names found in a device directory, while directory_entries lists the names in that directory.
 * The table test shows compositing is turned off only when the variable is unset and no render
 * node is listed; the listing test shows a missing directory yields no names rather than an error.
 */
#include "shell/compositing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tessaryn::shell {
namespace {

using platform::Compositing;

struct Case {
  const char* name;
  std::optional<std::string_view> variable;
  std::vector<std::string> entries;
  Compositing expected;
};

// Any set value, even "0" or an empty one, keeps the engine default; a name counts as a render
// node only when it is "renderD" followed by nothing but digits.
TEST(ChooseCompositing, TurnsCompositingOffOnlyWhereNoRenderNodeIsOfferedAndNothingIsSet) {
  const std::vector<Case> cases = {
      {"no device directory", std::nullopt, {}, Compositing::off},
      {"render node",
       std::nullopt,
       {"by-path", "card0", "renderD128"},
       Compositing::engine_default},
      {"second render node only", std::nullopt, {"renderD129"}, Compositing::engine_default},
      {"display card without render node", std::nullopt, {"card0", "by-path"}, Compositing::off},
      {"render prefix without a number", std::nullopt, {"renderD"}, Compositing::off},
      {"render prefix with other text", std::nullopt, {"renderD128.bak"}, Compositing::off},
      {"variable asks for compositing off", "1", {}, Compositing::engine_default},
      {"variable allows compositing", "0", {}, Compositing::engine_default},
      {"variable empty", "", {"renderD128"}, Compositing::engine_default},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_compositing(c.variable, c.entries), c.expected) << c.name;
  }
}

TEST(DirectoryEntries, ListsNamesAndNothingForAMissingDirectory) {
  // TempDir is shared between runs, so a stale directory is removed first.
  const auto directory = std::filesystem::path(::testing::TempDir()) / "compositing_dri";
  std::filesystem::remove_all(directory);
  EXPECT_TRUE(directory_entries(directory).empty());
  std::filesystem::create_directories(directory / "by-path");
  // An ordinary file is enough for the name to be listed.
  std::ofstream(directory / "renderD128").put('\n');
  auto names = directory_entries(directory);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"by-path", "renderD128"}));
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace tessaryn::shell
