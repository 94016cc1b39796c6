/*
 * Runs skill downloads and update checks on worker threads and brings their results back to the
 * window thread through `post`. A download registers its key, starts a worker and is closed by a
 * final posted step that frees the key and updates the card. A check is answered from the cache,
 * joins one already in flight, or starts a worker whose result is cached and then handed to the
 * waiting callbacks. Workers and posted steps share one `Shared` block, whose mutex guards the
 * maps. Closing the page requests a stop first and then joins the workers.
 */
#include "pavo_runtime/skills/page_actions.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <stop_token>
#include <thread>

#include "pavo_jobs/executor.h"
#include "pavo_base/text.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_update.h"
#include "pavo_runtime/skills/store_download.h"
#include "pavo_base/errors.h"

using pavo_base::Dict;
using pavo_base::Value;

namespace pavo_runtime::skills {

// What a download or a check of a page that has gone ends with.
class PageGone : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

// Held through a shared_ptr that workers and posted steps capture too, so it can outlive the
// SkillPageActions object. `post`, `ops`, `clock` and `store` are set in the constructor before a
// worker exists and are read without the lock afterwards.
struct SkillPageActions::Shared {
    Post post;
    std::stop_source stop;
    Operations ops;
    Clock clock;
    StoreSettings store;
    mutable std::mutex mutex; // each single operation on the maps below
    std::set<std::string> running;
    // The page's record of each running download, marked on the window
    // thread when it ends; no worker holds it.
    std::map<std::string, pavo_base::SharedDict> page_records;
    std::set<std::string> updated;
    // Keyed by skill_update_cache_key(), unlike `running`, `page_records` and `updated`, which use
    // skill_key().
    std::map<std::string, Dict> cache;
    // The presence of a key means a check is in flight, even when its list is empty.
    std::map<std::string, std::vector<CheckCallback>> pending;
    struct Worker {
        pavo_jobs::Thread thread;
        // Shared with the thread because the Worker entry is moved about in the vector while the
        // thread still has to set the flag.
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Worker> workers;

    // Runs `job` on a thread of its own. Workers that have ended are joined
    // here, so a long session's checks do not leave ended threads behind.
    void start_worker(std::function<void()> job) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        pavo_jobs::Thread thread = pavo_jobs::start_thread([job = std::move(job), ended] {
            struct Mark {
                std::atomic<bool>& flag;
                // Done in a destructor so that an exception unwinding out of job() marks the
                // worker as ended too.
                ~Mark() { flag.store(true); }
            } mark{*ended};
            job();
        });
        std::vector<Worker> finished;
        {
            std::lock_guard lock(mutex);
            // Running workers move to the front and ended ones to the tail, which is then cut off.
            // The order of workers carries no meaning.
            auto still =
                std::partition(workers.begin(), workers.end(), [](const Worker& w) { return !w.ended->load(); });
            finished.assign(std::make_move_iterator(still), std::make_move_iterator(workers.end()));
            workers.erase(still, workers.end());
            workers.push_back(Worker{std::move(thread), ended});
        }
        // Joined after the lock is released, so nobody waits on the mutex while a thread winds
        // down.
        for (Worker& w : finished) w.thread.join();
    }

    // The watch every operation is handed: it throws once the page has gone.
    RunWatch stop_watch() const {
        // Captures the token alone, which keeps the stop state alive by itself; the watch needs no
        // reference to `Shared`.
        return [token = stop.get_token()] {
            if (token.stop_requested()) throw PageGone("技能页已关闭，下载已停止");
        };
    }

    // For steps whose loss leaves nothing to tidy up by the caller. check_update() posts its
    // answer directly instead, because it must react when posting fails.
    void post_safely(int delay, std::function<void()> step) {
        try {
            post(delay, std::move(step));
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "the window is closing: the step has nowhere to run");
        }
    }
};

