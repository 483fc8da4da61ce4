#include "platform/gtk/gtk_window_layer.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

namespace tessaryn::platform::gtk {

struct GtkWindowLayer::Window {
  GtkWindowLayer* layer = nullptr;
  std::string label;
  // Tells this window from a later one under the same label: work posted for it finds it by
  // this number.
  std::uint64_t serial = 0;
  GtkWidget* widget = nullptr;    // the toplevel; GTK holds it until it is destroyed
  WebKitWebView* view = nullptr;  // inside the toplevel
  std::string uri;                // the page's own address
  std::unique_ptr<CommandChannel> channel;
  std::optional<GdkPoint> position;  // logical pixels, as last placed
  // The liveness question still unanswered; cancelled when the answer no longer matters, which
  // tells its callback that this window may be gone.
  GCancellable* question = nullptr;
  PageLiveness liveness;
  // The web process that the page's last load started, if it started one. The engine ends
  // only a process that has finished starting, and tells no process ids: one that hangs as it
  // starts is ended by this.
  std::optional<StartedWebProcess> started_process;
  // Its page is to be loaded once the engine has seen the network process that the host ended
  // end.
  bool load_held = false;
};

namespace {

Monitor physical(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{.x = geometry.x * scale,
                 .y = geometry.y * scale,
                 .width = static_cast<std::uint32_t>(geometry.width * scale),
                 .height = static_cast<std::uint32_t>(geometry.height * scale)};
}

// The player keeps the screen awake; nothing else is granted here.
gboolean answer_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
  if (g_strcmp0(webkit_permission_state_query_get_name(query), "screen-wake-lock") != 0) {
    return FALSE;
  }
  webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
  return TRUE;
}

std::string no_window(const std::string& label) { return "window " + label + " not found"; }

// The script a page is asked to run; its own world keeps it apart from the page's globals.
constexpr const char* kLivenessScript = "0";
constexpr const char* kLivenessWorld = "tessaryn-liveness";
// What the network process is asked: only it keeps the cookies, so only it can answer.
constexpr WebKitWebsiteDataTypes kNetworkQuestion = WEBKIT_WEBSITE_DATA_COOKIES;

// Cancelling tells the question's callback that the answer no longer matters.
void cancel_question(GCancellable*& question) {
  if (question != nullptr) {
    g_cancellable_cancel(question);
    g_clear_object(&question);
  }
}

void drop_question(GtkWindowLayer::Window& window) {
  cancel_question(window.question);
  window.liveness.asked_at.reset();
}

// Main thread.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    static_cast<GtkWindowLayer::Window*>(data)->liveness.loading_since.reset();
  }
}

// The colour the X server fills a newly mapped window with and the view shows before the
// first paint of a page; without it both show the theme's light grey for a moment.
void paint_background(GtkWidget* toplevel, WebKitWebView* view, std::uint32_t rgb) {
  const GdkRGBA colour{.red = ((rgb >> 16) & 0xff) / 255.0,
                       .green = ((rgb >> 8) & 0xff) / 255.0,
                       .blue = (rgb & 0xff) / 255.0,
                       .alpha = 1.0};
  webkit_web_view_set_background_color(view, &colour);
  g_autofree gchar* hex = gdk_rgba_to_string(&colour);
  const std::string css = std::string("* { background-color: ") + hex + "; }";
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(toplevel),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

}  // namespace

GtkWindowLayer::GtkWindowLayer(MainThread& main_thread, WebProfile& profile,
                               CommandHandler& commands, Events events)
    : main_thread_(main_thread),
      profile_(profile),
      commands_(commands),
      events_(std::move(events)),
      channel_token_(make_channel_token()),
      display_(gdk_display_get_default()) {
  liveness_source_ = g_timeout_add_seconds(static_cast<guint>(kLivenessInterval.count()),
                                           &GtkWindowLayer::on_liveness_tick, this);
  if (display_ != nullptr) {
    g_signal_connect(display_, "monitor-added",
                     G_CALLBACK(&GtkWindowLayer::on_monitor_came_or_went), this);
    g_signal_connect(display_, "monitor-removed",
                     G_CALLBACK(&GtkWindowLayer::on_monitor_came_or_went), this);
  }
}

