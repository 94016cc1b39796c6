// pavo-guardian: ends a child's process group when the desktop program ends.
//
//   pavo-guardian GROUP      with descriptor 3 the program's end of a socket pair
//
// The program starts it inside the child's process group (its own group's
// number is GROUP, else it leaves at once). It waits on descriptor 3: one byte
// means the child has ended and was reaped, and it leaves quietly; the end of
// the stream means the program is gone or dropped the child while it ran, and
// it stops the group: SIGTERM, up to 1 s for the group to go, then SIGKILL.
// Being in the group keeps the group's number from going to anybody else
// while it waits, and a stop of the group ends it too.
//
// A program of its own rather than a fork of the window: a fork keeps every
// page of the grown window alive for as long as the child runs. It uses only
// the C library, so it maps little beyond it.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char* end = nullptr;
    const long group = strtol(argv[1], &end, 10);
    if (*end != '\0' || group <= 1 || getpgrp() != static_cast<pid_t>(group)) return 0;
    char byte = 0;
    ssize_t n = 0;
    do {
        n = recv(3, &byte, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 1) return 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, nullptr);
    kill(0, SIGTERM);
    const struct timespec step { 0, 100'000'000 };
    for (int i = 0; i < 10 && kill(static_cast<pid_t>(group), 0) == 0; ++i) nanosleep(&step, nullptr);
    kill(0, SIGKILL);
    return 0;
}
