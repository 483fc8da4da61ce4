#include "platform/page_liveness.hpp"

namespace tessaryn::platform {

LivenessStep next_liveness_step(std::optional<LivenessClock::time_point> asked_at,
                                LivenessClock::time_point now) {
  if (!asked_at) {
    return LivenessStep::ask;
  }
  return now - *asked_at >= kLivenessAnswerLimit ? LivenessStep::stuck : LivenessStep::wait;
}

}  // namespace tessaryn::platform