GtkWindowLayer::~GtkWindowLayer() {
  g_source_remove(liveness_source_);
  drop_network_question();
  if (display_ != nullptr) {
    g_signal_handlers_disconnect_by_data(display_, this);
  }
  for (auto& window : windows_) {
    drop_question(*window);
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->widget, window.get());
    gtk_widget_destroy(window->widget);
  }
}

Result GtkWindowLayer::on_main(const std::function<Result()>& job) {
  return main_thread_.call<Result>(job, std::unexpected(kLoopEndedError));
}

GtkWindowLayer::Window* GtkWindowLayer::find(const std::string& label) {
  const auto found = std::ranges::find(windows_, label, &Window::label);
  return found != windows_.end() ? found->get() : nullptr;
}

GtkWindowLayer::Window* GtkWindowLayer::find(std::uint64_t serial) {
  const auto found = std::ranges::find(windows_, serial, &Window::serial);
  return found != windows_.end() ? found->get() : nullptr;
}

Result GtkWindowLayer::with_window(const std::string& label,
                                   const std::function<Result(Window&)>& job) {
  return on_main([&]() -> Result {
    Window* window = find(label);
    if (window == nullptr) {
      return std::unexpected(no_window(label));
    }
    return job(*window);
  });
}

std::expected<std::vector<Monitor>, std::string> GtkWindowLayer::list_monitors() {
  using Answer = std::expected<std::vector<Monitor>, std::string>;
  return main_thread_.call<Answer>(
      []() -> Answer {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
          return std::unexpected("no display");
        }
        std::vector<Monitor> monitors;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
          if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
            monitors.push_back(physical(monitor));
          }
        }
        return monitors;
      },
      std::unexpected(kLoopEndedError));
}

std::expected<std::optional<Monitor>, std::string> GtkWindowLayer::primary_monitor() {
  using Answer = std::expected<std::optional<Monitor>, std::string>;
  return main_thread_.call<Answer>(
      []() -> Answer {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
          return std::unexpected("no display");
        }
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        if (primary == nullptr) {
          return std::optional<Monitor>();
        }
        return std::optional<Monitor>(physical(primary));
      },
      std::unexpected(kLoopEndedError));
}

Result GtkWindowLayer::create_window(const WindowSpec& spec) {
  return on_main([&]() -> Result {
    if (find(spec.label) != nullptr) {
      return std::unexpected("a window with the label " + spec.label + " already exists");
    }
    auto window = std::make_unique<Window>();
    window->layer = this;
    window->label = spec.label;
    window->serial = ++windows_created_;
    window->channel =
        std::make_unique<CommandChannel>(spec.label, channel_token_, commands_, main_thread_);

    g_autoptr(WebKitWebsitePolicies) policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", profile_.context(), "settings",
                                profile_.view_settings(), "user-content-manager",
                                window->channel->manager(), "website-policies", policies, nullptr));
    window->channel->attach(WEBKIT_WEB_VIEW(view));
    window->view = WEBKIT_WEB_VIEW(view);
    window->uri = std::string(kPageOrigin) + "/" + spec.url;
    g_signal_connect(view, "query-permission-state", G_CALLBACK(answer_permission_state), nullptr);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(&GtkWindowLayer::on_web_process_terminated), window.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWindowLayer::on_decide_policy),
                     window.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window.get());

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->widget = widget;
    GtkWindow* toplevel = GTK_WINDOW(widget);
    gtk_window_set_title(toplevel, spec.title.c_str());
    // The role carries the label to the window manager and to anyone inspecting windows.
    gtk_window_set_role(toplevel, spec.label.c_str());
    gtk_window_set_decorated(toplevel, spec.options.decorations);
    gtk_window_set_keep_above(toplevel, spec.options.always_on_top);
    gtk_window_set_keep_below(toplevel, spec.options.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(toplevel, spec.options.skip_taskbar);
    gtk_window_set_skip_pager_hint(toplevel, spec.options.skip_taskbar);
    if (spec.options.background) {
      paint_background(widget, WEBKIT_WEB_VIEW(view), *spec.options.background);
    }
    gtk_container_add(GTK_CONTAINER(widget), view);
    gtk_widget_show(view);
    g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkWindowLayer::on_delete_event),
                     window.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(&GtkWindowLayer::on_destroyed), window.get());

    load_own_page(*window);
    if (spec.options.visible) {
      gtk_widget_show(widget);
    }
    windows_.push_back(std::move(window));
    return {};
  });
}

