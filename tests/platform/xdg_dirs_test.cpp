/*
 * Checks how the XDG directory lookups read HOME and the XDG variables, which each test sets
 * through ScopedEnv objects.
 */
#include "platform/xdg_dirs.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tessaryn::platform {
namespace {

using testing::ScopedEnv;

TEST(XdgDirs, data_home_follows_variable_else_home) {
  ScopedEnv home("HOME", "/home/kiosk");
  struct Case {
    const char* variable;
    const char* expected;
  };
  // Only an absolute value is used; an unset, empty or relative value falls back to HOME plus
  // .local/share.
  for (const Case& c :
       {Case{"/srv/data", "/srv/data"}, Case{nullptr, "/home/kiosk/.local/share"},
        Case{"", "/home/kiosk/.local/share"}, Case{"relative/dir", "/home/kiosk/.local/share"}}) {
    ScopedEnv data("XDG_DATA_HOME", c.variable);
    ASSERT_TRUE(data_home().has_value());
    EXPECT_EQ(data_home()->string(), c.expected) << (c.variable ? c.variable : "(unset)");
  }
}

TEST(XdgDirs, config_home_falls_back_to_dot_config) {
  ScopedEnv home("HOME", "/home/kiosk");
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(config_home()->string(), "/home/kiosk/.config");
}

// A runtime directory that does not exist gives no value rather than its path.
TEST(XdgDirs, runtime_dir_must_exist) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent/run/user");
  EXPECT_FALSE(runtime_dir().has_value());
}

}  // namespace
}  // namespace tessaryn::platform
