// The owner's token: a flag under a lock that posted steps check before they run.
#include "pavo_jobs/owner.h"

#include <optional>

namespace pavo_jobs {

struct Owner::Shared {
    Post post;
    // Held while a completion runs, so revoke() from another thread waits for
    // it; re-entrant because a completion may destroy its own owner.
    std::recursive_mutex mutex;
    bool alive = true;

    std::mutex jobs_mutex;
    std::condition_variable jobs_done;
    int jobs = 0;

    static void post_checked(const std::shared_ptr<Shared>& shared, Job fn) {
        if (!fn || !shared->post) return;
        std::weak_ptr<Shared> weak = shared;
        shared->post([weak, fn = std::move(fn)] {
            const std::shared_ptr<Shared> s = weak.lock();
            if (!s) return;
            std::lock_guard lock(s->mutex);
            if (s->alive) run_guarded(fn, "completion");
        });
    }
};

Owner::Owner(Post post, Executor& executor) : shared_(std::make_shared<Shared>()), executor_(executor) {
    shared_->post = std::move(post);
}

Owner::~Owner() {
    revoke();
}

void Owner::revoke() {
    std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
}

bool Owner::alive() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->alive;
}

void Owner::post(Job fn) const {
    Shared::post_checked(shared_, std::move(fn));
}

Post Owner::poster() const {
    return [shared = shared_](Job fn) { Shared::post_checked(shared, std::move(fn)); };
}

void Owner::run(Job job, Job done) {
    {
        std::lock_guard lock(shared_->jobs_mutex);
        ++shared_->jobs;
    }
    executor_.run([shared = shared_, job = std::move(job), done = std::move(done)]() mutable {
        run_guarded(job, "job");
        job = nullptr;
        Shared::post_checked(shared, std::move(done));
        std::lock_guard lock(shared->jobs_mutex);
        --shared->jobs;
        shared->jobs_done.notify_all();
    });
}

void Owner::wait_jobs() {
    std::unique_lock lock(shared_->jobs_mutex);
    shared_->jobs_done.wait(lock, [this] { return shared_->jobs == 0; });
}

} // namespace pavo_jobs
