#include "platform/engine_processes.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tessaryn::platform {

namespace {

// How the engine starts its helper processes, as WebKitGTK 2.50 does (checked against 2.50.6,
// Debian 12's libwebkit2gtk-4.1): its process launcher and its helpers' start-up. Check these
// again when the engine changes: with other names or arguments the host no longer finds the
// processes it must end, and a web process that hangs as it starts ends the whole host.
//
// The executables of the web processes, which draw the pages, and of the network process,
// which loads, stores and connects for every page.
constexpr std::string_view kWebProcessProgram = "WebKitWebProcess";
constexpr std::string_view kNetworkProcessProgram = "WebKitNetworkProcess";
// A helper's command line: program, process identifier, connection socket, report socket.
// The engine learns a helper's process id only from the one message on its report socket; the
// helper sends it first thing and closes the socket at once, after which the descriptor number
// may name anything the process opens later. A descriptor that still names the socket the
// process started with therefore shows a process that has not reported.
constexpr std::size_t kReportSocketArgument = 3;

// The one process in `after` that is not in `before`, if there is exactly one.
std::optional<int> started_meanwhile(const std::vector<int>& before,
                                     const std::vector<int>& after) {
  std::optional<int> started;
  for (const int pid : after) {
    if (std::ranges::find(before, pid) == before.end()) {
      if (started) return std::nullopt;
      started = pid;
    }
  }
  return started;
}

std::optional<int> as_descriptor(const std::string& text) {
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc{} || end != text.data() + text.size() || fd < 0) return std::nullopt;
  return fd;
}

}  // namespace

EngineProcesses::EngineProcesses(ChildProcesses& children) : children_(children) {}

std::vector<int> EngineProcesses::running(std::string_view program) {
  std::vector<int> found;
  for (const int pid : children_.list()) {
    if (children_.executable_of(pid) == program) found.push_back(pid);
  }
  return found;
}

std::optional<ReportSocket> EngineProcesses::report_socket_of(int pid) {
  const auto arguments = children_.command_line_of(pid);
  if (!arguments || arguments->size() <= kReportSocketArgument) return std::nullopt;
  const auto fd = as_descriptor((*arguments)[kReportSocketArgument]);
  if (!fd) return std::nullopt;
  auto names = children_.descriptor_of(pid, *fd);
  if (!names || !names->starts_with("socket:")) return std::nullopt;
  return ReportSocket{.fd = *fd, .names = std::move(*names)};
}

std::optional<StartedWebProcess> EngineProcesses::web_process_started_by(
    const std::function<void()>& load) {
  const auto before = running(kWebProcessProgram);
  load();
  const auto started = started_meanwhile(before, running(kWebProcessProgram));
  if (!started) return std::nullopt;
  return StartedWebProcess{.pid = *started, .report_socket = report_socket_of(*started)};
}

void EngineProcesses::end_web_process_still_starting(const StartedWebProcess& process) {
  // Checked first, since the engine may have reaped it and the system given its id to another
  // process.
  const auto web_processes = running(kWebProcessProgram);
  if (std::ranges::find(web_processes, process.pid) == web_processes.end()) return;
  if (process.report_socket && held_report_sockets_.size() < kHeldReportSocketLimit) {
    // The copy is compared, not the descriptor before it: the process may report and close
    // the socket in between.
    auto copy = children_.copy_socket(process.pid, process.report_socket->fd);
    if (copy && copy->names == process.report_socket->names) {
      held_report_sockets_.push_back(std::move(copy->descriptor));
    }
  }
  (void)children_.kill(process.pid);
}

bool EngineProcesses::end_network_process() {
  bool ended = false;
  for (const int pid : running(kNetworkProcessProgram)) {
    ended = children_.kill(pid).has_value() || ended;
  }
  return ended;
}

}  // namespace tessaryn::platform
