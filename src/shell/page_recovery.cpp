#include "shell/page_recovery.hpp"

#include "platform/stderr_line.hpp"

namespace tessaryn::shell {

namespace {

std::string cause(platform::WebProcessEnd why) {
  switch (why) {
    case platform::WebProcessEnd::exceeded_memory_limit:
      return "passed its memory limit";
    case platform::WebProcessEnd::crashed:
      break;
  }
  return "ended unexpectedly";
}

}  // namespace

void reload_after_web_process_end(const AppHandle& app, const std::string& label,
                                  platform::WebProcessEnd why) {
  const auto reloaded = app.windows->reload(label);
  std::string line = "tessaryn: the web process of " + label + " " + cause(why);
  line += reloaded ? "; its page is loaded again"
                   : "; its page cannot be loaded again: " + reloaded.error();
  platform::write_stderr_line(line);
}

}  // namespace tessaryn::shell
