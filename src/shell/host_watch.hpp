#pragma once
// How the supervisor judges the host's silence on their line. Pure: the supervisor's loop hands
// in what it saw and when.

#include <chrono>
#include <optional>

#include "platform/posix/supervised_child.hpp"

namespace tessaryn::shell {

// How often the host shows its supervisor that its event loop turns.
inline constexpr std::chrono::seconds kHostBeatPeriod{5};
// How long a host whose loop has turned may show nothing before it counts as stopped (a
// deadlock, a SIGSTOP): nine beats missed in a row, which no busy moment of a healthy host
// comes near.
inline constexpr std::chrono::seconds kHostSilenceLimit{45};
// The same from the start of a program in the host's process until its loop first turns:
// building the context and the windows, or waiting for a running instance to take a hand-over,
// on a machine that may be busy with the whole session's start.
inline constexpr std::chrono::seconds kHostStartSilenceLimit{120};
// A wait of the supervisor that ends this much later than it asked was not watched: the
// supervisor itself was stopped (a frozen process tree, Ctrl+Z) or not scheduled, and the host,
// stopped with it, may not have been able to show anything either.
inline constexpr std::chrono::seconds kUnwatchedLateness{1};

using WatchClock = std::chrono::steady_clock;

// What the supervisor has seen of the program running in the host's process.
struct HostWatch {
  // The program announced itself on the line. One that never does (a release from before the
  // line, or one that speaks it differently) is not judged by its silence at all, so a
  // supervisor and a host of different releases never end a healthy wall again and again.
  bool announced = false;
  // Its event loop has turned since it announced itself.
  bool loop_turned = false;
  WatchClock::time_point last_sign;
  // Until then silence is not judged: the supervisor's last wait was not watched, and the host
  // gets one more beat to show itself.
  std::optional<WatchClock::time_point> judged_from;
};

// The watch of a host started at `now`.
HostWatch start_watch(WatchClock::time_point now);

// `sign` came on the line at `now`.
void note_sign(HostWatch& watch, platform::ChildSign sign, WatchClock::time_point now);

// A wait that was to end at `asked_end` ended at `now`.
void note_wait_end(HostWatch& watch, WatchClock::time_point asked_end, WatchClock::time_point now);

// How much longer the host may stay silent at `now`; zero or less once it counts as stopped,
// none while its silence is not judged.
std::optional<WatchClock::duration> host_silence_left(const HostWatch& watch,
                                                      WatchClock::time_point now);

}  // namespace tessaryn::shell
