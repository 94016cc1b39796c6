// Completions that reach the window thread only while their owner lives.
//
// A component that runs work off the window holds an Owner, built with the
// window's hand-over (`post`: runs a step on the window thread, or drops it
// when no window is there). A job runs on the shared pool with copies of what
// it needs; its completion, posted back, runs on the window thread only if the
// Owner has not been destroyed (or revoked) by then, so a completion may use
// the component's `this`, and a job never does.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "pavo_jobs/executor.h"

namespace pavo_jobs {

// Hands a step to the window thread (tk::post, ConversationApp::post_to_ui).
using Post = std::function<void(Job)>;

class Owner {
public:
    // `executor` is the pool the jobs run on (the shared one by default).
    explicit Owner(Post post, Executor& executor = Executor::shared());
    // Revokes: completions that have not run yet never will.
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    // Runs `job` on the pool; then `done` on the window thread while this
    // owner lives.
    void run(Job job, Job done = {});
    // Runs `job` on the pool and hands its result to `done` on the window
    // thread while this owner lives.
    template <class Work, class Done>
    void run_for(Work job, Done done) {
        auto result = std::make_shared<std::optional<std::invoke_result_t<Work&>>>();
        run([result, job = std::move(job)]() mutable { result->emplace(job()); },
            [result, done = std::move(done)]() mutable {
                if (*result) done(std::move(**result));
            });
    }
    // Posts `fn` to the window thread; it runs only if this owner still lives
    // then.
    void post(Job fn) const;
    // A hand-over the owner's jobs and threads may keep: posting through it
    // after the owner is gone is safe and does nothing.
    Post poster() const;

    // From now on nothing posted through this owner runs. A completion
    // running at that moment on another thread finishes first.
    void revoke();
    bool alive() const;
    // Waits until every job started by run() has ended (not its completion).
    void wait_jobs();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    Executor& executor_;
};

} // namespace pavo_jobs