namespace {

// Gives a separate Dict with the same top-level entries, so setting a key on the copy, such as
// `checked_at`, does not add it to the source.
Dict shallow(const Dict& d) {
    Dict out;
    for (const auto& [k, v] : d) out.set(k, v);
    return out;
}

// A steady clock, so changing the system time neither expires nor prolongs cached checks.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Calls are nested on purpose: an inner guard confines a failure to one slot, while the outer one
// ends the whole step.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
        // A card or widget that went meanwhile: the step ends, and nothing
        // of it reaches the user or a log.
        pavo_base::drop_error(std::current_exception(), "a skills page step whose widget went ends unseen");
    }
}

} // namespace

SkillPageActions::SkillPageActions(Post post, StoreSettings store)
    : SkillPageActions(std::move(post), Operations{}, {}, std::move(store)) {}

SkillPageActions::SkillPageActions(Post post, Operations operations, Clock clock, StoreSettings store)
    : shared_(std::make_shared<Shared>()) {
    shared_->post = std::move(post);
    shared_->ops = std::move(operations);
    shared_->store = std::move(store);
    // The defaults copy the settings, so `store` has to be assigned above. Capturing `shared_`
    // here instead would make the block own itself through its own function and never be freed.
    if (!shared_->ops.download)
        shared_->ops.download = [store = shared_->store](const Dict& skill, const LineCallback& on_line, bool update,
                                                         const RunWatch& stop) {
            return download_skill(store, skill, on_line, update, stop);
        };
    if (!shared_->ops.check)
        shared_->ops.check = [store = shared_->store](const Dict& skill, const RunWatch& stop) {
            return check_github_skill_update(store, skill, stop);
        };
    shared_->clock = clock ? std::move(clock) : Clock(monotonic_seconds);
}

// The page's close stops its downloads and checks and waits for them: a git
// run ends at its next wake-up, an installer at its next line. What the
// workers post then finds no page and is dropped.
SkillPageActions::~SkillPageActions() {
    // The stop has to come before the join, or closing the page would wait for each operation to
    // run its full length.
    shared_->stop.request_stop();
    join();
}

void SkillPageActions::join() {
    std::vector<Shared::Worker> workers;
    {
        std::lock_guard lock(shared_->mutex);
        // The list is swapped out so the joins run without the lock: a worker still storing its
        // result needs this mutex, and holding it here would deadlock. A second call finds the
        // list empty and returns at once.
        workers.swap(shared_->workers);
    }
    for (auto& w : workers) w.thread.join();
}

bool SkillPageActions::downloading(const std::string& key) const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running.contains(key);
}

bool SkillPageActions::updated_this_session(const std::string& key) const {
    std::lock_guard lock(shared_->mutex);
    return shared_->updated.contains(key);
}

// Returns the entry whatever its age; the time limit is applied in check_update().
std::optional<Dict> SkillPageActions::cached(const std::string& key) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->cache.find(key);
    if (it == shared_->cache.end()) return std::nullopt;
    return shallow(it->second);
}

