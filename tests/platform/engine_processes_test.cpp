// The engine's processes among the host's children, against a made-up process tree.

#include "platform/engine_processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaryn::platform {
namespace {

// The report descriptor number is passed as the last command-line argument, and kReportSocket is
// what that descriptor names while the process has not reported.
constexpr const char* kWebProgram = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess";
constexpr int kReportFd = 26;
constexpr const char* kReportSocket = "socket:[60588]";

// One child as a ChildProcesses implementation would describe it, with kill_fails making kill
// report an error.
struct FakeChild {
  std::string executable;  // its file name
  std::vector<std::string> command_line;
  std::map<int, std::string> descriptors;  // what each open one names
  bool kill_fails = false;
};

// A web process as the engine starts it: its report socket still open.
FakeChild starting_web_process() {
  // Descriptor 21 is open as well, so only the argument given as the report number picks the
  // report socket.
  return {.executable = "WebKitWebProcess",
          .command_line = {kWebProgram, "7", "21", std::to_string(kReportFd)},
          .descriptors = {{21, "socket:[60586]"}, {kReportFd, kReportSocket}}};
}

// The same process once it has reported its id: the report socket is closed.
FakeChild reported(FakeChild child) {
  // Closing the report descriptor is what marks the process as having reported.
  child.descriptors.erase(kReportFd);
  return child;
}

FakeChild network_process() {
  return {.executable = "WebKitNetworkProcess",
          .command_line = {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess", "2",
                           "18", "22"},
          .descriptors = {}};
}

// An in-memory ChildProcesses. Tests change children between calls to simulate processes
// appearing, closing descriptors and ending, and they read copies_asked and killed afterwards.
class FakeChildProcesses final : public ChildProcesses {
 public:
  // Lists pids in ascending order, since children is a std::map.
  std::vector<int> list() override {
    std::vector<int> pids;
    for (const auto& [pid, child] : children) pids.push_back(pid);
    return pids;
  }
  std::optional<std::string> executable_of(int pid) override {
    const auto found = children.find(pid);
    if (found == children.end()) return std::nullopt;
    return found->second.executable;
  }
  std::expected<std::vector<std::string>, std::string> command_line_of(int pid) override {
    const auto found = children.find(pid);
    if (found == children.end()) return std::unexpected("no such process");
    return found->second.command_line;
  }
  std::expected<std::string, std::string> descriptor_of(int pid, int fd) override {
    const auto found = children.find(pid);
    if (found == children.end()) return std::unexpected("no such process");
    const auto descriptor = found->second.descriptors.find(fd);
    if (descriptor == found->second.descriptors.end()) return std::unexpected("not open");
    return descriptor->second;
  }
  // Records each request before checking it, so tests can see that a copy was asked for even when
  // it fails; a success returns an empty descriptor.
  std::expected<CopiedSocket, std::string> copy_socket(int pid, int fd) override {
    copies_asked.push_back(pid);
    auto names = descriptor_of(pid, fd);
    if (!names || !names->starts_with("socket:")) return std::unexpected("no socket");
    return CopiedSocket{.descriptor = FileDescriptor(), .names = *names};
  }
  // Fails when the pid is gone or kill_fails is set, and records only successful kills.
  std::expected<void, std::string> kill(int pid) override {
    const auto found = children.find(pid);
    if (found == children.end() || found->second.kill_fails) {
      return std::unexpected("No such process");
    }
    killed.push_back(pid);
    return {};
  }