Result GtkWindowLayer::set_position(const std::string& label, std::int32_t x, std::int32_t y) {
  return with_window(label, [&](Window& window) -> Result {
    const int scale = gtk_widget_get_scale_factor(window.widget);
    window.position = GdkPoint{x / scale, y / scale};
    gtk_window_move(GTK_WINDOW(window.widget), window.position->x, window.position->y);
    return {};
  });
}

Result GtkWindowLayer::set_size(const std::string& label, std::uint32_t width,
                                std::uint32_t height) {
  return with_window(label, [&](Window& window) -> Result {
    const auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(window.widget));
    const auto logical_width = static_cast<int>(std::max<std::uint32_t>(width / scale, 1));
    const auto logical_height = static_cast<int>(std::max<std::uint32_t>(height / scale, 1));
    gtk_window_set_default_size(GTK_WINDOW(window.widget), logical_width, logical_height);
    gtk_window_resize(GTK_WINDOW(window.widget), logical_width, logical_height);
    return {};
  });
}

Result GtkWindowLayer::set_fullscreen(const std::string& label) {
  return with_window(label, [&](Window& window) -> Result {
    GtkWindow* toplevel = GTK_WINDOW(window.widget);
    GdkDisplay* display = gtk_widget_get_display(window.widget);
    if (window.position && display != nullptr) {
      // Full screen on the monitor that the window was placed on, also before it is mapped.
      GdkMonitor* target =
          gdk_display_get_monitor_at_point(display, window.position->x, window.position->y);
      const int count = gdk_display_get_n_monitors(display);
      for (int i = 0; i < count; ++i) {
        if (gdk_display_get_monitor(display, i) == target) {
          gtk_window_fullscreen_on_monitor(toplevel, gtk_widget_get_screen(window.widget), i);
          return {};
        }
      }
    }
    gtk_window_fullscreen(toplevel);
    return {};
  });
}

Result GtkWindowLayer::show(const std::string& label) {
  return with_window(label, [](Window& window) -> Result {
    gtk_widget_show(window.widget);
    return {};
  });
}

Result GtkWindowLayer::focus(const std::string& label) {
  return with_window(label, [](Window& window) -> Result {
    GdkWindow* surface = gtk_widget_get_window(window.widget);
    // A fresh server time, so the window manager takes this for a current request.
    const guint32 time = surface != nullptr && GDK_IS_X11_WINDOW(surface)
                             ? gdk_x11_get_server_time(surface)
                             : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window.widget), time);
    return {};
  });
}

Result GtkWindowLayer::destroy(const std::string& label) {
  return with_window(label, [this](Window& window) -> Result {
    GtkWidget* widget = window.widget;
    // Out of the list first, so that whatever runs next on this thread no longer meets it.
    forget(window);
    gtk_widget_destroy(widget);
    return {};
  });
}

Result GtkWindowLayer::reload(const std::string& label, std::chrono::milliseconds delay) {
  return with_window(label, [this, delay](Window& window) -> Result {
    return main_thread_.post_after(delay, [this, serial = window.serial] {
      if (Window* same = find(serial)) {
        load_own_page(*same);
      }
    });
  });
}

std::expected<std::optional<Monitor>, std::string> GtkWindowLayer::window_area(
    const std::string& label) {
  using Answer = std::expected<std::optional<Monitor>, std::string>;
  return main_thread_.call<Answer>(
      [&]() -> Answer {
        Window* window = find(label);
        if (window == nullptr) {
          return std::unexpected(no_window(label));
        }
        GdkWindow* surface = gtk_widget_get_window(window->widget);
        if (surface == nullptr || !gtk_widget_get_mapped(window->widget)) {
          return std::optional<Monitor>();
        }
        // Asked of the X server, not taken from the toolkit's last configure event: the
        // window manager may have moved the window while its monitor was away.
        GdkRectangle frame{};
        gdk_window_get_frame_extents(surface, &frame);
        const int scale = gdk_window_get_scale_factor(surface);
        return std::optional<Monitor>(
            Monitor{.x = frame.x * scale,
                    .y = frame.y * scale,
                    .width = static_cast<std::uint32_t>(std::max(frame.width, 0) * scale),
                    .height = static_cast<std::uint32_t>(std::max(frame.height, 0) * scale)});
      },
      std::unexpected(kLoopEndedError));
}

