// Owns a process tree the way the program owns an agent, then goes away
// without stopping it: `tree_owner <how> <pid file> <script>` starts
// `sh -c <script> sh <pid file>` as an owned process, writes "ready" on
// standard output, waits for a line on standard input and then
//   hold  waits until it is killed;
//   exit  ends at once, the handle still held;
//   drop  lets go of the handle while the tree runs, then waits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pavo_runtime/core/agent_process.h"

int main(int argc, char** argv) {
    if (argc != 4) return 64;
    const std::string how = argv[1];
    auto tree = pavo_process::OwnedProcess::spawn({.argv = {"sh", "-c", argv[3], "sh", argv[2]}});
    std::puts("ready");
    std::fflush(stdout);
    for (int c = 0; c != '\n' && c != EOF;) c = std::getchar();
    if (how == "exit") std::_Exit(0);
    if (how == "drop") tree.reset();
    for (;;) ::pause();
}
