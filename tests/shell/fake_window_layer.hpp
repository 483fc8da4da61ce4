/*
 * FakeWindowLayer implements WindowLayer through public fields that a test sets before acting and
 * inspects afterwards. Every operation that would change a window goes through record, which
 * appends the operation text to log and returns any failure configured for that exact text.
 * create_window and destroy change the window list only when record succeeded. list_windows can
 * keep reporting destroyed windows for a set number of calls, and posted jobs are stored rather
 * than run. FakeSleep stands in for the sleep function in the same way.
 */
#pragma once
// A window layer in memory that records every operation, for the shell's logic tests.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/window_layer.hpp"

namespace tessaryn::shell::testing {

class FakeWindowLayer final : public platform::WindowLayer {
 public:
  // Both are returned as stored on every call, so a test can put a value or an error here.
  std::expected<std::vector<platform::Monitor>, std::string> monitors =
      std::vector<platform::Monitor>{};
  std::expected<std::optional<platform::Monitor>, std::string> primary =
      std::optional<platform::Monitor>{};
  // Operation log, one entry per call: "create player-0", "position player-0 0 0", ...
  std::vector<std::string> log;
  // Live windows in list order.
  std::vector<std::string> windows;
  // "operation label" -> error text of that call.
  std::map<std::string, std::string> failures;
  // How many more list_windows answers still show a destroyed window.
  int destroyed_windows_linger_for = 0;
  int list_calls = 0;
  std::vector<std::function<void()>> posted_jobs;
  bool posting_fails = false;
  std::uint64_t changes = 0;
  // Where each window is on screen; a window without an entry is not on screen.
  std::map<std::string, platform::Monitor> areas;

  std::expected<std::vector<platform::Monitor>, std::string> list_monitors() override {
    return monitors;
  }
  std::expected<std::optional<platform::Monitor>, std::string> primary_monitor() override {
    return primary;
  }
  std::uint64_t monitor_changes() override { return changes; }
  std::expected<std::optional<platform::Monitor>, std::string> window_area(
      const std::string& label) override {
    // An unknown label is an error, while a known label without an entry in areas yields an empty
    // optional.
    if (std::ranges::find(windows, label) == windows.end()) {
      return std::unexpected("window " + label + " not found");
    }
    const auto area = areas.find(label);
    if (area == areas.end()) return std::optional<platform::Monitor>();
    return area->second;
  }
  platform::Result create_window(const platform::WindowSpec& spec) override {
    // Logged before the duplicate check, so a refused duplicate still appears in log; a configured
    // failure returns before any change.
    if (auto failed = record("create " + spec.label); !failed) return failed;
    if (std::ranges::find(windows, spec.label) != windows.end()) {
      return std::unexpected("label " + spec.label + " in use");
    }
    windows.push_back(spec.label);
    specs[spec.label] = spec;
    return {};
  }
  platform::Result set_position(const std::string& label, std::int32_t x, std::int32_t y) override {
    return record("position " + label + " " + std::to_string(x) + " " + std::to_string(y));
  }
  platform::Result set_size(const std::string& label, std::uint32_t width,
                            std::uint32_t height) override {
    return record("size " + label + " " + std::to_string(width) + " " + std::to_string(height));
  }
  platform::Result set_fullscreen(const std::string& label) override {
    return record("fullscreen " + label);
  }
  platform::Result show(const std::string& label) override { return record("show " + label); }
  platform::Result focus(const std::string& label) override { return record("focus " + label); }
  platform::Result destroy(const std::string& label) override {
    // A failed destroy leaves the window in windows.
    if (auto failed = record("destroy " + label); !failed) return failed;
    std::erase(windows, label);
    // Destroyed labels are kept so that list_windows can keep showing them for a while.
    lingering.push_back(label);
    return {};
  }
  platform::Result reload(const std::string& label, std::chrono::milliseconds delay) override {
    return record("reload " + label + " after " + std::to_string(delay.count()) + "ms");
  }
  std::vector<std::string> list_windows() override {
    ++list_calls;
    auto listed = windows;
    // Each call with lingering labels and a positive counter spends one count and appends them
    // after the live windows; the first call once the counter is zero forgets them. With a counter
    // of 2, two calls still list a destroyed window and the third does not.
    if (!lingering.empty() && destroyed_windows_linger_for > 0) {
      --destroyed_windows_linger_for;
      listed.insert(listed.end(), lingering.begin(), lingering.end());
    } else {
      lingering.clear();
    }
    return listed;
  }
  bool find_window(const std::string& label) override {
    return std::ranges::find(windows, label) != windows.end();
  }
  platform::Result run_on_main_thread(std::function<void()> job) override {
    // With posting_fails set the job is refused; otherwise it waits unrun in posted_jobs until the
    // test runs it.
    if (posting_fails) return std::unexpected("the event loop has ended");
    posted_jobs.push_back(std::move(job));
    return {};
  }

  // Holds the last spec created under each label.
  std::map<std::string, platform::WindowSpec> specs;

 private:
  platform::Result record(const std::string& call) {
    log.push_back(call);
    // A failure key must match the whole logged text, for example "position player-0 0 0".
    if (const auto failure = failures.find(call); failure != failures.end()) {
      return std::unexpected(failure->second);
    }
    return {};
  }

  std::vector<std::string> lingering;
};

// Counts sleeps instead of sleeping.
struct FakeSleep {
  // Pauses are recorded in call order; the returned function captures this, so the FakeSleep must
  // outlive it.
  std::vector<std::chrono::milliseconds> pauses;
  std::function<void(std::chrono::milliseconds)> function() {
    return [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
  }
};

}  // namespace tessaryn::shell::testing
