#pragma once
// The update thread's work: one check a while after start, then one six hours after the end of
// each check.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "platform/http/http_client.hpp"
#include "platform/self_update/running_program.hpp"
#include "update/updater.hpp"

namespace tessaryn::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{60};
inline constexpr std::chrono::seconds kCheckInterval{21600};

// The wait before the first check, from the value of the variable by which the supervisor tells
// a host that it starts again after a crash soon after its previous start (nullptr: unset). Only
// the exact value "1" counts. Such a host checks at once: a release that crashes every time
// within the usual wait would otherwise never reach a check, and never be replaced.
std::chrono::seconds first_check_delay(const char* restart_after_crash);

class SleepingClock {
 public:
  virtual ~SleepingClock() = default;
  virtual void sleep_for(std::chrono::seconds duration) = 0;
};

class SystemSleepingClock final : public SleepingClock {
 public:
  void sleep_for(std::chrono::seconds duration) override;
};

using LineWriter = std::function<void(const std::string&)>;

struct UpdateServices {
  platform::HttpClient& http;
  platform::RunningProgram& program;
  SleepingClock& clock;
  LineWriter write_line;
};

// One check, and the installation and restart when an update is offered. On the update thread.
std::expected<void, std::string> update_once(const UpdateConfig& config, UpdateServices& services);

// The update thread's body: the first check after `first_delay`. A failed check is written and
// retried only at the next check.
[[noreturn]] void update_loop(const UpdateConfig& config, UpdateServices& services,
                              std::chrono::seconds first_delay);

}  // namespace tessaryn::update
