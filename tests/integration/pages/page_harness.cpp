// Runs the program's page server, access check and command dispatcher in real WebKit windows
// on the test display and checks what the pages could and could not do:
// the real page shell runs its inline scripts under its header policy, an altered or an
// unlisted inline script is stopped, get_monitors and relaunch_windows answer, names that
// only resemble a host command, other windows, other origins and forged messages are refused.
//
// The pages report through two test commands ("test_phase", "test_report") that this
// program answers before the access check; a foreign page reports over loopback HTTP.

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "context/access_control.hpp"
#include "context/application_context.hpp"
#include "context/page_server.hpp"
#include "harness_pages.hpp"
#include "loopback_http.hpp"
#include "platform/application.hpp"
#include "shell/dispatcher.hpp"
#include "shell/player_windows.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace platform = tessaryn::platform;
namespace shell = tessaryn::shell;

// The watchdog thread in main sleeps this long, then evaluates whatever has arrived and ends the
// run even if the pages never finished.
constexpr auto kDeadline = 90s;
// TESSARYN_TEST_PAGES_DIR comes from the build; the harness pages and remote.html are read from
// this directory.
const std::filesystem::path kPages = TESSARYN_TEST_PAGES_DIR;

// Everything the pages told; main thread, except where the lock is taken.
struct Observed {
  // Guards every field below, because command replies and the relaunch reply wrapper can run on
  // other threads than the main loop.
  std::mutex mutex;
  // A second report with the same name replaces the first.
  std::map<std::string, json> reports;  // by report name
  // A multiset keeps repeated names; evaluate only checks that secure_set and secure_get never
  // arrived.
  std::multiset<std::string> calls;     // names that reached the access check
  // Set by the wrapped relaunch_windows reply: the reply text, or "error: " followed by the error.
  std::optional<std::string> relaunch_reply;
  // Set before relaunch_windows is dispatched, so every window that asks for its phase afterwards
  // is counted as reloaded.
  bool relaunched = false;
  // Filled by phase_of; finished waits until it holds two labels.
  std::set<std::string> reloaded;  // labels that loaded again after the rebuild
};

// Errors are not checked; a missing file yields an empty string, so the remote page would be
// served empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Checks {
 public:
  // Prints one line per check; a single failure makes failed_ true for the rest of the run.
  void expect(bool passed, const std::string& what) {
    std::cout << (passed ? "ok     " : "FAILED ") << what << '\n';
    failed_ |= !passed;
  }
  int status() const { return failed_ ? 1 : 0; }

 private:
  bool failed_ = false;
};

// True only for a refusal text that quotes the exact name and says "not allowed". For example, a
// refusal of "get_monitors " with its trailing blank contains "\"get_monitors \"", but a refusal
// of "get_monitors" would not.
bool names_command(const json& reason, const std::string& command) {
  return reason.is_string() &&
         reason.get<std::string>().find("\"" + command + "\"") != std::string::npos &&
         reason.get<std::string>().find("not allowed") != std::string::npos;
}

// Holds the lock for the whole evaluation. A report that never arrived reads as a null json, so
// every equality check on it fails.
int evaluate(Observed& seen, const std::optional<std::string>& remote_report) {
  std::lock_guard lock(seen.mutex);
  // Looks the report up without inserting it and returns a copy, so missing names leave the map
  // unchanged.
  const auto report = [&](const std::string& name) {
    const auto it = seen.reports.find(name);
    return it == seen.reports.end() ? json() : it->second;
  };
  Checks checks;
  checks.expect(report("real_shell") == json{{"modern", true}},
                "the real page shell runs its inline scripts under its header policy");
  checks.expect(
      report("altered") == json{{"modern", false}, {"legacy", true}},
      "an inline script altered by one character is blocked: " + report("altered").dump());
  checks.expect(report("unlisted") == json{{"modern", true}, {"unlisted", false}},
                "an inline script without a listed digest is blocked");
  // The expected get_monitors answer: index 0 at 1920x1080 and primary, index 1 at 1280x720.
  const json monitors =
      json::array({{{"index", 0}, {"resolution", "1920x1080"}, {"is_primary", true}},
                   {{"index", 1}, {"resolution", "1280x720"}, {"is_primary", false}}});
  checks.expect(report("get_monitors") == json{{"ok", monitors}},
                "get_monitors answers the two monitors: " + report("get_monitors").dump());
  // The three names must each map to a refusal that names them exactly; a fourth key or a missing
  // one fails.
  const json look_alikes = report("look_alikes");
  checks.expect(look_alikes.is_object() && look_alikes.size() == 3 &&
                    names_command(look_alikes["Get_monitors"], "Get_monitors") &&
                    names_command(look_alikes["get_monitors "], "get_monitors ") &&
                    names_command(look_alikes["get_monitorss"], "get_monitorss"),
                "names differing by case, a trailing blank or one character are refused: " +
                    look_alikes.dump());
  // The default values make a missing field fail: no desktop_host gives "", no handler gives
  // false, and a reply without "ok" gives true.
  const json frame = report("frame_forgery");
  checks.expect(frame.value("desktop_host", "") == "undefined" && frame.value("handler", false) &&
                    frame["reply"].value("ok", true) == false,
                "an iframe gets no desktopHost and its forged message is refused: " + frame.dump());
  checks.expect(
      report("other_window") == json{{"rejected", "command \"get_monitors\" is not allowed"}},
      "a window that is no player window is refused: " + report("other_window").dump());
  // The query of the first /report request the foreign page sent to the loopback server.
  checks.expect(remote_report.has_value() &&
                    remote_report->find("host=undefined") != std::string::npos &&
                    remote_report->find("forged=refused") != std::string::npos,
                "a page of another origin gets no desktopHost and its forged message is "
                "refused: " +
                    remote_report.value_or("(no report)"));
  // Only names outside the three test commands are recorded in calls, so a forged message that got
  // through would show up here.
  checks.expect(!seen.calls.contains("secure_set") && !seen.calls.contains("secure_get"),
                "no forged call reached the access check");
  // Both player labels must have asked for their phase after the relaunch, and the reply must be
  // the literal "null".
  checks.expect(seen.relaunch_reply == "null" &&
                    seen.reloaded == std::set<std::string>{"player-0", "player-1"},
                "relaunch_windows rebuilds the player windows and replies null");
  return checks.status();
}

