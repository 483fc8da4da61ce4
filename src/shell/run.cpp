/*
 * Runs start-up in a fixed order: the supervisor split, the application context, the one-instance
 * guard and the optional early update thread, then the platform application and its event loop.
 * The hooks close over locals that are filled in after the application is built (app.windows,
 * dispatcher, running). They are set before the loop runs. The process ends through std::_Exit
 * with the loop's code, so the destructors of these locals never run.
 */
#include "shell/run.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "context/access_control.hpp"
#include "context/application_context.hpp"
#include "context/page_server.hpp"
#include "platform/application.hpp"
#include "platform/posix/single_instance.hpp"
#include "platform/posix/stack_thread.hpp"
#include "platform/posix/supervisor_line.hpp"
#include "platform/window_icon/window_icon.hpp"
#include "shell/app_handle.hpp"
#include "shell/compositing.hpp"
#include "shell/dispatcher.hpp"
#include "shell/host_watch.hpp"
#include "shell/page_recovery.hpp"
#include "shell/restart_policy.hpp"
#include "shell/setup.hpp"
#include "shell/stop.hpp"
#include "shell/supervisor.hpp"
#include "shell/supervisor_loss.hpp"
#include "shell/web_process_limits.hpp"
#include "shell/window_handlers.hpp"

