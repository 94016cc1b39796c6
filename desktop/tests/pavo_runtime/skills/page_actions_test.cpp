// The skills page's download and update actions with a scripted store: the
// running set, the card's states, the 900 s update cache, shared checks in
// flight. Posted steps run on the test thread, as on the UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pavo_runtime/skills/page_actions.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_update.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;
using Style = SkillCardView::ButtonStyle;

namespace {

// Stands in for the UI thread's event queue: workers post from their own threads, and the test
// thread runs the steps when it chooses. The posting function keeps a pointer to the queue, so the
// queue is declared before the actions that use it and outlives them.
struct UiQueue {
    std::mutex mutex;
    std::vector<std::pair<int, std::function<void()>>> steps;
    // Delays in the order the steps ran. They are recorded but not waited for, and they do not
    // change the order.
    std::vector<int> delays;
    SkillPageActions::Post post() {
        return [this](int delay, std::function<void()> step) {
            std::lock_guard lock(mutex);
            steps.emplace_back(delay, std::move(step));
        };
    }
    // Runs every posted step, including those the steps post.
    void run() {
        // Takes one step at a time under the lock and runs it after the lock is released. A step
        // may post another, and locking the same std::mutex again on this thread would deadlock.
        // Rechecking the queue on each round picks up such new steps.
        while (true) {
            std::pair<int, std::function<void()>> step;
            {
                std::lock_guard lock(mutex);
                if (steps.empty()) return;
                step = std::move(steps.front());
                steps.erase(steps.begin());
            }
            delays.push_back(step.first);
            step.second();
        }
    }
};

// Records what the actions do to a card, in order, so a test can compare the whole sequence of
// states. The view's callbacks point back at this object, which must outlive them.
struct Card {
    bool alive = true;
    std::vector<Style> styles;
    std::vector<std::string> statuses;
    std::vector<bool> status_shown, progress_shown;
    std::string bound;
    // The callbacks are matched by position. The last two have the same type, so swapping them
    // would still compile and would mix up the status text with the progress bar.
    SkillCardView view() {
        return SkillCardView{[this] { return alive; },
                             [this](Style s) { styles.push_back(s); },
                             [this](const std::string& key) { bound = key; },
                             [this](const std::string& t) { statuses.push_back(t); },
                             [this](bool shown) { status_shown.push_back(shown); },
                             [this](bool shown) { progress_shown.push_back(shown); }};
    }
};

// An installed skill with a GitHub address, which is what an update check needs before it starts a
// worker.
Dict github_skill(const std::string& id) {
    return Dict{{"id", id}, {"repo_url", "https://github.com/acme/" + id}, {"installed", true}};
}

} // namespace

TEST(SkillPageActions, DownloadRunsOncePerSkillAndEndsSelectable) {
    UiQueue ui;
    std::promise<void> release;
    // Holds the worker inside the operation until the test lets go, so the second download and the
    // renamed record surely happen while the first is running.
    std::shared_future<void> released = release.get_future().share();
    // Plain variables are enough: the worker writes them, and the test reads them after join().
    int runs = 0;
    std::string read_url;
    SkillPageActions actions(ui.post(), {[&](const Dict& read, const LineCallback& on_line, bool, const RunWatch&) {
                                             ++runs;
                                             // Sends two lines in one call with a first line of 60
                                             // characters. The card shows the first line alone,
                                             // cut to 46 characters plus three dots.
                                             on_line(std::string(60, 'x') + "\nmore");
                                             released.wait();
                                             read_url = read.get("repo_url").as_string();
                                             return DownloadResult{true, "下载完成：one"};
                                         },
                                         {}});
    pavo_base::SharedDict skill(Dict{{"id", "one"}, {"repo_url", "https://github.com/acme/one"}});
    Card card, other;
    actions.download(skill, card.view());
    // The id is already running, so this call starts no worker and leaves the second card
    // untouched.
    actions.download(skill, other.view());
    EXPECT_TRUE(actions.downloading("one"));
    EXPECT_TRUE(other.styles.empty());
    EXPECT_EQ(card.styles, std::vector<Style>{Style::Downloading});
    EXPECT_EQ(card.statuses, std::vector<std::string>{"准备下载 ..."});
    skill->set("repo_url", "https://github.com/acme/renamed"); // the page changes its record meanwhile
    release.set_value();
    // join() comes before run(): once the worker has ended, its steps are in the queue, and run()
    // then goes through them on this thread.
    actions.join();
    ui.run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(read_url, "https://github.com/acme/one") << "the worker reads the record as the download began";
    EXPECT_FALSE(actions.downloading("one"));
    EXPECT_EQ(card.statuses, (std::vector<std::string>{"准备下载 ...", std::string(60, 'x').substr(0, 46) + "...",
                                                       "下载完成：one", "下载完成，可选择"}));
    EXPECT_EQ(card.styles, (std::vector<Style>{Style::Downloading, Style::Select}));
    EXPECT_EQ(card.bound, "one");
    EXPECT_EQ(card.progress_shown, (std::vector<bool>{true, false}));
    EXPECT_EQ(card.status_shown, (std::vector<bool>{true, false}));
    // The last step is posted with the delay after which the finished text is hidden. The queue
    // runs it at once, so the test does not wait.
    EXPECT_EQ(ui.delays.back(), DONE_TEXT_HIDE_MS);
    // The page's own record now counts as installed.
    EXPECT_TRUE(skill->get("installed").as_bool());
    EXPECT_TRUE(skill->get("local").as_bool());
}

