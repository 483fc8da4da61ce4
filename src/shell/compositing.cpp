/*
 * Picks the web views' compositing mode. A set WebKit variable leaves the choice to the engine.
 * Otherwise a render node among the GPU device entries keeps the engine default, and with none
 * compositing is turned off.
 */
#include "shell/compositing.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tessaryn::shell {

namespace {

bool is_render_node(std::string_view name) {
  constexpr std::string_view prefix = "renderD";
  // A bare "renderD" is refused. "renderD128" passes, while "card0" or "renderD1a" do not.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) {
    return false;
  }
  return std::ranges::all_of(name.substr(prefix.size()),
                             [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

platform::Compositing choose_compositing(std::optional<std::string_view> compositing_variable,
                                         std::span<const std::string> gpu_device_entries) {
  // Any value counts, even an empty one: the variable's presence alone hands the choice to WebKit.
  if (compositing_variable) {
    return platform::Compositing::engine_default;
  }
  const bool has_render_node = std::ranges::any_of(
      gpu_device_entries, [](const std::string& name) { return is_render_node(name); });
  return has_render_node ? platform::Compositing::engine_default : platform::Compositing::off;
}

std::vector<std::string> directory_entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // Any error stops the listing quietly and keeps the names read so far. A directory that cannot
  // be opened gives an empty list.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

platform::Compositing compositing_for_this_machine() {
  const std::string variable(kCompositingVariable);
  // getenv returns null when the variable is unset, which maps to no value.
  const char* value = std::getenv(variable.c_str());
  const auto entries = directory_entries(std::filesystem::path(kGpuDeviceDirectory));
  return choose_compositing(
      value != nullptr ? std::optional<std::string_view>(value) : std::nullopt, entries);
}

}  // namespace tessaryn::shell