namespace tessaryn::shell {

namespace {

// This is 8 MiB, the size the failure message names.
constexpr std::size_t kContextStackBytes = 0x800000;
// The pool's threads run the commands that the dispatcher posts off the main thread.
constexpr std::size_t kTaskThreads = 4;
constexpr const char* kProgramName = "tessaryn";
constexpr const char* kBuildFailed = "error while building the Tessaryn desktop application: ";

// The context is built on a thread with a large stack while this thread waits.
context::ApplicationContext construct_context() {
  // The result and the error text come back from the other thread through these locals. The lambda
  // catches the exception, so it does not escape that thread.
  std::optional<context::ApplicationContext> context;
  std::string failure;
  const auto ran = platform::run_on_thread_with_stack(kContextStackBytes, [&] {
    try {
      context = context::build_generated_context();
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  if (!ran) {
    stop_with_message(
        "tessaryn: failed to spawn the context-creation thread with an 8 MiB stack: " +
        ran.error());
  }
  // An empty context after a successful spawn means the build threw, and `failure` holds the
  // exception's text.
  if (!context) stop_with_message("tessaryn: the application context cannot be built: " + failure);
  return std::move(*context);
}

// Claims the one-instance guard; a later launch hands over and ends here with code 0.
std::unique_ptr<platform::SingleInstanceGuard> claim_instance(const std::string& identifier) {
  const auto lock_directory = platform::instance_lock_directory(identifier);
  if (!lock_directory) stop_with_message(kBuildFailed + lock_directory.error());
  const auto socket_directory = platform::guard_directory();
  if (!socket_directory) stop_with_message(kBuildFailed + socket_directory.error());
  auto guard = platform::claim_single_instance(*lock_directory, *socket_directory, identifier);
  if (!guard) stop_with_message(kBuildFailed + guard.error());
  // A null guard means another instance holds it, so this process ends at once with success.
  // Output is flushed first because std::_Exit need not flush streams.
  if (!*guard) {
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }
  return std::move(*guard);
}

}  // namespace

void run() {
  // Returns only in the supervised host; until then nothing of the host may exist.
  supervise_unless_supervised();
  const auto context = construct_context();
  const auto& config = context.config;
  auto guard = claim_instance(config.identifier);
  // After an early crash the update thread starts now, before any window exists. Otherwise
  // setup_application starts it once the windows are up.
  const bool update_thread_started = restarted_after_early_crash();
  if (update_thread_started) start_update_thread(context);

  asio::thread_pool task_pool(kTaskThreads);
  // `windows` stays null until the application is built; `sleep` really sleeps.
  AppHandle app{.windows = nullptr, .sleep = [](std::chrono::milliseconds pause) {
                  std::this_thread::sleep_for(pause);
                }};
  // This is emplaced only after the build, because the dispatcher needs app.windows;
  // handle_command dereferences it.
  std::optional<CommandDispatcher> dispatcher;
  ReloadBackoff reload_backoff;
  // This is set after the build; on_beat and the second-launch listener dereference it.
  platform::Application* running = nullptr;

  platform::ApplicationHooks hooks{
      .on_ready =
          [&] {
            // A setup error and a thrown exception both end the process through stop_with_message.
            try {
              if (const auto setup = setup_application(app, context, update_thread_started);
                  !setup) {
                stop_with_message("tessaryn: failed to set up the application: " + setup.error());
              }
            } catch (const std::exception& error) {
              stop_with_message(std::string("tessaryn: failed to set up the application: ") +
                                error.what());
            }
          },
      .on_close_request = guard_player_window_close,
      .on_exit_request = keep_alive_on_exit_request,
      .on_web_process_ended =
          [&app, &reload_backoff](const std::string& label, platform::WebProcessEnd why) {
            // The clock is read when the hook fires, so the back-off counts from the moment the
            // end was reported.
            reload_after_web_process_end(app, reload_backoff, ReloadBackoff::Clock::now(), label,
                                         why);
          },
      .serve_page =
          [&context](const platform::PageRequest& request) {
            return context::serve_page_request(context, request);
          },
      .handle_command =
          [&](platform::CommandCall call) {
            // Access is checked against the calling window, page URL and command name before the
            // dispatcher sees the call. A refused call is answered at once with the refusal.
            if (const auto admitted = context::check_command_access(
                    context.access_control, call.window_label, call.page_url, call.name);
                !admitted) {
              call.reply(std::unexpected(admitted.error()));
              return;
            }
            // A call that is dropped here is answered as not found by the channel.
            dispatcher->dispatch_command(std::move(call));
          },
      .on_beat =
          [&] {
            // Each beat checks for the supervisor. If it is gone, the guard and the running
            // application go to hand_over_to_new_supervisor.
            if (!platform::show_supervisor_running()) {
              hand_over_to_new_supervisor(*guard, *running, SupervisorLossSeen::beat);
            }
          },
  };
  auto application = platform::build_application(
      platform::ApplicationSettings{.identifier = config.identifier,
                                    .program_name = kProgramName,
                                    .display_name = config.product_name,
                                    .compositing = compositing_for_this_machine(),
                                    .web_process_memory = kWebProcessMemory,
                                    .beat_period = kHostBeatPeriod},
      std::move(hooks));
  // Every other build failure exits with EXIT_FAILURE, which decide_restart restarts with the
  // usual back-off.
  if (!application) {
    // The supervisor starts the host again for a while, in case the display comes back.
    stop_with_message(kBuildFailed + application.error().text,
                      application.error().no_display ? kNoDisplayExitCode : EXIT_FAILURE);
  }
  // Without an icon the windows keep the toolkit's default; start-up goes on.
  (void)platform::set_default_window_icon(context.default_window_icon);

  running = application->get();
  app.windows = &(*application)->windows();
  // Each dispatched task is posted to the four-thread pool.
  dispatcher.emplace(
      app, [&task_pool](std::function<void()> task) { asio::post(task_pool, std::move(task)); });
  // The listener copies app after app.windows is set. It refers to the guard and holds the running
  // application's pointer.
  guard->listen([app, &guard, running](platform::SecondLaunch launch) {
    // The later launch ends once it handed over; a host left without a supervisor must not
    // stay so.
    if (!platform::supervisor_present()) {
      hand_over_to_new_supervisor(*guard, *running, SupervisorLossSeen::launch);
    }
    (void)app.windows->run_on_main_thread([app, launch = std::move(launch)] {
      focus_first_player_window(app, launch.arguments, launch.working_directory);
    });
  });

  // run returns only when the event loop ends. Output is flushed because std::_Exit need not do
  // it.
  const int code = (*application)->run();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tessaryn::shell
