// A worker's question to the thread that owns the window's state.
//
// A worker reads no state; where a step must take the user's choice as it
// stands when the step is reached (not as it was when the work was asked
// for), the worker asks the state's thread and waits for its answer. That
// thread never waits for a worker that asks: its waits for workers come after
// their manager's shutdown, which ends every question still open.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pavo_runtime::core {

class ConversationApp;
class SwitcherHost;

// The questions a manager's workers have open; its shutdown ends them.
class WindowQuestions {
public:
    struct Question;

    // Adds `question` unless the questions are ended (false).
    bool open(const std::shared_ptr<Question>& question);
    void close(const std::shared_ptr<Question>& question);
    // Ends every open question unanswered, and every one opened later.
    void end_all();

private:
    std::mutex mutex_;
    bool ended_ = false;
    std::vector<std::shared_ptr<Question>> open_;
};

// Any thread: runs `work` on the thread that owns `app`'s state (at once when
// that is the calling thread), handed to it with `post` (which drops it when
// the window is gone), and waits until it has run: true. False when it will
// not run: the window dropped it, or `questions` (none: nothing ends the
// wait but the window) were ended, as a manager's shutdown ends them (the
// window may be waiting for the calling worker then).
bool run_on_state_thread(ConversationApp& app, WindowQuestions* questions,
                         const std::function<void(std::function<void()>)>& post, std::function<void()> work);
// The same for the workers of a manager (its host): through its window, ended
// by its shutdown. For a ConversationApp, through its manager:
// run_on_state_thread(ConversationApp&, work) in agent_runtime_manager.h.
bool run_on_state_thread(SwitcherHost& host, std::function<void()> work);

// What `read` gives of `app` on the thread that owns its state; nothing when
// it will not run (run_on_state_thread).
// `asker` is the manager's host whose worker asks, or the ConversationApp.
template <class T, class Asker>
std::optional<T> ask_window(Asker& asker, ConversationApp& app, std::function<T(ConversationApp&)> read) {
    // The answer outlives a wait that ended unanswered.
    auto answer = std::make_shared<std::optional<T>>();
    ConversationApp* asked = &app;
    if (!run_on_state_thread(asker, [answer, asked, read = std::move(read)] { *answer = read(*asked); }))
        return std::nullopt;
    return std::move(*answer);
}

} // namespace pavo_runtime::core
