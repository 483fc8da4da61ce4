#pragma once
// The application handle that the shell's operations and its threads hold a copy of.

#include <chrono>
#include <functional>

#include "platform/window_layer.hpp"

namespace tessaryn::shell {

struct AppHandle {
  platform::WindowLayer* windows = nullptr;
  // Sleeps the calling thread; tests replace it.
  std::function<void(std::chrono::milliseconds)> sleep;
};

}  // namespace tessaryn::shell