void SkillPageActions::download(pavo_base::SharedDict page_record, SkillCardView view, bool update) {
    auto s = shared_;
    const Dict skill = *page_record; // what the worker reads: the record as it is now
    const std::string sid = skill_key(skill);
    {
        std::lock_guard lock(s->mutex);
        // A repeated request for a skill that is already downloading is dropped without touching
        // the card.
        if (s->running.contains(sid)) return;
    }
    // Either address is enough to go on; a `download_url` of nothing but spaces counts as missing.
    if (skill_url(skill).empty() && pavo_base::strip(pavo_base::text_form(skill.get("download_url"))).empty()) {
        if (view.set_status) guarded([&] { view.set_status("没有下载地址"); });
        return;
    }
    {
        std::lock_guard lock(s->mutex);
        // The earlier test and this insert take the lock separately, which holds because downloads
        // are started from the window thread alone. The key must be in place before the worker
        // starts, since the worker's last step removes it.
        s->running.insert(sid);
        s->page_records.insert_or_assign(sid, page_record);
    }
    guarded([&] {
        if (view.style_button) view.style_button(SkillCardView::ButtonStyle::Downloading);
        if (view.set_status) {
            view.set_status("准备下载 ...");
            if (view.show_status) guarded([&] { view.show_status(true); });
        }
        if (view.show_progress) guarded([&] { view.show_progress(true); });
    });
    // A view without an `exists` slot counts as still there.
    auto alive = [view] { return !view.exists || view.exists(); };
    s->start_worker([s, skill, view, update, sid, alive] {
        // The scan's verdict stays on the card after the download.
        auto verdict = std::make_shared<std::string>();
        const RunWatch stop = s->stop_watch();
        const LineCallback on_line = [s, view, alive, verdict, stop](const std::string& line) {
            stop(); // an installer's next line ends it once the page has gone
            // A later line with this prefix replaces an earlier one, so the last verdict is shown.
            if (line.starts_with("安全扫描：")) *verdict = line;
            // alive() is asked inside the step, not before posting, because the card may go while
            // the step is queued.
            s->post_safely(0, [view, alive, line] {
                if (view.set_status && alive()) guarded([&] { view.set_status(shorten(Value(line), 46)); });
            });
        };
        DownloadResult outcome{false, ""};
        try {
            outcome = s->ops.download(skill, on_line, update, stop);
        } catch (const std::exception& e) {
            // A thrown error becomes an ordinary failed outcome, its text the card's status, so
            // the step below runs and frees the key.
            outcome = {false, e.what()};
        }
        // `verdict` is copied as a string here, after the download has returned, so the posted
        // step shares no text with the worker.
        s->post_safely(0, [s, skill, view, update, sid, alive, outcome, verdict = *verdict] {
            guarded([&] {
                std::optional<pavo_base::SharedDict> marked; // the page's record
                {
                    std::lock_guard lock(s->mutex);
                    // Bookkeeping comes before any widget call: a card that has gone or a slot
                    // that throws must not leave the skill marked as downloading.
                    s->running.erase(sid);
                    if (auto node = s->page_records.extract(sid)) marked = std::move(node.mapped());
                }
                const auto& [ok, message] = outcome;
                if (view.show_progress && alive()) guarded([&] { view.show_progress(false); });
                if (view.set_status && alive()) view.set_status(message);
                if (view.style_button && alive()) {
                    if (ok && update) {
                        // The lock ends with this block, before the button's slot is called. A
                        // slot that asks downloading() would otherwise lock the same non-recursive
                        // mutex twice.
                        std::lock_guard lock(s->mutex);
                        // Seeds the cache with "nothing available", so an unforced check soon
                        // after the update is answered from here without a new run.
                        s->cache[skill_update_cache_key(skill)] = Dict{{"available", false},
                                                                       {"checkable", true},
                                                                       {"checked_at", s->clock()},
                                                                       {"reason", "updated-this-session"}};
                        s->updated.insert(sid);
                    }
                    if (ok && update) view.style_button(SkillCardView::ButtonStyle::Updated);
                    else if (ok) {
                        if (marked) {
                            (*marked)->set("installed", true);
                            (*marked)->set("local", true);
                        }
                        // Guarded on its own, so a failing button still lets the done text below
                        // appear.
                        guarded([&] {
                            view.style_button(SkillCardView::ButtonStyle::Select);
                            if (view.bind_select) view.bind_select(sid);
                        });
                    } else {
                        // After a failure the button returns to the action that was tried, so the
                        // user can start it again.
                        view.style_button(update ? SkillCardView::ButtonStyle::Update
                                                 : SkillCardView::ButtonStyle::Download);
                    }
                }
                if (ok && view.set_status && alive()) {
                    const std::string done = update ? "更新完成" : "下载完成，可选择";
                    // Replaces the operation's own message set above. An update with a low rating
                    // reads "更新完成 · 安全扫描：低风险", and without a verdict just "更新完成".
                    view.set_status(verdict.empty() ? done : done + " · " + verdict);
                    // A low rating goes with the done text; any other stays in view.
                    if (verdict.empty() || verdict == "安全扫描：低风险")
                        s->post_safely(DONE_TEXT_HIDE_MS, [view, alive] {
                            // The card may have gone during the 1800 ms delay, so it is asked for
                            // again.
                            if (view.show_status && alive()) guarded([&] { view.show_status(false); });
                        });
                }
            });
        });
    });
}

