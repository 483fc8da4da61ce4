#pragma once
// Whether the web process of a page still answers. The engine can deadlock a web process's
// main thread (its media pipeline waits on the main thread while the main thread waits on the
// pipeline); such a process neither ends nor paints again, so the host asks each page to run a
// trivial script now and then and ends a process whose answer is long overdue.

#include <chrono>
#include <optional>

namespace tessaryn::platform {

using LivenessClock = std::chrono::steady_clock;

// How often a page is asked, and how long its answer may take. Generous: a page busy drawing
// a large menu board is slow, not stuck.
inline constexpr std::chrono::seconds kLivenessInterval{5};
inline constexpr std::chrono::seconds kLivenessAnswerLimit{30};

enum class LivenessStep { ask, wait, stuck };

// `asked_at` is when the question still unanswered was asked, or none.
LivenessStep next_liveness_step(std::optional<LivenessClock::time_point> asked_at,
                                LivenessClock::time_point now);

}  // namespace tessaryn::platform
