/*
 * Tracks what the supervisor has seen of the host and computes how much longer the host may stay
 * silent. Signs reset the silence clock. A late wait pushes judging back by one beat. An
 * unannounced host is never judged.
 */
#include "shell/host_watch.hpp"

#include <algorithm>

namespace tessaryn::shell {

HostWatch start_watch(WatchClock::time_point now) {
  return HostWatch{.announced = false, .loop_turned = false, .last_sign = now, .judged_from = {}};
}

void note_sign(HostWatch& watch, platform::ChildSign sign, WatchClock::time_point now) {
  watch.announced = true;
  watch.loop_turned = sign == platform::ChildSign::running;
  watch.last_sign = now;
}

void note_wait_end(HostWatch& watch, WatchClock::time_point asked_end, WatchClock::time_point now) {
  // For example, a wait asked to end at t that ends at t+3 s is more than 1 s late, so judging
  // resumes at t+8 s. Once that moment has passed, the max below falls back to the plain silence
  // allowance.
  if (now - asked_end > kUnwatchedLateness) watch.judged_from = now + kHostBeatPeriod;
}

std::optional<WatchClock::duration> host_silence_left(const HostWatch& watch,
                                                      WatchClock::time_point now) {
  if (!watch.announced) return std::nullopt;
  // A host whose loop has turned gets 45 s. Until then, or after a sign other than running, it
  // gets 120 s.
  const auto limit = watch.loop_turned ? kHostSilenceLimit : kHostStartSilenceLimit;
  const auto left = limit - (now - watch.last_sign);
  if (!watch.judged_from) return left;
  // While judged_from lies ahead, the answer is at least the time until then, so the result cannot
  // reach zero before it.
  return std::max<WatchClock::duration>(left, *watch.judged_from - now);
}

}  // namespace tessaryn::shell
