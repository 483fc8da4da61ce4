#include "platform/gtk/main_thread.hpp"

#include <glib.h>

#include <memory>
#include <utility>

namespace tessaryn::platform::gtk {

namespace {

gboolean run_job_once(gpointer data) {
  auto* job = static_cast<std::function<void()>*>(data);
  (*job)();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
}

}  // namespace

MainThread::MainThread() : owner_(std::this_thread::get_id()) {}

Result MainThread::post(std::function<void()> job) {
  if (ended_) {
    return std::unexpected(kLoopEndedError);
  }
  // GLib owns the job from here and frees it after its single run.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job_once,
                  std::make_unique<std::function<void()>>(std::move(job)).release(), delete_job);
  return {};
}

}  // namespace tessaryn::platform::gtk
