#pragma once
// The window layer the shell builds on: monitors, player windows with a web view, and the
// main thread. Called from a worker thread, every operation is carried to the main thread
// and the caller waits for its result.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaryn::platform {

// Position and size in physical pixels; the position is the top-left corner on the
// virtual desktop.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Monitor&) const = default;
};

struct WindowOptions {
  bool visible = false;
  bool decorations = false;
  bool always_on_top = true;
  bool always_on_bottom = false;
  bool skip_taskbar = true;
  // 0xRRGGBB that the window and its web view show until the page paints, and between two
  // pages; none keeps the toolkit's colours.
  std::optional<std::uint32_t> background;
};

struct WindowSpec {
  std::string label;
  std::string url;  // relative to the host's own page origin
  std::string title;
  WindowOptions options;
};

using Result = std::expected<void, std::string>;

class WindowLayer {
 public:
  virtual ~WindowLayer() = default;

  virtual std::expected<std::vector<Monitor>, std::string> list_monitors() = 0;
  // No answer (the platform knows no primary monitor) is not an error.
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
  // How many monitors came or went since the layer started. A monitor that goes off and on
  // again between two looks at the list leaves the list as it was, but not this count.
  // Any thread; never blocks.
  virtual std::uint64_t monitor_changes() = 0;

  // Fails when a window of the same label is still listed.
  virtual Result create_window(const WindowSpec& spec) = 0;
  virtual Result set_position(const std::string& label, std::int32_t x, std::int32_t y) = 0;
  virtual Result set_size(const std::string& label, std::uint32_t width, std::uint32_t height) = 0;
  virtual Result set_fullscreen(const std::string& label) = 0;
  virtual Result show(const std::string& label) = 0;
  virtual Result focus(const std::string& label) = 0;
  // A destroyed window leaves the list at once, without further turns of the event loop.
  virtual Result destroy(const std::string& label) = 0;
  // Loads the window's page again from its own address once `delay` has passed, in a new web
  // process when the old one has ended. Fails when there is no such window now; a window
  // destroyed or rebuilt under its label meanwhile is not loaded again.
  virtual Result reload(const std::string& label, std::chrono::milliseconds delay) = 0;

  // The rectangle the window covers on the virtual desktop, in the form of a monitor's
  // position and size; none while the window is not on screen.
  virtual std::expected<std::optional<Monitor>, std::string> window_area(
      const std::string& label) = 0;

  virtual std::vector<std::string> list_windows() = 0;
  virtual bool find_window(const std::string& label) = 0;

  // Posts a job to the event loop; it runs there once. Fails when the loop has ended.
  virtual Result run_on_main_thread(std::function<void()> job) = 0;
};

}  // namespace tessaryn::platform
