// A write that fails part way through, whoever runs the test (root ignores
// folder permissions): while this object lives, no file of the process may
// grow beyond `bytes`, and the write that would gets an error (EFBIG) instead
// of the signal.
#pragma once

#include <sys/resource.h>
#include <csignal>

namespace actions_testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*previous_)(int);
    rlimit saved_{};
};

} // namespace actions_testing
