// A program that updates itself with the real HTTP client and the real restart, checking twice as
// the update thread would when a restart fails, and starting the new program without the
// supervisor's word of a crash as the update thread does:
//   install_probe ENDPOINT CA_FILE PUBKEY [more arguments]
// Its update lines go to standard error; the installed program inherits its arguments.

#include <cstdio>

#include "platform/http/http_client.hpp"
#include "platform/self_update/running_program.hpp"
#include "platform/stderr_line.hpp"
#include "shell/host_environment.hpp"
#include "update/update_loop.hpp"

int main(int argc, char** argv) {
  using namespace tessaryn;
  if (argc < 4) return 2;
  update::UpdateConfig config{"0.2.0", {{argv[1]}, argv[3], "passive"}};
  auto http = platform::make_curl_http_client({argv[2]});
  auto program = platform::make_running_program({std::string(shell::kRestartAfterCrashVariable)});
  update::SystemSleepingClock clock;
  update::UpdateServices services{*http, *program, clock, platform::write_stderr_line};
  for (int check = 0; check < 2; ++check) {
    auto result = update::update_once(config, services);
    // Reached only when no update was installed or the restart failed.
    std::printf("still the old program: %s\n", result ? "no update" : result.error().c_str());
    std::fflush(stdout);
  }
  return 0;
}
