#pragma once
// The desktop application the shell assembles: an event loop on the main thread, the window
// layer over it, and the hooks through which the loop reports to the shell.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/web_host.hpp"
#include "platform/window_layer.hpp"

namespace tessaryn::platform {

enum class CloseDecision { allow, prevent };
enum class ExitDecision { allow, prevent };

// Why the web process that drew a window's page ended without being asked to, or was ended
// by the host because it stopped answering or did not load the page in time. Or why the page
// lost what it held through the engine's network process (its stored data, its connections)
// while its web process runs on: the host ended that process, which served every page, because
// it stopped answering.
enum class WebProcessEnd {
  crashed,
  exceeded_memory_limit,
  stopped_answering,
  network_process_stopped_answering,
};

// Every hook runs on the main thread.
struct ApplicationHooks {
  // Runs once, as soon as the event loop is ready and before any window exists.
  std::function<void()> on_ready;
  // A window was asked to close (window manager, Alt+F4); destroying a window asks nothing.
  std::function<CloseDecision(const std::string& label)> on_close_request;
  // No code: the last window is gone. A code: an exit was asked for with that code.
  std::function<ExitDecision(std::optional<int> code)> on_exit_request;
  // The web process of a window's page ended (or its network process did); the window keeps
  // its last frame until its page is loaded again.
  std::function<void(const std::string& label, WebProcessEnd why)> on_web_process_ended;
  PageServer serve_page;
  CommandHandler handle_command;
  // Runs every `ApplicationSettings::beat_period` while the loop turns, the first time right
  // after on_ready: a sign that the loop is not stuck.
  std::function<void()> on_beat;
};

// How the web views render their pages: as the engine decides, or without compositing.
enum class Compositing { engine_default, off };

// When the web processes give memory back, as fractions of `limit_mib` of each process's own
// memory: past `conservative_threshold` they drop what is cheap to rebuild, past
// `strict_threshold` all they can; past `kill_threshold` (0: never) the engine ends the
// process.
struct WebProcessMemory {
  std::uint32_t limit_mib = 0;
  double conservative_threshold = 0;
  double strict_threshold = 0;
  double kill_threshold = 0;
};

struct ApplicationSettings {
  std::string identifier;    // names the web views' persistent data directory
  std::string program_name;  // the windows' class name, lower case
  std::string display_name;  // the product name
  Compositing compositing = Compositing::engine_default;
  std::optional<WebProcessMemory> web_process_memory;  // none: the engine's defaults
  std::chrono::milliseconds beat_period{5000};
};

class Application {
 public:
  virtual ~Application() = default;

  virtual WindowLayer& windows() = 0;
  // Runs the event loop on the calling thread, which must be the one that built the
  // application, until an exit request with a code is let through; returns that code.
  virtual int run() = 0;
  // Raises an exit request with `code`. Any thread.
  virtual void request_exit(int code) = 0;
};

// Why an application could not be built.
struct BuildError {
  std::string text;
  // No display could be opened: there is no session to show windows in (any more).
  bool no_display = false;
};

// Connects to the display and prepares the shared web-view profile. Main thread.
std::expected<std::unique_ptr<Application>, BuildError> build_application(
    const ApplicationSettings& settings, ApplicationHooks hooks);

}  // namespace tessaryn::platform
