/*
 * Turns what the host knows of a page into its next step: ask it a question, wait, or count it
 * stuck.
 */
#include "platform/page_liveness.hpp"

namespace tessaryn::platform {

LivenessStep next_liveness_step(std::optional<LivenessClock::time_point> asked_at,
                                LivenessClock::time_point now) {
  if (!asked_at) {
    return LivenessStep::ask;
  }
  return now - *asked_at >= kLivenessAnswerLimit ? LivenessStep::stuck : LivenessStep::wait;
}

LivenessStep next_liveness_step(const PageLiveness& page, LivenessClock::time_point now) {
  // Checked first: a page waiting out a back-off is never stuck, whatever its old load or question
  // times say.
  if (page.awaiting_load) {
    return LivenessStep::wait;
  }
  if (page.loading_since) {
    return now - *page.loading_since >= kLoadCommitLimit ? LivenessStep::stuck : LivenessStep::wait;
  }
  return next_liveness_step(page.asked_at, now);
}

}  // namespace tessaryn::platform
