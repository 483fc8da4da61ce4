#include "shell/page_recovery.hpp"

#include "platform/stderr_line.hpp"
#include "shell/retry_wait.hpp"

namespace tessaryn::shell {

namespace {

using std::chrono::milliseconds;

std::string cause(platform::WebProcessEnd why) {
  switch (why) {
    case platform::WebProcessEnd::exceeded_memory_limit:
      return "passed its memory limit";
    case platform::WebProcessEnd::stopped_answering:
      return "stopped answering and was ended";
    case platform::WebProcessEnd::crashed:
      break;
  }
  return "ended unexpectedly";
}

}  // namespace

milliseconds ReloadBackoff::wait_before_reload(const std::string& label, Clock::time_point now) {
  milliseconds wait{0};
  if (const auto last = last_reloads_.find(label);
      last != last_reloads_.end() && now - last->second.at < kSteadyRun) {
    wait = doubled_retry_wait(last->second.wait);
  }
  last_reloads_.insert_or_assign(label, Reload{.at = now + wait, .wait = wait});
  return wait;
}

void reload_after_web_process_end(const AppHandle& app, ReloadBackoff& backoff,
                                  ReloadBackoff::Clock::time_point now, const std::string& label,
                                  platform::WebProcessEnd why) {
  const auto wait = backoff.wait_before_reload(label, now);
  const auto reloaded = app.windows->reload(label, wait);
  std::string line = "tessaryn: the web process of " + label + " " + cause(why);
  if (!reloaded) {
    line += "; its page cannot be loaded again: " + reloaded.error();
  } else {
    line += "; its page is loaded again";
    // The waits are whole seconds.
    if (wait > milliseconds{0}) {
      line += " in " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
    }
  }
  platform::write_stderr_line(line);
}

}  // namespace tessaryn::shell
