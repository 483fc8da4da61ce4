/*
 * Runs a function on a new POSIX thread whose stack size is set through thread attributes, then
 * joins it, so the call blocks like a plain function call. run_body adapts the std::function to
 * the pthread entry signature, and AttrDestroy frees the attributes on every return once they were
 * initialised.
 */
#include "platform/posix/stack_thread.hpp"

#include <pthread.h>

#include <memory>

#include "platform/self_update/os_error.hpp"

namespace tessaryn::platform {

namespace {

void* run_body(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return nullptr;
}

struct AttrDestroy {
  void operator()(pthread_attr_t* attributes) const { pthread_attr_destroy(attributes); }
};

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  const std::unique_ptr<pthread_attr_t, AttrDestroy> owned(&attributes);
  if (const int error = pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  pthread_t thread{};
  // Passing the address of the parameter holds because the join below waits until body has run.
  if (const int error = pthread_create(&thread, &attributes, run_body, &body); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tessaryn::platform
