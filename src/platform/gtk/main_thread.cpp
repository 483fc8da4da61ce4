/*
 * Hands jobs to the GLib main loop as one-shot idle or timeout sources. Each job is moved onto the
 * heap and its pointer handed to GLib with delete_job as the destroy notify, so GLib frees it
 * after its run or when the source is removed unrun. Both posts refuse once ended_ is set.
 */
#include "platform/gtk/main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

namespace tessaryn::platform::gtk {

namespace {

gboolean run_job_once(gpointer data) {
  auto* job = static_cast<std::function<void()>*>(data);
  // Nothing may unwind through the C frames of the event loop.
  try {
    (*job)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tessaryn: internal failure on the main thread: %s\n", error.what());
    std::abort();
  } catch (...) {
    std::fputs("tessaryn: internal failure on the main thread\n", stderr);
    std::abort();
  }
  // Removing the source makes this the job's only run; GLib then calls delete_job.
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) {
  // Taking ownership in a unique_ptr deletes the job when this scope ends.
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
}

// GLib owns the job from here and frees it after its single run.
gpointer hand_over(std::function<void()> job) {
  return std::make_unique<std::function<void()>>(std::move(job)).release();
}

}  // namespace

MainThread::MainThread() : owner_(std::this_thread::get_id()) {}

Result MainThread::post(std::function<void()> job) {
  if (ended_) {
    return std::unexpected(kLoopEndedError);
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job_once, hand_over(std::move(job)), delete_job);
  return {};
}

Result MainThread::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
  if (ended_) {
    return std::unexpected(kLoopEndedError);
  }
  // GLib takes the interval in milliseconds, as a guint.
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_job_once,
                     hand_over(std::move(job)), delete_job);
  return {};
}

}  // namespace tessaryn::platform::gtk