TEST(SkillPageActions, RefusalsFailuresAndVanishedCards) {
    UiQueue ui;
    // Switches the operation between failing and succeeding. It is changed after join(), when no
    // worker can be reading it.
    bool ok = false;
    SkillPageActions actions(ui.post(), {[&](const Dict&, const LineCallback&, bool, const RunWatch&) {
                                             if (!ok) throw std::runtime_error("network down");
                                             return DownloadResult{true, "更新完成：two"};
                                         },
                                         {}});
    Card none;
    // An address made of spaces counts as none: the card gets the message, but no button change,
    // and the id does not enter the running set.
    actions.download(pavo_base::SharedDict(Dict{{"id", "none"}, {"download_url", "  "}}), none.view());
    EXPECT_EQ(none.statuses, std::vector<std::string>{"没有下载地址"});
    EXPECT_TRUE(none.styles.empty() && none.status_shown.empty());
    EXPECT_FALSE(actions.downloading("none"));

    Card failed;
    Dict two = github_skill("two");
    two.erase("installed");
    // The third argument marks this as an update, so after a failure the button goes back to
    // Update. The exception's text becomes the card's status.
    actions.download(pavo_base::SharedDict(two), failed.view(), true);
    actions.join();
    ui.run();
    EXPECT_EQ(failed.styles.back(), Style::Update);
    EXPECT_EQ(failed.statuses.back(), "network down");
    EXPECT_EQ(failed.progress_shown.back(), false);
    EXPECT_FALSE(two.contains("installed"));

    ok = true;
    Card gone;
    actions.download(pavo_base::SharedDict(two), gone.view(), true);
    // The card vanishes before the posted steps run. The id must still leave the running set, or
    // the skill could not be downloaded again, but the session mark and the cache entry are not
    // made.
    gone.alive = false;
    actions.join();
    ui.run();
    EXPECT_FALSE(actions.downloading("two"));
    EXPECT_EQ(gone.styles, std::vector<Style>{Style::Downloading});
    EXPECT_FALSE(actions.updated_this_session("two"));
    EXPECT_FALSE(actions.cached(skill_update_cache_key(two)));

    Card updated;
    // The same call with a living card does leave the session mark and a cache entry, in contrast
    // to the case above.
    actions.download(pavo_base::SharedDict(two), updated.view(), true);
    actions.join();
    ui.run();
    EXPECT_EQ(updated.styles.back(), Style::Updated);
    EXPECT_TRUE(actions.updated_this_session("two"));
    EXPECT_EQ(actions.cached(skill_update_cache_key(two))->get("reason"), Value("updated-this-session"));
}

