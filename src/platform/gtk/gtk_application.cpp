// The application on GTK 3 and WebKitGTK: the GLib main loop, the shared web-view profile
// and the window layer.

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/application.hpp"
#include "platform/gtk/gtk_window_layer.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/web_profile.hpp"
#include "platform/private_directory.hpp"
#include "platform/xdg_dirs.hpp"

namespace tessaryn::platform {

namespace {

// Hands the GMainLoop reference that g_main_loop_new returns back to GLib when the application is
// destroyed.
struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// Members are built in declaration order: hooks_, main_thread_ and profile_ come before layer_,
// whose constructor takes references to all three. On destruction layer_ goes first, so its
// windows are destroyed while the profile still exists.
class GtkApplication final : public Application {
 public:
  // When the last window is gone, the layer's emptied event asks to exit with no code, which
  // exit_requested turns into 0 unless on_exit_request prevents it.
  GtkApplication(ApplicationHooks hooks, std::unique_ptr<gtk::WebProfile> profile,
                 std::chrono::milliseconds beat_period)
      : hooks_(std::move(hooks)),
        beat_period_(beat_period),
        profile_(std::move(profile)),
        loop_(g_main_loop_new(nullptr, FALSE)),
        layer_(main_thread_, *profile_, hooks_.handle_command,
               gtk::GtkWindowLayer::Events{
                   .close_requested = hooks_.on_close_request,
                   .emptied = [this] { exit_requested(std::nullopt); },
                   .web_process_ended = hooks_.on_web_process_ended,
               }) {}

  WindowLayer& windows() override { return layer_; }

  // on_ready and the first beat are posted rather than called, so they run inside the loop on the
  // main thread. run blocks until exit_requested quits the loop.
  int run() override {
    (void)main_thread_.post([this] {
      if (hooks_.on_ready) {
        hooks_.on_ready();
      }
      beat();
    });
    g_main_loop_run(loop_.get());
    main_thread_.mark_ended();
    return exit_code_;
  }

  // Posted so it may be called from any thread; the exit decision itself is always made on the
  // main thread.
  void request_exit(int code) override {
    (void)main_thread_.post([this, code] { exit_requested(code); });
  }

 private:
  // Main thread.
  void exit_requested(std::optional<int> code) {
    if (hooks_.on_exit_request && hooks_.on_exit_request(code) == ExitDecision::prevent) {
      return;
    }
    // No code means the windows ran out, so the exit code is 0.
    exit_code_ = code.value_or(0);
    g_main_loop_quit(loop_.get());
  }

  // Main thread.
  void beat() {
    // Without an on_beat hook the first beat returns here and nothing is scheduled again.
    // Otherwise the next beat is posted beat_period_ after this hook returns, so the time the hook
    // takes adds to each interval.
    if (!hooks_.on_beat) return;
    hooks_.on_beat();
    (void)main_thread_.post_after(beat_period_, [this] { beat(); });
  }

  ApplicationHooks hooks_;
  std::chrono::milliseconds beat_period_;
  gtk::MainThread main_thread_;
  std::unique_ptr<gtk::WebProfile> profile_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  gtk::GtkWindowLayer layer_;
  int exit_code_ = 0;
};

std::string display_failure() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return "cannot open display: no display is set";
  }
  return std::string("cannot open display ") + display;
}

}  // namespace

std::expected<std::unique_ptr<Application>, BuildError> build_application(
    const ApplicationSettings& settings, ApplicationHooks hooks) {
  // Monitors, keep-above and full screen behave as the shell expects on X11.
  gdk_set_allowed_backends("x11,*");
  g_set_prgname(settings.program_name.c_str());
  g_set_application_name(settings.display_name.c_str());
  // Returns failure when no display can be opened; no_display marks that case.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(BuildError{.text = display_failure(), .no_display = true});
  }
  const auto data_directory = platform::application_data_directory(settings.identifier);
  if (!data_directory) {
    return std::unexpected(BuildError{.text = data_directory.error()});
  }
  const auto cache_home = platform::cache_home();
  if (!cache_home) {
    return std::unexpected(BuildError{.text = cache_home.error()});
  }
  // The data directory also holds the secure-store file with the device token: make it
  // private before the web engine creates it with its own, wider mode.
  if (const auto created = create_private_directories(*data_directory); !created) {
    return std::unexpected(
        BuildError{.text = "cannot create " + data_directory->string() + ": " + created.error()});
  }
  // The profile takes serve_page out of hooks, so the hooks handed on below no longer carry it.
  auto profile = gtk::WebProfile::create(*data_directory, *cache_home / settings.identifier,
                                         std::move(hooks.serve_page), settings.compositing,
                                         settings.web_process_memory);
  if (!profile) {
    return std::unexpected(BuildError{.text = profile.error()});
  }
  return std::make_unique<GtkApplication>(std::move(hooks), std::move(*profile),
                                          settings.beat_period);
}

}  // namespace tessaryn::platform