// Called after every command, so the run ends as soon as the relaunch has replied, both player
// windows have reloaded, the settings window has reported and the foreign page has reported.
bool finished(Observed& seen, const tessaryn::testing::LoopbackHttp& remote) {
  std::lock_guard lock(seen.mutex);
  return seen.relaunch_reply.has_value() && seen.reloaded.size() == 2 &&
         seen.reports.contains("other_window") && remote.report().has_value();
}

// A private data and cache home, so the test shares no web storage with anyone; removed by the
// caller when the run is over.
std::optional<std::filesystem::path> use_private_homes() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
  // passed through data().
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaryn-pages.XXXXXX").string();
  const char* home = mkdtemp(pattern.data());
  if (home == nullptr) return std::nullopt;
  // These must be set before the application is built, which is why main calls this first.
  setenv("XDG_DATA_HOME", home, 1);
  setenv("XDG_CACHE_HOME", home, 1);
  setenv("XDG_CONFIG_HOME", home, 1);
  return std::filesystem::path(home);
}

}  // namespace

// Builds the context and servers, wires the hooks, runs the application and ends with its exit
// code.
int main() {
  const auto home = use_private_homes();
  const auto context = tessaryn::context::build_generated_context();
  // Started before any window exists, so page_url() is ready when player-1 is told where to
  // navigate.
  tessaryn::testing::LoopbackHttp remote(read_file(kPages / "remote.html"));
  Observed seen;
  // Two threads for the dispatcher's posted tasks, so a slow command does not block the window
  // loop.
  asio::thread_pool task_pool(2);
  // The windows pointer stays null until the application is built; it is filled in before run(),
  // and on_ready needs it.
  shell::AppHandle app{.windows = nullptr, .sleep = [](std::chrono::milliseconds pause) {
                         std::this_thread::sleep_for(pause);
                       }};
  // Held in an optional because it needs app with its windows set, which happens only after
  // build_application.
  std::optional<shell::CommandDispatcher> dispatcher;
  std::unique_ptr<platform::Application> application;
  // Starts at 2 so that a run that ends without an evaluation does not pass; handle and the
  // watchdog overwrite it.
  int status = 2;

  // Tells each window its role when its page asks. settings gets "other_window", player-0 gets
  // "suite", and any other label gets "navigate:" plus the foreign page URL. Once a relaunch has
  // begun, every non-settings label gets "reloaded" and is recorded instead.
  const auto phase_of = [&](const std::string& label) -> std::string {
    std::lock_guard lock(seen.mutex);
    if (label == "settings") return "other_window";
    if (seen.relaunched) {
      seen.reloaded.insert(label);
      return "reloaded";
    }
    if (label == "player-0") return "suite";
    return "navigate:" + remote.page_url();
  };

  // The three test commands are answered here before the access check; any other name goes through
  // the check and then the dispatcher.
  const auto handle = [&](platform::CommandCall call) {
    if (call.name == "test_phase") {
      call.reply(json(phase_of(call.window_label)).dump());
    } else if (call.name == "test_report") {
      // Parsing with exceptions disabled yields a discarded value for bad JSON, which is not an
      // object and so is ignored.
      const json report = json::parse(call.args_json, nullptr, false);
      if (report.is_object() && report.contains("name")) {
        std::lock_guard lock(seen.mutex);
        seen.reports[report["name"].get<std::string>()] = report.value("value", json());
      }
      call.reply("null");
    } else if (call.name == "test_wait_remote") {
      // Holds the suite's last step until the other window's foreign page has reported: at
      // once, and within 30 s on a busy machine.
      std::thread([&remote, reply = call.reply] {
        for (int poll = 0; poll < 600 && !remote.report(); ++poll) {
          std::this_thread::sleep_for(50ms);
        }
        reply("null");
      }).detach();
    } else {
      {
        // Recorded before the access check, so refused names count too.
        std::lock_guard lock(seen.mutex);
        seen.calls.insert(call.name);
      }
      // The decision uses the calling window's label and the URL of its page together with the
      // command name.
      const auto admitted = tessaryn::context::check_command_access(
          context.access_control, call.window_label, call.page_url, call.name);
      if (!admitted) {
        // The refusal text is what the pages report back, and it is the text that names_command
        // and the other_window check compare.
        call.reply(std::unexpected(admitted.error()));
        return;
      }
      // Marking the relaunch before dispatch matters because the rebuilt windows may ask for their
      // phase before the reply arrives.
      if (call.name == "relaunch_windows") {
        {
          std::lock_guard lock(seen.mutex);
          seen.relaunched = true;
        }
        // Wraps the reply so the result is recorded under the lock before it is forwarded to the
        // page.
        call.reply = [&seen, reply = std::move(call.reply)](auto result) {
          {
            std::lock_guard lock(seen.mutex);
            seen.relaunch_reply = result ? *result : "error: " + result.error();
          }
          reply(std::move(result));
        };
      }
      // The dispatcher may run the command on task_pool, and the reply can then arrive from a pool
      // thread.
      dispatcher->dispatch_command(std::move(call));
    }
    // Checked after test commands as well, because the last report that completes the set may come
    // from any of them.
    if (finished(seen, remote)) {
      status = evaluate(seen, remote.report());
      application->request_exit(status);
    }
  };

  platform::ApplicationHooks hooks{
      .on_ready =
          [&] {
            // Goes through app.windows, which main has set before run().
            const auto created = shell::create_player_windows(app);
            const auto other =
                app.windows->create_window(platform::WindowSpec{.label = "settings",
                                                                .url = "index.html?role=settings",
                                                                .title = "Settings",
                                                                .options = {}});
            // The pages can never finish without these windows, so the run ends at once with
            // status 2.
            if (!created || !other) {
              std::cerr << "cannot create the test windows\n";
              application->request_exit(2);
            }
          },
      .on_close_request = [](const std::string&) { return platform::CloseDecision::allow; },
      .on_exit_request =
          [](std::optional<int> code) {
            // Only an exit that carries a code is allowed, so the run ends through request_exit
            // with a status and not, for example, when windows close.
            return code ? platform::ExitDecision::allow : platform::ExitDecision::prevent;
          },
      .on_web_process_ended = {},
      .serve_page =
          [&](const platform::PageRequest& request) {
            // Requests of another origin go to the program's own page server; requests of the
            // program's own origin get the harness pages from kPages.
            if (!tessaryn::context::is_own_origin(request)) {
              return tessaryn::context::serve_page_request(context, request);
            }
            return tessaryn::testing::serve_harness_page(context, kPages, request.path);
          },
      .handle_command = handle,
      .on_beat = {},
  };
  // The hooks are moved in; their lambdas capture main's locals by reference, so those locals must
  // outlive run().
  auto built = platform::build_application(
      platform::ApplicationSettings{.identifier = "com.tessaryn.desktop.pagetest",
                                    .program_name = "tessaryn-pagetest",
                                    .display_name = "Tessaryn page test",
                                    .compositing = platform::Compositing::engine_default,
                                    .web_process_memory = std::nullopt},
      std::move(hooks));
  if (!built) {
    std::cerr << built.error().text << '\n';
    return 2;
  }
  application = std::move(*built);
  // Must be set before run(), since on_ready and the dispatcher both use app.windows.
  app.windows = &application->windows();
  // Each task the dispatcher hands over is posted to the pool.
  dispatcher.emplace(
      app, [&task_pool](std::function<void()> task) { asio::post(task_pool, std::move(task)); });

  // Detached watchdog: after kDeadline it evaluates under the same lock and requests an exit,
  // whatever state the pages are in.
  std::thread([&] {
    std::this_thread::sleep_for(kDeadline);
    std::cerr << "the pages did not finish within the deadline\n";
    status = evaluate(seen, remote.report());
    // If every check passes at the deadline, the run still fails with 3, so a run that merely
    // timed out is never reported as passed.
    application->request_exit(status == 0 ? 3 : status);
  }).detach();

  const int code = application->run();
  // Flushed explicitly because _Exit does not flush stdio buffers.
  std::cout.flush();
  if (home) {
    std::error_code ignored;
    std::filesystem::remove_all(*home, ignored);
  }
  // _Exit ends the process without destroying main's locals, which the detached watchdog and wait
  // threads may still be referring to.
  std::_Exit(code);
}
