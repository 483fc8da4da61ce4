#pragma once
// Whether the web views composite their pages. WebKit composites with GL; on a machine
// without a GPU that GL is a software rasteriser, which makes the first paint later and
// costs each web process far more memory and CPU than painting without compositing.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.hpp"

namespace tessaryn::shell {

// The directory that lists the machine's GPU device nodes.
inline constexpr std::string_view kGpuDeviceDirectory = "/dev/dri";
// WebKit's own switch; when it is set, WebKit follows it and the program adds nothing.
inline constexpr std::string_view kCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// `compositing_variable` is the variable's value when it is set; `gpu_device_entries` are
// the names in the GPU device directory (none when it is missing). Off only where no GPU
// render node ("renderD" followed by its minor number) is offered.
platform::Compositing choose_compositing(std::optional<std::string_view> compositing_variable,
                                         std::span<const std::string> gpu_device_entries);

// The names in `directory`; none when it cannot be read.
std::vector<std::string> directory_entries(const std::filesystem::path& directory);

// The choice for this process, from its environment and the machine's device nodes.
platform::Compositing compositing_for_this_machine();

}  // namespace tessaryn::shell
