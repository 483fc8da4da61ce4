#pragma once
// Carries work from any thread to the GLib main loop of the thread that owns GTK.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/window_layer.hpp"

namespace tessaryn::platform::gtk {

class MainThread {
 public:
  // The constructing thread becomes the main thread.
  MainThread();

  bool is_current() const { return std::this_thread::get_id() == owner_; }

  // Queues `job` to run once on the main loop, also when called on the main thread.
  // Fails when the loop has ended.
  Result post(std::function<void()> job);
  // Queues `job` to run once on the main loop when `delay` has passed.
  Result post_after(std::chrono::milliseconds delay, std::function<void()> job);

  // Runs `job` on the main thread and returns its result: directly on the main thread,
  // otherwise posted there while the caller waits. `on_failure` answers when the loop has
  // ended.
  template <class R>
  R call(const std::function<R()>& job, R on_failure) {
    if (is_current()) {
      return job();
    }
    struct Outcome {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<R> value;
    };
    auto outcome = std::make_shared<Outcome>();
    const auto posted = post([job, outcome] {
      R value = job();
      const std::lock_guard lock(outcome->mutex);
      outcome->value.emplace(std::move(value));
      outcome->done.notify_one();
    });
    if (!posted) {
      return on_failure;
    }
    std::unique_lock lock(outcome->mutex);
    outcome->done.wait(lock, [&] { return outcome->value.has_value(); });
    return std::move(*outcome->value);
  }

  // Called on the main thread once the loop has ended: later posts fail.
  void mark_ended() { ended_ = true; }

 private:
  std::thread::id owner_;
  std::atomic<bool> ended_ = false;
};

inline constexpr const char* kLoopEndedError = "the event loop has ended";

}  // namespace tessaryn::platform::gtk
