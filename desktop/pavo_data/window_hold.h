// One window a data folder. Two windows over the same data would each save
// their whole state document over the other's, so a conversation made in
// one is gone from disk once the other saves. The window that runs holds the
// folder: a kernel lock on `pavo.lock` in it (flock, which the kernel lets go
// when the holder ends, however it ends), and a Unix socket, `pavo.sock`
// beside it, on which a later start asks it to come forward. The later start
// touches nothing else in the folder and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pavo_jobs/executor.h"

namespace pavo_data {

// What became of a later start's request to come forward.
enum class Forward {
    Came,    // the window came forward
    Busy,    // the window's thread did not get to it in time
    Closing, // the window is going: the later start asks again, and holds the folder once it is free
};

// The data folder held by this process, until the object goes.
class WindowHold {
public:
    ~WindowHold();
    WindowHold(const WindowHold&) = delete;
    WindowHold& operator=(const WindowHold&) = delete;

    // From now on each later start's request runs `come_forward` (on a
    // thread of the hold's own), and the later start is answered once it
    // returned: that the window came forward, that it did not (Busy), or
    // not at all (Closing). Requests made before wait for this. Called once.
    void serve(std::function<Forward()> come_forward);
    // No request is answered any more (those waiting are let go unanswered
    // and ask again, until the folder is free); the folder stays held.
    void stop_serving();

    const std::filesystem::path& folder() const { return folder_; }

private:
    friend struct WindowHoldAccess;
    WindowHold(std::filesystem::path folder, int lock_fd, int listen_fd);
    void answer_requests();

    std::filesystem::path folder_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int stop_fd_[2] = {-1, -1};
    std::function<Forward()> come_forward_;
    pavo_jobs::Thread server_;
};

// One of three: the folder held (`hold`); handed over (the window that held
// it was asked to come forward and said it did); or not held (the folder or
// its lock cannot be used, or the holder did not come forward: it is hung or
// stopped, cannot be reached, or runs as another user): what stands in the
// way, for the user, in `silent` — in Chinese, naming the file and what to do.
struct HoldOutcome {
    std::unique_ptr<WindowHold> hold;
    bool handed_over = false;
    std::string silent;
};

// Holds the data folder `folder` (made when missing) or hands over to the
// process that holds it; never throws for what it finds there. A lock left
// by a process that ended is taken at once. A folder on a read-only disk is
// held through a descriptor opened for reading (the lock itself, or the
// folder when the lock cannot be made there); the window then has no socket
// and a later start says it cannot reach it. While the holder is still
// starting (it holds the lock but does not answer yet) the request waits for
// it, and a holder that ends meanwhile is taken over; after `patience` the
// holder counts as silent.
HoldOutcome hold_or_hand_over(const std::filesystem::path& folder,
                              std::chrono::milliseconds patience = std::chrono::seconds(30));

} // namespace pavo_data