TEST(SkillPageActions, UpdateChecksShareOneWorkerAndACache) {
    UiQueue ui;
    // A clock set by hand, so the age of a cache entry is exact and no test has to wait.
    double now = 1000;
    int checks = 0;
    // Empty means the check succeeds; otherwise the check throws with this text.
    std::string fail_with;
    SkillPageActions actions(ui.post(),
                             {{},
                              [&](const Dict&, const RunWatch&) {
                                  ++checks;
                                  if (!fail_with.empty()) throw std::runtime_error(fail_with);
                                  return Dict{{"available", true}, {"checkable", true}, {"reason", "tree-changed"}};
                              }},
                             [&] { return now; });
    std::vector<std::string> seen;
    // Not an installed GitHub skill: answered on a later turn, nothing cached.
    actions.check_update(Dict{{"id", "x"}, {"repo_url", "https://gitlab.com/a/b"}, {"installed", true}},
                         [&](Dict r) { seen.push_back(pavo_base::to_str(r)); });
    // The answer is posted even when it needs no worker, so a caller is not called back from
    // inside its own check_update call.
    EXPECT_TRUE(seen.empty());
    ui.run();
    EXPECT_EQ(seen, std::vector<std::string>{"{'available': False, 'checkable': False}"});
    seen.clear();

    const Dict s = github_skill("pdf");
    // This callback throws after recording its answer. The second waiter must still get the
    // result, so one broken card cannot silence the others.
    actions.check_update(s, [&](Dict r) {
        seen.push_back("first " + r.get("reason").as_string());
        throw std::runtime_error("a card that is gone");
    });
    actions.check_update(s, [&](Dict r) { seen.push_back("second " + r.get("reason").as_string()); });
    // A check without a callback is allowed; here it joins the one in flight.
    actions.check_update(s, {});
    actions.join();
    ui.run();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"first tree-changed", "second tree-changed"}));
    // The time comes from the clock passed in and is added to the result when it is cached.
    EXPECT_EQ(actions.cached(skill_update_cache_key(s))->get("checked_at"), Value(1000.0));

    // The entry is 1899 - 1000 = 899 seconds old and still valid, so no new check starts. At 1900
    // its age is exactly 900, which already counts as expired.
    now = 1899;
    actions.check_update(s, [&](Dict) {});
    actions.join();
    ui.run();
    EXPECT_EQ(checks, 1);
    now = 1900;
    fail_with = std::string(200, 'e');
    actions.check_update(s, [&](Dict r) { seen.push_back(r.get("error").as_string()); });
    actions.join();
    ui.run();
    EXPECT_EQ(checks, 2);
    // A long error is cut to 180 characters plus three dots before it reaches the callback.
    EXPECT_EQ(seen.back(), std::string(180, 'e') + "...");
    // Failures are cached as well, so a failing check is not repeated on each request.
    EXPECT_EQ(actions.cached(skill_update_cache_key(s))->get("reason"), Value("check-failed"));
    // The last argument forces a check although the entry was made at this same clock reading. The
    // count rises on the worker, so join() is enough and no posted step has to run.
    actions.check_update(s, {}, true);
    actions.join();
    EXPECT_EQ(checks, 3);
}

// The page going away (the window's close) stops a download and a check under
// way and waits for their workers: the operations are told through their stop
// (which throws once the page has gone), and what the workers post then is
// dropped, so the card keeps what it showed.
TEST(SkillPageActions, ThePagesEndStopsItsWorkersAndWaitsForThem) {
    UiQueue ui;
    Card card;
    // Atomic because both workers may raise it at the same moment.
    std::atomic<int> stopped{0};
    // Each operation waits as a silent git run would, until its stop throws.
    auto wait_for_stop = [&](const RunWatch& stop) {
        try {
            for (;;) {
                stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } catch (const std::exception&) {
            ++stopped;
            throw;
        }
    };
    {
        // The inner block exists for its closing brace, where the destructor runs while the queue,
        // the card and the counter are still alive.
        SkillPageActions actions(ui.post(), {[&](const Dict&, const LineCallback&, bool, const RunWatch& stop) {
                                                 wait_for_stop(stop);
                                                 return DownloadResult{true, "下载完成：late"};
                                             },
                                             [&](const Dict&, const RunWatch& stop) {
                                                 wait_for_stop(stop);
                                                 return Dict{{"available", true}, {"checkable", true}};
                                             }});
        actions.download(pavo_base::SharedDict(Dict{{"id", "late"}, {"repo_url", "https://github.com/acme/late"}}),
                         card.view());
        actions.check_update(github_skill("pdf"), {});
        EXPECT_TRUE(actions.downloading("late"));
        card.alive = false; // the page's widgets go with it
    }                       // both workers were stopped and joined here
    // Read straight after the block: a count of 2 shows that both operations had ended before the
    // destructor returned.
    EXPECT_EQ(stopped.load(), 2);
    // Runs whatever is still queued, although the actions are gone by now. Such steps must do
    // nothing, and the card keeps its first style and text.
    ui.run();
    EXPECT_EQ(card.styles, std::vector<Style>{Style::Downloading});
    EXPECT_EQ(card.statuses, std::vector<std::string>{"准备下载 ..."});
}
