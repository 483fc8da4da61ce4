#pragma once
// Whether the web process of a page still answers. The engine can deadlock a web process's
// main thread (its media pipeline waits on the main thread while the main thread waits on the
// pipeline); such a process neither ends nor paints again, so the host asks each page to run a
// trivial script now and then and ends a process whose answer is long overdue. A web process
// that hangs before its page is there cannot be asked: a load of the page that is long overdue
// counts as stuck too. The same questions watch the engine's network process.

#include <chrono>
#include <optional>

namespace tessaryn::platform {

using LivenessClock = std::chrono::steady_clock;

// How often a page is asked, and how long its answer may take. Generous: a page busy drawing
// a large menu board is slow, not stuck.
inline constexpr std::chrono::seconds kLivenessInterval{5};
inline constexpr std::chrono::seconds kLivenessAnswerLimit{30};
// How long a load of a page may take until the page is there (the load commits). Generous: a
// web process started on a machine busy with other pages, decoders and an update still
// commits a page of the host's own well within it, in a fraction of a second when idle.
inline constexpr std::chrono::seconds kLoadCommitLimit{60};

enum class LivenessStep { ask, wait, stuck };

// `asked_at` is when the question still unanswered was asked, or none.
LivenessStep next_liveness_step(std::optional<LivenessClock::time_point> asked_at,
                                LivenessClock::time_point now);

// What the host knows of a window's page between two looks.
struct PageLiveness {
  // Its web process ended and the page waits for its next load (the wait of a back-off):
  // nothing there can answer or load, so nothing counts.
  bool awaiting_load = false;
  // When the load still to commit began; none once it committed.
  std::optional<LivenessClock::time_point> loading_since;
  // When the question still unanswered was asked; none between questions. A page is asked
  // only once its load committed.
  std::optional<LivenessClock::time_point> asked_at;
};

LivenessStep next_liveness_step(const PageLiveness& page, LivenessClock::time_point now);

}  // namespace tessaryn::platform