std::vector<std::string> GtkWindowLayer::list_windows() {
  return main_thread_.call<std::vector<std::string>>(
      [this] {
        std::vector<std::string> labels;
        for (const auto& window : windows_) {
          labels.push_back(window->label);
        }
        return labels;
      },
      {});
}

bool GtkWindowLayer::find_window(const std::string& label) {
  return main_thread_.call<bool>([&] { return find(label) != nullptr; }, false);
}

Result GtkWindowLayer::run_on_main_thread(std::function<void()> job) {
  return main_thread_.post(std::move(job));
}

// Main thread. The window object is gone once this returns.
void GtkWindowLayer::forget(Window& window) {
  drop_question(window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.widget, &window);
  std::erase_if(windows_, [&](const auto& kept) { return kept.get() == &window; });
  if (windows_.empty() && events_.emptied) {
    events_.emptied();
  }
}

gboolean GtkWindowLayer::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  const auto* window = static_cast<Window*>(data);
  const auto& close_requested = window->layer->events_.close_requested;
  const bool refused = close_requested && close_requested(window->label) == CloseDecision::prevent;
  return refused ? TRUE : FALSE;
}

// Main thread.
void GtkWindowLayer::on_monitor_came_or_went(GdkDisplay*, GdkMonitor*, gpointer data) {
  static_cast<GtkWindowLayer*>(data)->monitor_changes_.fetch_add(1);
}

void GtkWindowLayer::on_destroyed(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->layer->forget(*window);
}

// Main thread. The engine ends a web process only when asked to, when it crashed, or when it
// passed its memory limit; the host asks only in restart_in_new_web_process, which loads the
// page itself.
void GtkWindowLayer::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    return;
  }
  auto* window = static_cast<Window*>(data);
  await_load(*window);
  window->layer->report_end(*window, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                         ? WebProcessEnd::exceeded_memory_limit
                                         : WebProcessEnd::crashed);
}

// Main thread. A reload keeps the page's web process, and with it all the native memory the
// engine's media and image decoders left behind there; a page that reloads itself (at night,
// or after a failure) is given a new web process instead, which starts from nothing.
gboolean GtkWindowLayer::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A frame inside the page that reloads has an address of its own.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_RELOAD ||
      g_strcmp0(target, webkit_web_view_get_uri(view)) != 0) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  const auto* window = static_cast<Window*>(data);
  GtkWindowLayer* layer = window->layer;
  (void)layer->main_thread_.post(
      [layer, serial = window->serial] { layer->restart_in_new_web_process(serial); });
  return TRUE;
}

void GtkWindowLayer::restart_in_new_web_process(std::uint64_t serial) {
  Window* window = find(serial);
  if (window == nullptr) {
    // Destroyed meanwhile; a window rebuilt under its label started in a web process of its
    // own and loaded its page.
    return;
  }
  drop_question(*window);
  webkit_web_view_terminate_web_process(window->view);
  load_own_page(*window);
}

// Main thread.
gboolean GtkWindowLayer::on_liveness_tick(gpointer data) {
  auto* layer = static_cast<GtkWindowLayer*>(data);
  const auto now = LivenessClock::now();
  for (const auto& window : layer->windows_) {
    layer->check_liveness(*window, now);
  }
  // Without pages there is nothing the network process serves.
  if (!layer->windows_.empty()) {
    layer->check_network_process(now);
  }
  return G_SOURCE_CONTINUE;
}

void GtkWindowLayer::check_liveness(Window& window, LivenessClock::time_point now) {
  switch (next_liveness_step(window.liveness, now)) {
    case LivenessStep::wait:
      return;
    case LivenessStep::ask: {
      window.question = g_cancellable_new();
      window.liveness.asked_at = now;
      // The callback holds the cancellable of its own, and the window only while that is not
      // cancelled.
      g_object_set_data(G_OBJECT(window.question), "window", &window);
      webkit_web_view_evaluate_javascript(window.view, kLivenessScript, -1, kLivenessWorld, nullptr,
                                          window.question, &GtkWindowLayer::on_liveness_answer,
                                          g_object_ref(window.question));
      return;
    }
    case LivenessStep::stuck:
      break;
  }
  const bool loading = window.liveness.loading_since.has_value();
  await_load(window);
  // Asked by the host, so the engine reports no end of its own; the shell loads the page again.
  webkit_web_view_terminate_web_process(window.view);
  // Still there if it hung as it started.
  if (loading && window.started_process) {
    engine_processes_.end_web_process_still_starting(*window.started_process);
  }
  report_end(window, WebProcessEnd::stopped_answering);
}

