// `process_parent <pid file>` starts `sleep 600` as an owned child and another
// as a detached one, writes "<owned pid> <detached pid>" to the file, says
// "ready" and waits until it is killed.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "pavo_process/owned_process.h"

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    auto owned = pavo_process::OwnedProcess::spawn({.argv = {"sleep", "600"}});
    const pid_t detached = pavo_process::start_detached({.argv = {"sleep", "600"}});
    {
        std::ofstream out(argv[1]);
        out << owned->pid() << ' ' << detached << '\n';
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) ::pause();
}
