// Replacing the running program's file, on a real file system.

#include <gtest/gtest.h>

#include "platform/self_update/running_program.hpp"
#include "platform/self_update/staged_file.hpp"
#include "support/test_files.hpp"

namespace tessaryn::platform {
namespace {

using update::testing::directory_names;
using update::testing::read_file;
using update::testing::write_file;

// Each test gets a fresh scratch directory holding only the target, written as "old" before the
// test body runs.
class StagedFileBeside : public ::testing::Test {
 protected:
  void SetUp() override { write_file(target_, "old"); }
  // The directory holds the target and nothing else.
  void expect_only_target(const std::string& content) {
    EXPECT_EQ(directory_names(dir_.path()), std::vector<std::string>{"tessaryn"});
    EXPECT_EQ(read_file(target_), content);
  }

  update::testing::ScratchDir dir_;
  // Declared after dir_, so dir_ is already built when this initializer calls its path().
  std::filesystem::path target_ = dir_.path() / "tessaryn";
};

TEST_F(StagedFileBeside, leaves_nothing_behind_unless_it_replaced_its_target) {
  {
    auto staged = StagedFile::create_beside(target_);
    ASSERT_TRUE(staged) << staged.error();
    // The staged file must sit in the target's own directory.
    EXPECT_EQ(staged->path().parent_path(), dir_.path());
    ASSERT_TRUE(staged->append("half "));
    ASSERT_TRUE(staged->append("written"));
    auto contents = staged->contents();
    ASSERT_TRUE(contents) << contents.error();
    const auto bytes = contents->bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "half written");
  }
  expect_only_target("old");
}

// A process killed in the middle of a download cannot clean up after itself.
TEST_F(StagedFileBeside, leftovers_of_a_killed_run_are_removed_and_nothing_else) {
  // Only names starting with a dot, the target's name and ".update-" are removed: another
  // program's prefix, the name without the leading dot and a directory all stay.
  for (const char* name : {".tessaryn.update-a1B2c3", ".tessaryn.update-zzzzzz",
                           ".other.update-a1B2c3", "tessaryn.update-a1B2c3"}) {
    write_file(dir_.path() / name, "partial package");
  }
  std::filesystem::create_directory(dir_.path() / ".tessaryn.update-folder");
  remove_leftover_staged_files(target_);
  EXPECT_EQ(directory_names(dir_.path()),
            (std::vector<std::string>{".other.update-a1B2c3", ".tessaryn.update-folder", "tessaryn",
                                      "tessaryn.update-a1B2c3"}));
}

// After finish_executable and replace the target holds the new bytes with mode 0755, and no staged
// file is left.
TEST_F(StagedFileBeside, replaces_its_target_with_an_executable_file) {
  auto staged = StagedFile::create_beside(target_);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(staged->append("new"));
  ASSERT_TRUE(staged->finish_executable());
  ASSERT_TRUE(staged->replace(target_));
  expect_only_target("new");
  EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0755));
}

// The message joins the directory that cannot be written with the system's error text and errno,
// here ENOENT, which is 2.
TEST(StagedFile, fails_with_the_system_text_where_it_cannot_write) {
  auto staged = StagedFile::create_beside("/nonexistent-tessaryn-dir/tessaryn");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(),
            "cannot write in /nonexistent-tessaryn-dir: No such file or directory (os error 2)");
}

// Relies on the test binary being named update_tests; the executable path and the first argument
// must both end in that name.
TEST(RunningProgram, names_its_own_executable_and_command_line) {
  auto program = make_running_program();
  auto path = program->executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->filename(), "update_tests");
  auto arguments = program->arguments();
  ASSERT_TRUE(arguments) << arguments.error();
  ASSERT_FALSE(arguments->empty());
  EXPECT_TRUE(arguments->front().ends_with("update_tests")) << arguments->front();
}

}  // namespace
}  // namespace tessaryn::platform
