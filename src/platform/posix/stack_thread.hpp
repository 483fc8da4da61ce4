#pragma once
// A thread with a stack of a chosen size, for work that needs more than the default.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tessaryn::platform {

// Runs `body` on a new thread with `stack_bytes` of stack and waits until it has ended.
// Fails, with the system's reason, when the thread cannot be created.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> body);

}  // namespace tessaryn::platform
