/*
 * Starts the program by calling the shell's run, then returns 0.
 */
#include "shell/run.hpp"

int main() { tessaryn::shell::run(); }
