#pragma once

namespace tessaryn::shell {

// Assembles, builds and runs the application; ends the process with the loop's exit code.
[[noreturn]] void run();

}  // namespace tessaryn::shell
