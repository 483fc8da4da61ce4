/*
 * Runs setup_application against a fake window layer in a scratch home whose configuration path is
 * a plain file, with the session bus disabled and the updater switched off, and reads what it
 * writes to standard error. The tests show the order of its steps: the keyring check, then start
 * at login, then one player window per monitor, then the monitor watch and the update switch. A
 * window that cannot be created therefore stops setup before those last two.
 */
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <variant>

#include "context/application_context.hpp"
#include "fake_window_layer.hpp"
#include "securestore/storage_mode.hpp"

namespace tessaryn::shell {
namespace {

// Splits captured output on newlines; a trailing newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A start with no keyring (no session bus), an autostart folder that cannot be made, and
// the update switch off: each step that runs leaves its own line on standard error.
class SetupApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The steady clock's tick count gives each run its own scratch folder.
    const auto stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    home_ = std::filesystem::temp_directory_path() / ("tessaryn-setup-test-" + stamp);
    std::filesystem::create_directories(home_);
    // A regular file at the configuration path makes any folder under it impossible to create,
    // which is what makes the autostart step fail.
    std::ofstream(home_ / "config") << "a file where the configuration folder should be";
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::setenv("TESSARYN_DISABLE_UPDATER", "1", 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::filesystem::path home_;
  // Built from the generated context and passed to setup_application.
  const context::ApplicationContext context_ = context::build_generated_context();
};

TEST_F(SetupApplicationTest, ReportsWhatFailsAndGoesOnToTheWindowsTheWatchAndTheUpdateSwitch) {
  // The watch thread outlives the test and sleeps for good at its first pause.
  auto* layer = new testing::FakeWindowLayer();
  layer->monitors = std::vector<platform::Monitor>{{0, 0, 1920, 1080}};
  // Held by the sleep callback too, so the promise outlives the test while the watch thread still
  // holds it.
  auto watching = std::make_shared<std::promise<std::size_t>>();
  auto watch_started = watching->get_future();
  // At the watch's first pause the callback reports how many windows exist, then parks the thread
  // so it never touches the layer again.
  AppHandle app{.windows = layer, .sleep = [layer, watching](std::chrono::milliseconds) {
                  watching->set_value(layer->windows.size());
                  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
                }};

  ::testing::internal::CaptureStderr();
  const auto setup = setup_application(app, context_);
  const auto lines = lines_of(::testing::internal::GetCapturedStderr());

  ASSERT_TRUE(setup) << setup.error();
  // Exactly three lines, in a fixed order: keyring, autostart, update switch.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("tessaryn: keychain unavailable (")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("tessaryn: could not enable start at login: ")) << lines[1];
  EXPECT_EQ(lines[2], "tessaryn: self-update disabled by TESSARYN_DISABLE_UPDATER");
  // Without a keyring the secure store has switched to file storage.
  EXPECT_TRUE(std::holds_alternative<securestore::FileStorage>(securestore::STORAGE_MODE.get()));
  EXPECT_EQ(layer->windows, std::vector<std::string>{"player-0"});
  // The watch runs on its own thread, so the test waits up to 30 s for its first pause.
  ASSERT_EQ(watch_started.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(watch_started.get(), 1u) << "the watch takes its first layout after the windows exist";
}

TEST_F(SetupApplicationTest, WindowsThatCannotBeCreatedEndTheStartBeforeTheThreads) {
  testing::FakeWindowLayer layer;
  // Two monitors ask for player-0 and player-1; the fake fails only the second creation.
  layer.monitors = std::vector<platform::Monitor>{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
  layer.failures["create player-1"] = "the web engine is missing";
  testing::FakeSleep sleep;
  const AppHandle app{.windows = &layer, .sleep = sleep.function()};

  ::testing::internal::CaptureStderr();
  const auto setup = setup_application(app, context_);
  const auto lines = lines_of(::testing::internal::GetCapturedStderr());

  ASSERT_FALSE(setup);
  // The creation error is returned as setup's error text unchanged.
  EXPECT_EQ(setup.error(), "the web engine is missing");
  // The update switch is never read, so its line never comes.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("tessaryn: keychain unavailable (")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("tessaryn: could not enable start at login: ")) << lines[1];
  // player-0 stays created after the failure.
  EXPECT_EQ(layer.windows, std::vector<std::string>{"player-0"});
  EXPECT_TRUE(sleep.pauses.empty()) << "no monitor watch runs";
}

}  // namespace
}  // namespace tessaryn::shell
