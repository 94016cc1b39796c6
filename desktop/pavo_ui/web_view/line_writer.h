// The lines to the web view's helper, written in order by a thread of their
// own. The helper reads its input only once GTK and WebKit are up, so the
// first line (the page, a megabyte and more) held the window thread some
// 300 ms at start when it was written there; a long answer's line would hold
// it while the page is busy.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "pavo_jobs/executor.h"

namespace pavo_ui::web_view {

class LineWriter {
public:
    // Writes to `fd`, which stays the caller's: it shuts the socket down
    // before stop() when a write may be waiting for the helper.
    explicit LineWriter(int fd);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues `tag`, `body` and a line feed; false once stopped or once a
    // write failed (the helper is gone).
    bool write(std::string_view tag, std::string_view body = {});
    // Ends the thread; lines not yet written are dropped. A second call does nothing.
    void stop();

private:
    void run();

    int fd_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    bool stopping_ = false, failed_ = false;
    pavo_jobs::Thread thread_;
};

} // namespace pavo_ui::web_view
