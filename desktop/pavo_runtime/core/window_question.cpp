/*
 * Runs a closure on the thread that owns the app's state and blocks the calling worker until it
 * has run or is known not to run. Worker, posted closure and registry share one question, settled
 * once: true after the work, false when the post is destroyed unrun or the registry is ended.
 */
#include "pavo_runtime/core/window_question.h"

#include <algorithm>

#include "pavo_runtime/core/agent_host.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/core/conversation_host.h"

namespace pavo_runtime::core {

struct WindowQuestions::Question {
    std::mutex mutex;
    std::condition_variable settled_cv;
    std::optional<bool> answered;

    // The first outcome stands.
    void settle(bool ran) {
        std::lock_guard lock(mutex);
        if (answered) return;
        answered = ran;
        settled_cv.notify_all();
    }
    bool ended() {
        std::lock_guard lock(mutex);
        return answered.has_value();
    }
    bool wait() {
        std::unique_lock lock(mutex);
        settled_cv.wait(lock, [&] { return answered.has_value(); });
        return *answered;
    }
};

bool WindowQuestions::open(const std::shared_ptr<Question>& question) {
    std::lock_guard lock(mutex_);
    // Tested under the mutex end_all() holds while it sets the flag, so a question is either in
    // the list it takes or refused here; none slips between.
    if (ended_) return false;
    open_.push_back(question);
    return true;
}

void WindowQuestions::close(const std::shared_ptr<Question>& question) {
    std::lock_guard lock(mutex_);
    std::erase(open_, question);
}

void WindowQuestions::end_all() {
    std::vector<std::shared_ptr<Question>> ending;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        ending.swap(open_);
    }
    // Settled outside mutex_: a woken worker goes on to close(), which needs it and finds nothing
    // left to erase.
    for (const auto& question : ending) question->settle(false);
}

namespace {

// The work as posted: it runs only while its question is open, and a post
// dropped unrun (the window gone) ends the question unanswered.
struct Posted {
    std::shared_ptr<WindowQuestions::Question> question;
    std::function<void()> work;

    Posted(std::shared_ptr<WindowQuestions::Question> q, std::function<void()> w)
        : question(std::move(q)), work(std::move(w)) {}
    Posted(const Posted&) = delete;
    Posted& operator=(const Posted&) = delete;
    ~Posted() { question->settle(false); }

    void run() {
        // end_all() can still settle the question after this test, so work may run although its
        // caller was told false; it must own whatever it writes to.
        if (question->ended()) return; // nobody waits for it any more
        work();
        question->settle(true);
    }
};

} // namespace

bool run_on_state_thread(ConversationApp& app, WindowQuestions* questions,
                         const std::function<void(std::function<void()>)>& post, std::function<void()> work) {
    // Posting to itself and then waiting would block this thread for good.
    if (app.app_state().owned_here()) {
        work();
        return true;
    }
    auto question = std::make_shared<WindowQuestions::Question>();
    if (questions && !questions->open(question)) return false;
    {
        auto posted = std::make_shared<Posted>(question, std::move(work));
        // Only the closure and its copies hold posted; a reference kept here would stop ~Posted
        // from settling a dropped post.
        post([posted = std::move(posted)] { posted->run(); });
    }
    const bool ran = question->wait();
    if (questions) questions->close(question);
    return ran;
}

bool run_on_state_thread(SwitcherHost& host, std::function<void()> work) {
    AgentWindow& window = host.window();
    return run_on_state_thread(
        host.app(), &host.questions(), [&window](std::function<void()> task) { window.post(std::move(task)); },
        std::move(work));
}

} // namespace pavo_runtime::core