void GtkWindowLayer::report_end(const Window& window, WebProcessEnd why) {
  // After the engine's signal or the tick has returned, so the hook may load the page again;
  // not for a window rebuilt under the same label meanwhile, which has a web process of its
  // own.
  (void)main_thread_.post([this, serial = window.serial, why] {
    const Window* same = find(serial);
    if (same != nullptr && events_.web_process_ended) {
      events_.web_process_ended(same->label, why);
    }
  });
}

void GtkWindowLayer::check_network_process(LivenessClock::time_point now) {
  switch (next_liveness_step(network_asked_at_, now)) {
    case LivenessStep::wait:
      return;
    case LivenessStep::ask:
      ask_network_process(now);
      return;
    case LivenessStep::stuck:
      break;
  }
  // The question is not carried over to the new process, whose answer would never come.
  drop_network_question();
  if (!engine_processes_.end_network_process()) {
    return;
  }
  // A load that the engine starts before it has seen the old process end is lost, and its page
  // stays on the old document: loads wait for that. Asked now, the engine answers only once it
  // has (with an error from the old process or an answer from a new one).
  network_end_unseen_ = true;
  ask_network_process(now);
  // The engine starts a new network process when a page next needs one, but a document that
  // ran on the old one has lost what it held there (its local storage reads empty, its
  // connections are gone): every page is loaded again.
  for (const auto& window : windows_) {
    report_end(*window, WebProcessEnd::network_process_stopped_answering);
  }
}

void GtkWindowLayer::ask_network_process(LivenessClock::time_point now) {
  network_question_ = g_cancellable_new();
  network_asked_at_ = now;
  g_object_set_data(G_OBJECT(network_question_), "layer", this);
  webkit_website_data_manager_fetch(
      webkit_web_context_get_website_data_manager(profile_.context()), kNetworkQuestion,
      network_question_, &GtkWindowLayer::on_network_answer, g_object_ref(network_question_));
}

void GtkWindowLayer::drop_network_question() {
  cancel_question(network_question_);
  network_asked_at_.reset();
}

// Main thread.
void GtkWindowLayer::on_network_answer(GObject* manager, GAsyncResult* result, gpointer data) {
  g_autoptr(GCancellable) question = static_cast<GCancellable*>(data);
  g_autoptr(GError) error = nullptr;
  GList* found = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager),
                                                          result, &error);
  g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
  if (g_cancellable_is_cancelled(question)) {
    return;
  }
  // An error is an answer too: the process runs, or the engine has seen it end.
  auto* layer = static_cast<GtkWindowLayer*>(g_object_get_data(G_OBJECT(question), "layer"));
  if (layer->network_question_ != question) {
    return;
  }
  layer->drop_network_question();
  if (std::exchange(layer->network_end_unseen_, false)) {
    for (const auto& window : layer->windows_) {
      if (std::exchange(window->load_held, false)) {
        load_own_page(*window);
      }
    }
  }
}

void GtkWindowLayer::await_load(Window& window) {
  drop_question(window);
  window.liveness.loading_since.reset();
  window.liveness.awaiting_load = true;
}

// Main thread.
void GtkWindowLayer::on_liveness_answer(GObject* view, GAsyncResult* result, gpointer data) {
  g_autoptr(GCancellable) question = static_cast<GCancellable*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (g_cancellable_is_cancelled(question)) {
    return;
  }
  // Any answer, an error of the script included, shows that the process runs.
  auto* window = static_cast<Window*>(g_object_get_data(G_OBJECT(question), "window"));
  if (window->question == question) {
    drop_question(*window);
  }
}

void GtkWindowLayer::load_own_page(Window& window) {
  if (window.layer->network_end_unseen_) {
    await_load(window);
    window.load_held = true;
    return;
  }
  drop_question(window);
  window.liveness.awaiting_load = false;
  window.liveness.loading_since = LivenessClock::now();
  window.started_process = window.layer->engine_processes_.web_process_started_by(
      [&] { webkit_web_view_load_uri(window.view, window.uri.c_str()); });
}

}  // namespace tessaryn::platform::gtk