  std::map<int, FakeChild> children;
  std::vector<int> copies_asked;
  std::vector<int> killed;
};

TEST(EngineProcesses, TellsTheWebProcessALoadStartedAndItsReportSocketWhileItHasNotReported) {
  struct Case {
    const char* name;
    std::map<int, FakeChild> started;  // by the load
    std::optional<int> expected_pid;
    std::optional<std::string> expected_socket;
  };
  // Each variant breaks one link from the report argument to the report socket: a missing
  // argument, text that is no number, or a number open on a file.
  FakeChild no_report_argument = starting_web_process();
  no_report_argument.command_line.resize(3);
  FakeChild odd_report_argument = starting_web_process();
  odd_report_argument.command_line[3] = "26x";
  FakeChild report_number_on_a_file = starting_web_process();
  report_number_on_a_file.descriptors[kReportFd] = "/dev/urandom";
  // Only the executable name differs, so the executable is what tells a web process from another
  // program.
  FakeChild other_program = starting_web_process();
  other_program.executable = "WebKitWebProcess.old";
  const Case cases[] = {
      {"one web process", {{500, starting_web_process()}}, 500, kReportSocket},
      {"one web process and the network process",
       {{500, starting_web_process()}, {501, network_process()}},
       500,
       kReportSocket},
      {"one that has already reported", {{500, reported(starting_web_process())}}, 500, {}},
      // An engine that passes no report socket there.
      {"no report argument", {{500, no_report_argument}}, 500, {}},
      {"a report argument that is no number", {{500, odd_report_argument}}, 500, {}},
      {"a report number that names no socket", {{500, report_number_on_a_file}}, 500, {}},
      // The page's web process served the load itself.
      {"none", {}, {}, {}},
      {"only the network process", {{501, network_process()}}, {}, {}},
      // Which one is the page's cannot be told.
      {"two web processes", {{500, starting_web_process()}, {502, starting_web_process()}}, {}, {}},
      {"another program", {{500, other_program}}, {}, {}},
  };
  // pid 100 (a web process that has reported) and pid 101 exist before the load; no case expects
  // them, so only children added during the load count.
  for (const auto& c : cases) {
    FakeChildProcesses children;
    children.children = {{100, reported(starting_web_process())}, {101, network_process()}};
    EngineProcesses engine(children);
    bool loaded = false;
    // The callback stands in for the load, and the children it inserts are those the load started.
    const auto started = engine.web_process_started_by([&] {
      loaded = true;
      children.children.insert(c.started.begin(), c.started.end());
    });
    EXPECT_TRUE(loaded) << c.name;
    // Some cases expect no process at all, and then the socket checks are skipped.
    ASSERT_EQ(started.has_value(), c.expected_pid.has_value()) << c.name;
    if (!started) continue;
    EXPECT_EQ(started->pid, *c.expected_pid) << c.name;
    ASSERT_EQ(started->report_socket.has_value(), c.expected_socket.has_value()) << c.name;
    if (!started->report_socket) continue;
    EXPECT_EQ(started->report_socket->fd, kReportFd) << c.name;
    EXPECT_EQ(started->report_socket->names, *c.expected_socket) << c.name;
  }
}

TEST(EngineProcesses, EndsAWebProcessStillThereAndHoldsItsReportSocketOnlyWhileItHasNotReported) {
  struct Case {
    const char* name;
    std::optional<FakeChild> now;  // pid 500 when it is ended; none once it is gone
    bool killed;
    bool held;
  };
  // The report descriptor is open again, but on a different socket than at the start.
  FakeChild reused_number = starting_web_process();
  reused_number.descriptors[kReportFd] = "socket:[71234]";
  FakeChild other_program = starting_web_process();
  other_program.executable = "sleep";
  const Case cases[] = {
      {"still starting", starting_web_process(), true, true},
      {"reported since, its socket closed", reported(starting_web_process()), true, false},
      // Reported long ago; the number names a socket the process opened later, which the
      // engine watches for the process's end.
      {"reported since, its number reused", reused_number, true, false},
      {"gone", std::nullopt, false, false},
      // The engine reaped it, and the system gave its id to another child.
      {"its id taken by another program", other_program, false, false},
  };
  for (const auto& c : cases) {
    FakeChildProcesses children;
    EngineProcesses engine(children);
    const auto started = engine.web_process_started_by(
        [&] { children.children.emplace(500, starting_web_process()); });
    ASSERT_TRUE(started) << c.name;
    // Replaces the process tree with the case's state at the time the process is ended.
    children.children.clear();
    if (c.now) children.children.emplace(500, *c.now);

    engine.end_web_process_still_starting(*started);
    // A kill happens only when pid 500 still runs the web process executable. "gone" and "its id
    // taken by another program" must kill nothing.
    EXPECT_EQ(children.killed, c.killed ? std::vector<int>{500} : std::vector<int>{}) << c.name;
    // A socket is held only when the descriptor still names the socket seen at the start.
    EXPECT_EQ(engine.held_report_sockets(), c.held ? 1U : 0U) << c.name;
  }
}

TEST(EngineProcesses, EndsAWebProcessThatHadReportedWhenItsLoadStartedWithoutHoldingAnything) {
  FakeChildProcesses children;
  EngineProcesses engine(children);
  const auto started = engine.web_process_started_by(
      [&] { children.children.emplace(500, reported(starting_web_process())); });
  ASSERT_TRUE(started);
  // The number named another socket by the time the load was long overdue.
  children.children[500].descriptors[kReportFd] = "socket:[71234]";

  engine.end_web_process_still_starting(*started);
  EXPECT_EQ(children.killed, std::vector<int>{500});
  EXPECT_TRUE(children.copies_asked.empty());
  EXPECT_EQ(engine.held_report_sockets(), 0U);
}

TEST(EngineProcesses, HoldsAtMostTheLimitOfReportSocketsAndEndsEveryProcessPastIt) {
  FakeChildProcesses children;
  EngineProcesses engine(children);
  // Two past the limit. Each process is ended and removed, so copies stop at the limit, but every
  // process is still killed.
  const int count = static_cast<int>(kHeldReportSocketLimit) + 2;
  for (int pid = 500; pid < 500 + count; ++pid) {
    const auto started = engine.web_process_started_by(
        [&] { children.children.emplace(pid, starting_web_process()); });
    ASSERT_TRUE(started && started->report_socket) << pid;
    engine.end_web_process_still_starting(*started);
    // Removed so that the next load's pid is the only new child.
    children.children.erase(pid);
  }
  EXPECT_EQ(engine.held_report_sockets(), kHeldReportSocketLimit);
  EXPECT_EQ(children.copies_asked.size(), kHeldReportSocketLimit);
  EXPECT_EQ(children.killed.size(), static_cast<std::size_t>(count));
}

TEST(EngineProcesses, AReportSocketReusedAfterReportingDoesNotUseUpTheLimit) {
  FakeChildProcesses children;
  EngineProcesses engine(children);
  for (int pid = 500; pid < 500 + static_cast<int>(kHeldReportSocketLimit); ++pid) {
    const auto started = engine.web_process_started_by(
        [&] { children.children.emplace(pid, starting_web_process()); });
    ASSERT_TRUE(started);
    // Every process reuses the report number for another socket before it is ended, so none of
    // these holds a socket.
    children.children[pid].descriptors[kReportFd] = "socket:[71234]";
    engine.end_web_process_still_starting(*started);
    children.children.erase(pid);
  }
  // With nothing held so far, one more process still starting is held; the earlier processes have
  // not used up the limit.
  const auto hanging = engine.web_process_started_by(
      [&] { children.children.emplace(900, starting_web_process()); });
  ASSERT_TRUE(hanging);
  engine.end_web_process_still_starting(*hanging);
  EXPECT_EQ(engine.held_report_sockets(), 1U);
}

TEST(EngineProcesses, EndsTheNetworkProcessAndNoOtherChild) {
  struct Case {
    const char* name;
    std::map<int, FakeChild> children;
    std::vector<int> killed;
    bool ended;
  };
  FakeChild unkillable = network_process();
  unkillable.kill_fails = true;
  // Every child running the network process executable is killed. The result is true only if one
  // was killed, so a kill that fails counts as not ended.
  const Case cases[] = {
      {"one", {{100, starting_web_process()}, {101, network_process()}}, {101}, true},
      // One the engine started while the old one was on its way out.
      {"two", {{101, network_process()}, {102, network_process()}}, {101, 102}, true},
      {"none", {{100, starting_web_process()}}, {}, false},
      {"one that cannot be ended", {{101, unkillable}}, {}, false},
  };
  for (const auto& c : cases) {
    FakeChildProcesses children;
    children.children = c.children;
    EngineProcesses engine(children);
    EXPECT_EQ(engine.end_network_process(), c.ended) << c.name;
    EXPECT_EQ(children.killed, c.killed) << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::platform
