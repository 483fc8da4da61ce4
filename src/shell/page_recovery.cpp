/*
 * Turns the end of a window's web process into a delayed reload of its page and one line on
 * standard error. ReloadBackoff keeps, for each window label, when the last reload took effect and
 * the wait it used. reload_after_web_process_end asks it for the wait, hands the label and the
 * wait to the window layer's reload, then reports the cause and whether the reload was accepted.
 */
#include "shell/page_recovery.hpp"

#include "platform/stderr_line.hpp"
#include "shell/retry_wait.hpp"

namespace tessaryn::shell {

namespace {

using std::chrono::milliseconds;

// What ended, and so which page is loaded again.
std::string what_ended(platform::WebProcessEnd why, const std::string& label) {
  const std::string web_process = "the web process of " + label + " ";
  switch (why) {
    case platform::WebProcessEnd::exceeded_memory_limit:
      return web_process + "passed its memory limit; its page";
    case platform::WebProcessEnd::stopped_answering:
      return web_process + "stopped answering and was ended; its page";
    case platform::WebProcessEnd::network_process_stopped_answering:
      return "the network process stopped answering and was ended; the page of " + label;
    case platform::WebProcessEnd::crashed:
      break;
  }
  // The crashed case, and any value outside the listed cases, fall through to this wording.
  return web_process + "ended unexpectedly; its page";
}

}  // namespace

milliseconds ReloadBackoff::wait_before_reload(const std::string& label, Clock::time_point now) {
  milliseconds wait{0};
  // An end less than kSteadyRun after the last reload took effect doubles that reload's wait.
  // After a reload at once (wait 0), a quick end waits 1 s, then 2, 4 and so on up to 60 s. An end
  // after a calm minute, or for a label not seen before, reloads at once.
  if (const auto last = last_reloads_.find(label);
      last != last_reloads_.end() && now - last->second.at < kSteadyRun) {
    wait = doubled_retry_wait(last->second.wait);
  }
  // `at` is stored as now plus the wait, so the calm minute counts from when the page is loaded
  // again, not from when the process ended.
  last_reloads_.insert_or_assign(label, Reload{.at = now + wait, .wait = wait});
  return wait;
}

void reload_after_web_process_end(const AppHandle& app, ReloadBackoff& backoff,
                                  ReloadBackoff::Clock::time_point now, const std::string& label,
                                  platform::WebProcessEnd why) {
  const auto wait = backoff.wait_before_reload(label, now);
  const auto reloaded = app.windows->reload(label, wait);
  std::string line = "tessaryn: " + what_ended(why, label);
  if (!reloaded) {
    line += " cannot be loaded again: " + reloaded.error();
  } else {
    line += " is loaded again";
    // The waits are whole seconds.
    if (wait > milliseconds{0}) {
      line += " in " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
    }
  }
  platform::write_stderr_line(line);
}

}  // namespace tessaryn::shell
