#pragma once
// The engine's helper processes among the host's children, as far as recovering a page needs
// them: which are web processes and which is the network process, which web process a page's
// load started, and how to end one that hangs as it starts without the engine ending the
// whole host.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_processes.hpp"

namespace tessaryn::platform {

// How many report sockets of web processes that hung as they started the host holds at most,
// one descriptor each for the rest of its run. Past that many, ending such a process ends the
// host too, and its supervisor starts it afresh.
inline constexpr std::size_t kHeldReportSocketLimit = 32;

// The socket on which a starting web process reports its id to the engine.
struct ReportSocket {
  int fd = -1;        // its descriptor number in the web process
  std::string names;  // the socket, as the kernel writes it ("socket:[INODE]")
};

// A web process that a page's load started.
struct StartedWebProcess {
  int pid = 0;
  // Its report socket just after it started; none when it had already reported its id then.
  std::optional<ReportSocket> report_socket;
};

class EngineProcesses {
 public:
  explicit EngineProcesses(ChildProcesses& children);

  // Runs `load` and returns the web process it started, if it started exactly one. The engine
  // starts a page's new web process, when a load needs one, before the call returns.
  std::optional<StartedWebProcess> web_process_started_by(const std::function<void()>& load);

  // Ends `process` if it still is one of the host's web processes. The engine ends the whole
  // host when a web process it started ends before reporting its id, and gives up on such a
  // process without ending it (asked to, it only stops waiting) but keeps watching its report
  // socket; held open by the host, that socket never shows the end. So while the process has
  // not reported, the host holds its report socket, up to kHeldReportSocketLimit of them.
  void end_web_process_still_starting(const StartedWebProcess& process);

  // Ends the engine's network process; whether there was one to end.
  bool end_network_process();

  std::size_t held_report_sockets() const { return held_report_sockets_.size(); }

 private:
  std::vector<int> running(std::string_view program);
  std::optional<ReportSocket> report_socket_of(int pid);

  ChildProcesses& children_;
  std::vector<FileDescriptor> held_report_sockets_;
};

}  // namespace tessaryn::platform
