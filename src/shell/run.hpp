#pragma once

namespace tessaryn::shell {

// Assembles, builds and runs the application; ends the process with the loop's exit code.
// The program's first process does none of it: it supervises a child that does.
[[noreturn]] void run();

}  // namespace tessaryn::shell