void SkillPageActions::check_update(const Dict& skill, CheckCallback callback, bool force) {
    auto s = shared_;
    if (!is_github_url(s->store, skill_url(skill)) || !is_local_skill(s->store, skill)) {
        // Even this immediate answer goes through `post`, so callers get their callback the same
        // way in every case.
        if (callback) s->post_safely(0, [callback] { callback(Dict{{"available", false}, {"checkable", false}}); });
        return;
    }
    const std::string key = skill_update_cache_key(skill);
    const double now = s->clock();
    {
        std::lock_guard lock(s->mutex);
        // `force` skips the cached answer only; a forced check still joins one that is in flight.
        if (!force) {
            auto it = s->cache.find(key);
            if (it != s->cache.end()) {
                const Value at = it->second.get("checked_at");
                const double checked = at.is_number() ? at.as_double() : 0.0;
                // With an entry checked at 100, a call at 999 is 899 s later and uses the cache; a
                // call at 1000 reaches 900 and checks anew.
                if (now - checked < SKILL_UPDATE_CHECK_TTL_SECONDS) {
                    const Dict copy = shallow(it->second);
                    // Posted with the mutex held, so `post` has to queue the step and not run it
                    // inline: a callback that calls cached() would lock again.
                    if (callback) s->post_safely(0, [callback, copy] { callback(copy); });
                    return;
                }
            }
        }
        if (auto it = s->pending.find(key); it != s->pending.end()) {
            if (callback) it->second.push_back(callback);
            return;
        }
        // The key is entered even without a callback, so that later callers join this check and do
        // not start another.
        s->pending[key] = callback ? std::vector<CheckCallback>{callback} : std::vector<CheckCallback>{};
    }
    const Dict copy = shallow(skill);
    const std::string name = "pavo-skill-update-" + norm(Value(skill_key(skill))).substr(0, 32);
    s->start_worker([s, copy, key, name] {
        // The thread's name (at most 15 bytes reach the kernel) helps when reading a stack dump.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        Dict result;
        try {
            result = s->ops.check(copy, s->stop_watch());
        } catch (const std::exception& e) {
            // A failure is cached like any result, so an unforced check is not repeated until the
            // entry expires.
            result = Dict{{"available", false},
                          {"checkable", true},
                          {"error", shorten(Value(e.what()), 180)},
                          {"reason", "check-failed"}};
        }
        result = shallow(result);
        result.set("checked_at", s->clock());
        {
            std::lock_guard lock(s->mutex);
            // Stored before the answer is posted, while the key is still pending. A call arriving
            // in between finds the fresh entry or, if forced, joins the list that the posted step
            // is about to serve.
            s->cache[key] = result;
        }
        try {
            s->post(0, [s, key, result] {
                std::vector<CheckCallback> waiting;
                {
                    std::lock_guard lock(s->mutex);
                    auto it = s->pending.find(key);
                    if (it != s->pending.end()) {
                        // The callbacks are taken out under the lock and run after it, so one of
                        // them may call check_update() again.
                        waiting = std::move(it->second);
                        s->pending.erase(it);
                    }
                }
                // Each callback gets its own copy and its own guard, so one that throws does not
                // keep the others from their answer.
                for (const auto& cb : waiting) guarded([&] { cb(shallow(result)); });
            });
        } catch (const std::exception& caught) {
            // The page went: no card waits for the answer any more.
            pavo_base::drop_error(caught, "an answer for a page that went is for no one");
            std::lock_guard lock(s->mutex);
            // The step that would have removed the key will not run; left in place, it would make
            // later checks queue behind one that has already ended.
            s->pending.erase(key);
        }
    });
}

} // namespace pavo_runtime::skills
