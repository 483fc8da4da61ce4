#pragma once
// The window layer on GTK 3 and WebKitGTK: one toplevel window with one web view per label.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/engine_processes.hpp"
#include "platform/gtk/command_channel.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/web_profile.hpp"
#include "platform/page_liveness.hpp"
#include "platform/posix/child_processes.hpp"
#include "platform/window_layer.hpp"

namespace tessaryn::platform::gtk {

class GtkWindowLayer final : public WindowLayer {
 public:
  struct Events {
    std::function<CloseDecision(const std::string& label)> close_requested;
    // The last window is gone.
    std::function<void()> emptied;
    std::function<void(const std::string& label, WebProcessEnd why)> web_process_ended;
  };

  GtkWindowLayer(MainThread& main_thread, WebProfile& profile, CommandHandler& commands,
                 Events events);
  ~GtkWindowLayer() override;

  std::expected<std::vector<Monitor>, std::string> list_monitors() override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  std::uint64_t monitor_changes() override { return monitor_changes_.load(); }
  Result create_window(const WindowSpec& spec) override;
  Result set_position(const std::string& label, std::int32_t x, std::int32_t y) override;
  Result set_size(const std::string& label, std::uint32_t width, std::uint32_t height) override;
  Result set_fullscreen(const std::string& label) override;
  Result show(const std::string& label) override;
  Result focus(const std::string& label) override;
  Result destroy(const std::string& label) override;
  Result reload(const std::string& label, std::chrono::milliseconds delay) override;
  std::expected<std::optional<Monitor>, std::string> window_area(const std::string& label) override;
  std::vector<std::string> list_windows() override;
  bool find_window(const std::string& label) override;
  Result run_on_main_thread(std::function<void()> job) override;

  struct Window;

 private:
  Result on_main(const std::function<Result()>& job);
  // Main thread only, like everything that touches windows_.
  Window* find(const std::string& label);
  // The window numbered `serial`, if it is still there: a later one of the same label has a
  // number of its own.
  Window* find(std::uint64_t serial);
  Result with_window(const std::string& label, const std::function<Result(Window&)>& job);
  void forget(Window& window);

  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer window);
  static void on_destroyed(GtkWidget* widget, gpointer window);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer window);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer window);
  // Main thread.
  void restart_in_new_web_process(std::uint64_t serial);
  static gboolean on_liveness_tick(gpointer layer);
  void check_liveness(Window& window, LivenessClock::time_point now);
  static void on_liveness_answer(GObject* view, GAsyncResult* result, gpointer cancellable);
  // Reports the end of the window's web process (or of the network process) to the shell.
  void report_end(const Window& window, WebProcessEnd why);
  void check_network_process(LivenessClock::time_point now);
  void ask_network_process(LivenessClock::time_point now);
  void drop_network_question();
  static void on_network_answer(GObject* manager, GAsyncResult* result, gpointer cancellable);
  // From the end of its web process until its page is loaded again, a window is not watched.
  static void await_load(Window& window);
  static void load_own_page(Window& window);
  static void on_monitor_came_or_went(GdkDisplay* display, GdkMonitor* monitor, gpointer layer);

  MainThread& main_thread_;
  WebProfile& profile_;
  CommandHandler& commands_;
  Events events_;
  std::string channel_token_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::uint64_t windows_created_ = 0;  // numbers the windows
  GdkDisplay* display_ = nullptr;      // whose monitor signals count into monitor_changes_
  std::atomic<std::uint64_t> monitor_changes_ = 0;
  guint liveness_source_ = 0;
  // The network process's question still unanswered, and when it was asked.
  GCancellable* network_question_ = nullptr;
  std::optional<LivenessClock::time_point> network_asked_at_;
  // The host ended the network process and the engine has not answered since.
  bool network_end_unseen_ = false;
  ProcChildProcesses children_;
  EngineProcesses engine_processes_{children_};
};

}  // namespace tessaryn::platform::gtk
