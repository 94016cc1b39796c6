/*
 * Runs the agent side of the application: it picks the active agent provider, switches between
 * providers, sends a prompt to one and turns the events that come back into message text and
 * window redraws. A turn goes through send_message to the provider, whose callback leads to emit,
 * which updates the message under AppStateLock and hands it to the RefreshPacer. Slow work such as
 * starting, switching, aborting or changing a model runs on counted, detached workers that keep
 * the manager alive. Window changes are posted to the window. The shared application state is read
 * and written under AppStateLock, the switch bookkeeping under lock_.
 */
#include "pavo_runtime/agent_runtime_manager.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/app_state_lock.h"
#include "pavo_runtime/message_model.h"
#include "pavo_runtime/codex_event_stream.h"
#include "pavo_runtime/conversation_context.h"
#include "pavo_runtime/conversation_host.h"
#include "pavo_runtime/reasoning_policy.h"
#include "pavo_security/pattern.h"

namespace pavo_runtime {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::truthy;
using pavo_base::Value;

namespace {

std::string trimmed(std::string_view s) {
    return std::string(pavo_base::strip(s));
}

// Appends to a text member in place (the answer grows to hundreds of kilobytes).
void append_text(Dict& message, std::string_view key, std::string_view tail) {
    Value& slot = message[key];
    std::string text;
    if (slot.is_string()) {
        // The string is moved out so that its buffer is reused and an append costs little more
        // than the tail. The slot holds no usable text until the assignment at the end puts the
        // string back.
        text = std::move(const_cast<std::string&>(slot.as_string()));
    } else {
        text = pavo_base::text_form(slot);
    }
    text.append(tail);
    slot = Value(std::move(text));
}

// Names the run a message belongs to across its segments. A continuation made by steering has a
// run_id of its own but carries the first segment's root: with run_id "b" and root_run_id "a" the
// result is "a". A message without a root is its own root.
std::string root_of(const Dict& message) {
    std::string root = pavo_base::text_form(message.get("root_run_id"));
    if (root.empty()) root = pavo_base::text_form(message.get("run_id"));
    return root;
}

// Whether `text` holds at least `n` code points, without counting all of it.
bool at_least_code_points(std::string_view text, std::size_t n) {
    // A code point takes at least one byte, so fewer than `n` bytes settle the answer without a
    // scan.
    if (text.size() < n) return false;
    std::size_t count = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. For "é" (C3 A9) the
        // first byte masks to C0 and counts, the second masks to 80 and does not, so two bytes
        // make one code point.
        if ((c & 0xC0) != 0x80 && ++count >= n) return true;
    }
    return false;
}

std::string model_in_state(ConversationApp& app) {
    AppStateLock lock;
    return pavo_model_catalog::normalize_model(app.app_state().get("active_model"));
}

} // namespace

// ---- redraw pacing ----

// Merges redraw requests of running messages so that the window is asked at
// most about 60 times a second, keeping the newest message per run.
class RefreshPacer {
public:
    // Keeps plain references, and the posted work carries a plain pointer to the app, so both
    // objects have to outlive the pacer and whatever the window still has queued from it.
    RefreshPacer(AgentWindow& window, ConversationApp& app) : window_(window), app_(app) {}
    ~RefreshPacer() { stop(); }

    // Keeps at most one entry per run, in the order in which the runs first asked. Requests after
    // stop() are dropped. The thread is created by the first request and under the mutex, so two
    // callers cannot both start one.
    void request(const std::string& run_id, const Dict& message) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        for (auto& [id, m] : pending_) {
            if (id == run_id) {
                m = message; // already waiting: the newest message replaces it
                return;
            }
        }
        const bool was_idle = pending_.empty();
        pending_.emplace_back(run_id, message);
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        // The pacer sleeps out its interval regardless; it needs a wake-up only
        // when it waits for work.
        if (was_idle) cv_.notify_all();
    }

    // Waits until nothing is pending.
    void drain() {
        std::unique_lock lock(mutex_);
        // `posting_` covers the gap in which a batch has left `pending_` but has not yet reached
        // the window; without it this would return too early. The batch has then been handed over,
        // not necessarily drawn. A stopped pacer ends the wait as well, so a caller cannot hang on
        // it.
        cv_.wait(lock, [&] { return (pending_.empty() && !posting_) || stopped_; });
    }

    // May be called more than once: the manager's destructor calls it and the pacer's own
    // destructor does so again, when the thread is no longer joinable. The flag is set under the
    // mutex so that the loop cannot miss it between testing its condition and going to sleep.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [&] { return stopped_ || !pending_.empty(); });
            // An empty list after the wait means that the pacer was stopped. Requests still
            // pending at a stop go out in one more round before the thread ends.
            if (pending_.empty()) return;
            auto batch = std::move(pending_);
            // A moved-from vector is valid but its content is unspecified, so it is emptied
            // explicitly before new requests are added.
            pending_.clear();
            posting_ = true;
            // The mutex is released while the batch is handed over, so a slow post does not hold
            // up the threads that report events. Their requests gather in `pending_` for the next
            // round.
            lock.unlock();
            ConversationApp* app = &app_;
            window_.post([app, batch = std::move(batch)] {
                for (const auto& [id, message] : batch) app->refresh_event_stream(message);
            });
            lock.lock();
            posting_ = false;
            cv_.notify_all();
            if (stopped_) continue;
            // Only a stop cuts this pause short; a new request wakes the thread but the condition
            // sends it back to sleep. Five requests of one run and two of another within the 16 ms
            // thus become a single batch of two messages.
            cv_.wait_for(lock, std::chrono::milliseconds(16), [&] { return stopped_; });
        }
    }

    AgentWindow& window_;
    ConversationApp& app_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // In order of first request, with no run id twice; guarded by `mutex_` like the two flags
    // below.
    std::vector<std::pair<std::string, Dict>> pending_;
    bool stopped_ = false;
    bool posting_ = false; // a batch taken from pending_ is being handed to the window
    std::thread thread_;
};

// ---- module functions ----

bool agnes_music_request(std::string_view prompt) {
    // Compiled once, at the first call. The verb has to come before the noun with a limited gap
    // between them, across line breaks too: "make me a song" matches, "a song to make" does not.
    // The English words need word boundaries, the Chinese ones do not.
    static const pavo_security::detail::Pattern pattern(
        "(?is)(?:生成|制作|创建|写|做|来|配).{0,36}?(?:音乐|歌曲|配乐|背景音乐|纯音乐|音频|一首歌)"
        "|\\b(?:generate|create|make|compose)\\b.{0,40}\\b(?:music|song|soundtrack|audio)\\b");
    return pattern.matches(prompt);
}

bool agnes_empty_promise(std::string_view reply) {
    // Matches a reply that announces a generation. The first branch needs an opening such as 我来
    // and then a verb. The second needs three parts in order, so "好的，为你生成" matches while "好的，生成"
    // does not.
    static const pavo_security::detail::Pattern pattern(
        "(?is)(?:我来|马上|立即|现在|正在|这就).{0,18}?(?:调用|生成|制作|创建)"
        "|(?:好的|可以).{0,18}?(?:为你|帮你).{0,18}?(?:生成|制作|创建)");
    return pattern.matches(reply);
}

bool is_locked_caption(std::string_view caption) {
    const auto c = pavo_base::strip(caption);
    return c == "⏸" || c == "暂停" || c == "■" || c == "↑";
}

// Accepts an id or a display name in any letter case and with surrounding blanks, so both the
// stored display name and an id from the window lead to the same id. All ids are tried before any
// display name. Text that matches neither, empty text included, gives "codex", so callers get an
// id and no error.
std::string normalize_agent(const Value& value) {
    const std::string text = pavo_base::lower(pavo_base::strip(pavo_base::text_form(value)));
    for (const auto& [id, display] : AGENT_DISPLAY) {
        if (text == id) return std::string(id);
    }
    for (const auto& [id, display] : AGENT_DISPLAY) {
        if (text == pavo_base::lower(display)) return std::string(id);
    }
    return "codex";
}

// Expects an id, not a display name: the comparison is exact, and an unknown id gives "Codex".
// Callers with raw input pass it through normalize_agent first.
std::string agent_display_name(std::string_view agent_id) {
    for (const auto& [id, display] : AGENT_DISPLAY)
        if (id == agent_id) return std::string(display);
    return "Codex";
}

Dict new_message(std::string_view role, std::string_view content, std::string_view conversation_id) {
    return message_model::new_message(role, Value(std::string(content)), conversation_id);
}

// ---- construction ----

AgentRuntimeManager::AgentRuntimeManager(ConversationApp& app, AgentWindow& window, Providers providers,
                                         ManagerServices services)
    : app_(app), window_(window), providers_(std::move(providers)), services_(std::move(services)),
      pacer_(std::make_shared<RefreshPacer>(window, app)) {
    // The application state holds the display name while `current_agent_` holds the id, hence the
    // conversion. Code that changes the agent has to update both.
    AppStateLock lock;
    current_agent_ = normalize_agent(app.app_state().get("active_agent"));
}

std::shared_ptr<AgentRuntimeManager> AgentRuntimeManager::create(ConversationApp& app, AgentWindow& window,
                                                                 Providers providers, ManagerServices services) {
    // Requires a non-null provider for every agent of the table. Later code relies on that when it
    // dereferences provider(...) for a normalised id without a check.
    for (const auto& [id, display] : AGENT_DISPLAY) {
        bool found = false;
        for (const auto& [key, provider] : providers) found = found || (key == id && provider);
        if (!found) throw pavo_base::ArgumentError("no provider for agent " + std::string(id));
    }
    // The manager has to be owned by a shared_ptr from the start, because start_worker and
    // send_message call shared_from_this().
    return std::shared_ptr<AgentRuntimeManager>(
        new AgentRuntimeManager(app, window, std::move(providers), std::move(services)));
}

AgentRuntimeManager::~AgentRuntimeManager() {
    pacer_->stop();
}

std::shared_ptr<AgentRuntimeManager> create_agent_runtime_manager(ConversationApp& app, AgentWindow& window,
                                                                  AgentRuntimeManager::Providers providers,
                                                                  ManagerServices services) {
    {
        // The stored choices are brought to their normal form before the manager is built, since
        // its constructor reads `active_agent`. An agent saved as "codex" goes through its id and
        // comes back as the display name "Codex".
        AppStateLock lock;
        Dict state = app.app_state();
        state.set("active_model", pavo_model_catalog::normalize_model(state.get("active_model")));
        state.set("active_agent", agent_display_name(normalize_agent(state.get("active_agent"))));
        state.set("active_mode", "agent");
    }
    if (services.selected_music_model) {
        // A failure to normalise the media choices is dropped: it must not keep the agent side
        // from being created.
        try {
            services.selected_music_model(); // normalises the stored media choices
        } catch (...) {}
    }
    // No turn can be running under a manager that does not exist yet, so process, pause and
    // running marks left in the application are cleared. A stale running mark would make
    // request_switch refuse every switch.
    app.turn().set_current_process(nullptr);
    app.turn().pause_requested = false;
    app.turn().agent_request_running = false;
    window.agent_switching = false;
    persist_app_state(app);
    return AgentRuntimeManager::create(app, window, std::move(providers), std::move(services));
}

std::shared_ptr<AgentProvider> AgentRuntimeManager::provider(std::string_view agent_id) const {
    for (const auto& [key, p] : providers_)
        if (key == agent_id) return p;
    return nullptr;
}

std::string AgentRuntimeManager::current_agent() const {
    // Returns a copy made under the mutex, because the switch worker may replace the string while
    // another thread reads it.
    std::lock_guard lock(agent_mutex_);
    return current_agent_;
}

void AgentRuntimeManager::set_current_agent(std::string id) {
    std::lock_guard lock(agent_mutex_);
    current_agent_ = std::move(id);
}

// Unlike provider(), which returns null for an unknown id, this throws NotFoundError, so its
// callers can use the result directly.
std::shared_ptr<AgentProvider> AgentRuntimeManager::current_provider() const {
    auto p = provider(current_agent());
    if (!p) throw pavo_base::NotFoundError(current_agent());
    return p;
}

bool AgentRuntimeManager::switching() const {
    // request_switch calls this while it already holds `lock_`, so `lock_` has to be a mutex that
    // one thread can take again.
    std::lock_guard lock(lock_);
    return switch_thread_alive_;
}

bool AgentRuntimeManager::is_conversation_running(const std::string& conversation_id) const {
    auto child = conversation_manager(conversation_id);
    return child && child->app().turn().agent_request_running.load();
}

void AgentRuntimeManager::set_conversation_manager(const std::string& conversation_id,
                                                   std::shared_ptr<AgentRuntimeManager> manager) {
    // Holds one manager per conversation: a second call with the same id replaces the first
    // manager instead of adding an entry that the lookup would not reach.
    std::lock_guard lock(children_mutex_);
    for (auto& [id, m] : conversation_managers_) {
        if (id == conversation_id) {
            m = std::move(manager);
            return;
        }
    }
    conversation_managers_.emplace_back(conversation_id, std::move(manager));
}

std::shared_ptr<AgentRuntimeManager>
AgentRuntimeManager::conversation_manager(const std::string& conversation_id) const {
    std::lock_guard lock(children_mutex_);
    for (const auto& [id, m] : conversation_managers_)
        if (id == conversation_id) return m;
    return nullptr;
}

template <class F>
void AgentRuntimeManager::start_worker(F fn, bool inherit_context) {
    {
        // Counted before the thread exists, so wait_idle cannot see zero between the request for a
        // worker and its first step.
        std::lock_guard lock(workers_mutex_);
        ++workers_;
    }
    auto self = shared_from_this();
    // The captured `self` keeps the manager alive until the thread is done; that is what lets the
    // worker functions capture a plain `this`.
    auto body = [self, fn = std::move(fn)]() mutable {
        // An exception that left a thread's function would end the program, so it stops here: a
        // standard one is printed, any other is dropped silently. Work that needs to tell the user
        // about a failure has to catch it itself, as the workers of bootstrap and change_model do.
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[agent-runtime] worker failed: %s\n", e.what());
        } catch (...) {}
        std::lock_guard lock(self->workers_mutex_);
        --self->workers_;
        self->workers_cv_.notify_all();
    };
    if (inherit_context) {
        std::thread(context_target(std::move(body))).detach();
    } else {
        std::thread(std::move(body)).detach();
    }
}

// Waits for the workers first and the pacer second, because a worker can request redraws until it
// ends. It must not be called from a worker, which would wait for its own end.
void AgentRuntimeManager::wait_idle() {
    {
        std::unique_lock lock(workers_mutex_);
        workers_cv_.wait(lock, [&] { return workers_ == 0; });
    }
    pacer_->drain();
}

// ---- window hand-over ----

void AgentRuntimeManager::safe_after(std::function<void()> fn) {
    // A window that is gone drops the work; it never runs on this thread.
    window_.post(std::move(fn));
}

// Shows the text in the window and falls back to standard output in two cases: the window does not
// take the posted work, or it takes it but cannot show the toast. Blank text is dropped.
void AgentRuntimeManager::toast(const std::string& message) {
    const std::string text = trimmed(message);
    if (text.empty()) return;
    AgentWindow* w = &window_;
    const bool posted = window_.post([w, text] {
        if (!w->toast(text)) std::printf("[agent-runtime] %s\n", text.c_str());
    });
    if (!posted) std::printf("[agent-runtime] %s\n", text.c_str());
}

void AgentRuntimeManager::set_switch_controls(bool switching) {
    // The flag changes at once on the calling thread and only the redraw is posted. send_message
    // reads the flag, so a turn is refused even before the window has greyed or released its
    // controls.
    window_.agent_switching = switching;
    AgentWindow* w = &window_;
    safe_after([w, switching] { w->set_switch_controls(switching); });
}

void AgentRuntimeManager::refresh_agent_controls(const std::string& agent_id) {
    // The agent name is fixed now, but the model is read when the window runs the work, so several
    // queued refreshes end with the model that is current by then.
    const std::string display = agent_display_name(agent_id);
    AgentWindow* w = &window_;
    ConversationApp* app = &app_;
    safe_after([w, app, display] { w->refresh_agent_controls(display, model_in_state(*app)); });
}

// ---- bootstrap ----

void AgentRuntimeManager::bootstrap() {
    if (shutting_down()) return; // a signed-out manager stays down; sign-in makes a new one
    std::string target = current_agent();
    // A saved agent that is no longer installed is replaced by codex in memory, in the application
    // state and on disk, so that the next start does not try it again.
    if (!provider(target)->is_installed()) {
        target = "codex";
        set_current_agent(target);
        {
            AppStateLock lock;
            app_.app_state().set("active_agent", "Codex");
        }
        persist_app_state(app_);
    }
    refresh_agent_controls(target);
    if (target == "codex") {
        // With codex as the target nothing is started here; send_message starts it when its health
        // check fails. Only a provider that implements RouteTakeover has a takeover to end, which
        // the cast finds out.
        if (auto* takeover = dynamic_cast<RouteTakeover*>(provider("codex").get())) takeover->stop_takeover();
        set_switch_controls(false);
        return;
    }
    // The controls are locked before the worker starts and released at its end. Until then
    // send_message refuses turns through the same flag.
    set_switch_controls(true);
    auto adapter = provider(target);
    start_worker([this, adapter] {
        std::pair<bool, std::string> outcome;
        try {
            outcome = adapter->start();
        } catch (const std::exception& e) {
            outcome = {false, e.what()}; // a start that throws is a failed start
        }
        // A shutdown may have gone over the providers while this start was still under way. The
        // provider that has come up since then is therefore shut down here, and the window is left
        // alone.
        if (shutting_down()) {
            try {
                shutdown_provider(*adapter);
            } catch (...) {}
            return;
        }
        // The text decides, not the success flag: a start that returns an empty text shows no
        // toast.
        if (!outcome.second.empty()) toast("Agent 启动失败：\n" + outcome.second);
        set_switch_controls(false);
    });
}

// ---- switching ----

bool AgentRuntimeManager::request_switch(const Value& target) {
    const std::string target_id = normalize_agent(target);
    auto adapter = provider(target_id);
    // Held for the whole decision, so the checks, the new target and the choice whether to start a
    // thread are one step as seen from switch_loop and shutdown.
    std::lock_guard lock(lock_);
    if (shutting_down()) return false;
    // A running turn uses the current provider, and a switch would shut that down. The refresh
    // puts the selector back on the agent that is still active.
    if (app_.turn().agent_request_running.load()) {
        toast("当前任务仍在生成，请等待回答完成后再切换 Agent。");
        refresh_agent_controls(current_agent());
        return false;
    }
    // Choosing the current agent does nothing unless a switch is under way; then it is a request
    // to go back. While codex is switching to hermes the current agent is still codex, so choosing
    // codex must pass this line to replace the target.
    if (target_id == current_agent() && !switching()) return false;
    if (target_id != "codex" && !adapter->is_installed()) {
        open_download(target_id);
        return false;
    }
    // Only the newest target is kept. The raised generation tells a switch already in progress
    // that it has been superseded, and an existing thread picks the target up, so at most one
    // switch thread runs.
    pending_target_ = target_id;
    ++switch_generation_;
    if (switch_thread_alive_) return true;
    set_switch_controls(true);
    switch_thread_alive_ = true;
    // The switch thread acts on the main conversation's state: no context is inherited.
    start_worker([this] { switch_loop(); }, false);
    return true;
}

void AgentRuntimeManager::switch_loop() {
    while (true) {
        std::string target;
        std::uint64_t generation = 0;
        {
            // Taking the target and clearing the alive mark happen under the lock that
            // request_switch holds. A request thus either finds the thread alive, which will see
            // its target, or finds it ended and starts a new one.
            std::lock_guard lock(lock_);
            if (!pending_target_ || shutting_down()) {
                pending_target_.reset();
                switch_thread_alive_ = false;
                break;
            }
            target = *pending_target_;
            generation = switch_generation_;
            pending_target_.reset();
        }
        try {
            perform_switch(target, generation);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[agent-runtime] switch failed: %s\n", e.what());
            std::lock_guard lock(lock_);
            switch_thread_alive_ = false;
            break;
        }
        std::lock_guard lock(lock_);
        // A request that arrived during the switch keeps the loop going; otherwise the alive mark
        // is cleared under the same lock as the test.
        if (!pending_target_) {
            switch_thread_alive_ = false;
            break;
        }
    }
    set_switch_controls(false);
}

// Returns true only when the target is the active agent at the end. Called on the switch thread
// without `lock_`, because stopping and starting providers can take long.
bool AgentRuntimeManager::perform_switch(const std::string& target_id, std::uint64_t generation) {
    const std::string old_id = current_agent();
    auto old_adapter = provider(old_id);
    auto new_adapter = provider(target_id);
    // A healthy target that is already current needs no restart. After a superseded switch the
    // current id may name a provider that was shut down, so the id alone is not enough and its
    // health is asked.
    if (target_id == old_id && new_adapter->health_check()) return true;
    // The old provider goes down before the new one starts, so the two do not run side by side.
    // From here on each way out has to leave a provider running, a newer target waiting or an
    // error shown, unless the manager is closing.
    shutdown_provider(*old_adapter);
    if (shutting_down()) return false;
    if (target_id != "codex") {
        if (auto* takeover = dynamic_cast<RouteTakeover*>(provider("codex").get())) takeover->stop_takeover();
    }
    // The model is assigned before the start so that the provider comes up with the one selected
    // in the application.
    new_adapter->assign_model(model_in_state(app_));
    auto [ok, error] = new_adapter->start();
    bool superseded = false;
    bool closing = false;
    {
        std::lock_guard lock(lock_);
        // Starting takes time, so the request is checked again afterwards. If generation 1 started
        // hermes and the user then chose codex, the counter is 2: hermes is shut down, the current
        // agent stays as it was, and the loop goes on with codex.
        superseded = generation != switch_generation_;
        closing = shutting_down();
    }
    if (ok && (superseded || closing)) {
        shutdown_provider(*new_adapter);
        return false;
    }
    if (ok) {
        set_current_agent(target_id);
        {
            AppStateLock lock;
            app_.app_state().set("active_agent", agent_display_name(target_id));
        }
        persist_app_state(app_);
        refresh_agent_controls(target_id);
        return true;
    }
    // Clears away what the failed start may have left before the old provider is started again.
    // The old agent's id had not been replaced, so even a failed restoration leaves a valid
    // current agent, which the next turn tries to start.
    new_adapter->stop();
    auto [restored, restore_error] = old_adapter->start();
    if (restored) {
        set_current_agent(old_id);
        {
            AppStateLock lock;
            app_.app_state().set("active_agent", agent_display_name(old_id));
        }
        persist_app_state(app_);
        refresh_agent_controls(old_id);
    }
    // Both failures are reported in one message, the target's first, each with a general text when
    // the provider gave none.
    std::string detail = error.empty() ? "目标 Agent 启动失败。" : error;
    if (!restored)
        detail += "\n原 Agent 恢复失败：" + (restore_error.empty() ? std::string("未知错误") : restore_error);
    toast("Agent 切换失败：\n" + detail);
    return false;
}

void AgentRuntimeManager::open_download(const std::string& agent_id) {
    // Only these two agents have an install dialog; another id is ignored. The callback refreshes
    // the selector after the dialog has done its work, so a newly installed agent can show up.
    if (agent_id != "opencode" && agent_id != "hermes") return;
    AgentWindow* w = &window_;
    safe_after([w, agent_id] { w->open_install_dialog(agent_id, [w] { w->refresh_agent_selector(); }); });
}

// ---- model change ----

bool AgentRuntimeManager::change_model(const Value& value) {
    const std::string raw = trimmed(pavo_base::text_form(value));
    // The music label is an entry of the model list but not a model. It selects the music clip
    // model through the services and leaves `active_model` as it is. The result tells whether the
    // music choice changed; without a service to ask, the previous choice counts as different.
    if (raw == MUSIC_MODE_LABEL) {
        std::string previous;
        if (services_.selected_music_model) previous = services_.selected_music_model();
        if (services_.set_music_model) services_.set_music_model(std::string(TENCENT_GL_MUSIC_CLIP));
        {
            AppStateLock lock;
            app_.app_state().set("active_mode", "agent");
        }
        persist_app_state(app_);
        refresh_agent_controls(current_agent());
        return previous != TENCENT_GL_MUSIC_CLIP;
    }
    const bool known = pavo_model_catalog::is_supported_model(raw) ||
                       pavo_model_catalog::lookup(pavo_model_catalog::MODEL_ALIASES, raw).has_value();
    // Unknown text is refused and the refresh puts the old model back on display. Empty text is
    // let through, and normalize_model decides what it stands for.
    if (!raw.empty() && !known) {
        toast("当前 Agent 不支持模型：" + raw);
        refresh_agent_controls(current_agent());
        return false;
    }
    const std::string selected = pavo_model_catalog::normalize_model(value);
    const std::string previous = model_in_state(app_);
    if (selected == previous) return false;
    auto adapter = current_provider();
    {
        // The new model is entered before the provider has accepted it, so the window and the next
        // turn see it at once. It reaches the disk only after the provider has agreed, and a
        // failure puts `previous` back.
        AppStateLock lock;
        Dict state = app_.app_state();
        state.set("active_mode", "agent");
        state.set("active_model", selected);
    }
    std::uint64_t request = 0;
    {
        std::lock_guard lock(model_mutex_);
        // Numbers the change so that its worker can tell later whether it is still the newest.
        request = ++model_request_;
    }
    // The adapter may rewrite files or restart its server: never on the UI thread.
    start_worker([this, adapter, selected, previous, request] {
        // Held throughout set_model, so providers get one model change at a time. Workers may
        // obtain the mutex in any order: if request 2 was numbered before worker 1 got here,
        // worker 1 sees 1 against 2 and leaves the work to the other.
        std::lock_guard serial(model_mutex_);
        if (request != model_request_) return; // a newer change applies its own model
        std::pair<bool, std::string> outcome;
        try {
            outcome = adapter->set_model(selected);
        } catch (const std::exception& e) {
            outcome = {false, e.what()};
        }
        if (!outcome.first) {
            {
                AppStateLock lock;
                Dict state = app_.app_state();
                state.set("active_model", previous);
                state.set("active_mode", "agent");
            }
            // The provider may have kept part of the refused model, so the old one is assigned to
            // it as well; otherwise it and the application state could differ.
            adapter->assign_model(previous);
            toast("模型不兼容或配置失败：\n" + outcome.second);
            refresh_agent_controls(current_agent());
            return;
        }
        persist_app_state(app_);
        refresh_agent_controls(current_agent());
    });
    // True means that the change was accepted for processing. Whether the provider took it is
    // known only in the worker, which reports a failure by toast.
    return true;
}

// ---- turns ----

AgentResult AgentRuntimeManager::send_message(const std::string& conversation_id, const std::string& prompt,
                                              const Value& event_message) {
    const auto scope = scope_for(app_);
    // Both marks are needed: the first covers the switch thread, the second also the start that
    // bootstrap runs, which locks the controls without a switch thread.
    if (switching() || window_.agent_switching.load()) return {false, "Agent 正在切换，请稍候。", ""};
    auto adapter = current_provider();
    const std::string agent_id(adapter->agent_id());
    const std::string display(adapter->display_name());
    // Comes before the reasoning is resolved, because resolve reads the model back from the
    // adapter.
    adapter->assign_model(model_in_state(app_));
    Value requested_raw;
    {
        AppStateLock lock;
        Dict state = app_.app_state();
        requested_raw = state.get("requested_reasoning_level");
        if (!truthy(requested_raw)) requested_raw = state.get("thinking_depth");
    }
    const std::string requested = ReasoningPolicy::normalize_requested(requested_raw);
    auto config = std::make_shared<const EffectiveReasoningConfig>(
        ReasoningPolicy::resolve(adapter->model(), DEFAULT_CHANNEL, agent_id, Value(requested)));
    adapter->apply_reasoning(config);
    Dict message;
    const bool has_message = event_message.is_dict();
    // The turn also runs without a message Dict; then the notes on agent, reasoning and session
    // are left out and only the result is returned.
    if (has_message) {
        message = event_message.as_dict();
        AppStateLock lock;
        message.set("agent_name", display);
        message.set("reasoning_diagnostic", config->diagnostic());
        message.set("requested_reasoning_level", config->requested_level);
        message.set("effective_reasoning_level", config->effective_level ? Value(*config->effective_level) : Value());
        Value& debug = message["debug_events"];
        // A missing or malformed entry becomes an empty list, so the push below has a list to work
        // on and earlier debug events are kept when there is one.
        if (!debug.is_list()) debug = List();
        Dict entry{{"type", "reasoning.resolved"}};
        for (const auto& [k, v] : config->diagnostic()) entry.set(k, v);
        debug.as_list().push_back(entry);
    }
    std::pair<bool, std::string> started{true, ""};
    // Codex is started only when its health check fails. The other providers get start() before
    // every turn, so their start has to cope with being called while they already run.
    if (agent_id == "codex") {
        if (!adapter->health_check()) started = adapter->start();
    } else {
        started = adapter->start();
    }
    if (!started.first) return {false, started.second.empty() ? display + " 启动失败。" : started.second, ""};

    auto self = shared_from_this();
    // Holds the manager by shared_ptr, as the provider may keep the callback. The original event
    // message is passed on for every event, and emit works out which segment of the run it belongs
    // to at that moment.
    AgentEventCallback callback = [self, event_message](std::string_view type, const Value& payload) {
        self->emit(event_message, type, payload);
    };

    std::string provider_prompt = prompt;
    Value skills;
    if (has_message) {
        AppStateLock lock;
        skills = message.get("transient_skills");
    }
    // Skills are written into the prompt only for agents other than codex, which gets the prompt
    // as it came. The names that were really mounted are noted on the message.
    if (agent_id != "codex" && truthy(skills) && services_.enhance_prompt) {
        auto [text, names] = services_.enhance_prompt(prompt, skills);
        provider_prompt = std::move(text);
        if (has_message && !names.empty()) {
            List list;
            for (auto& n : names) list.push_back(n);
            AppStateLock lock;
            message.set("mounted_skill_names", list);
        }
    }
    Dict session;
    // A turn can do without the session Dict. An empty one only means that nothing is recorded
    // after the turn.
    try {
        session = active_session(app_);
    } catch (...) {
        session = Dict();
    }
    std::string native_session_id;
    try {
        native_session_id = trimmed(adapter->create_or_restore_session(conversation_id));
    } catch (const std::exception& e) {
        return {false, display + " 会话创建或恢复失败：" + e.what(), ""};
    }
    Dict record = session_record(app_, Value(conversation_id), agent_id);
    Dict cursors;
    std::string cursor;
    std::string before_message_id;
    {
        AppStateLock lock;
        // Maps a native session id to the message id of the last turn that succeeded in it. The
        // table is created when missing or malformed. An empty cursor means that no turn has been
        // recorded for this native session.
        Value& slot = record["shared_sync_cursors"];
        if (!slot.is_dict()) slot = Dict();
        cursors = slot.as_dict();
        if (!native_session_id.empty()) cursor = pavo_base::text_form(cursors.get(native_session_id));
        if (has_message) before_message_id = pavo_base::text_form(message.get("message_id"));
    }
    const HandoffPrompt handoff = build_agent_handoff_prompt(app_, provider_prompt, cursor, before_message_id);
    if (has_message) {
        AppStateLock lock;
        // Entered before the turn starts, as the provider receives the same message and the id is
        // read back from it afterwards.
        message.set("native_session_id", native_session_id);
        message.set("handoff_message_count", static_cast<std::int64_t>(handoff.count));
    }
    AgentResult result = adapter->send_message(conversation_id, handoff.text, event_message, callback);
    // Only a successful turn moves the cursor. With the cursor at "m4" and a turn for message
    // "m6", success sets it to "m6"; after a failure it stays at "m4", so the next hand-off is
    // built from the same point again.
    if (result.ok && !session.empty()) {
        {
            AppStateLock lock;
            session.set("context_last_successful_agent_id", agent_id);
            // The id is taken from the message again rather than from the local variable, so a
            // session that was changed on the message during the turn gets the cursor.
            const std::string actual =
                trimmed(has_message ? pavo_base::text_form(message.get("native_session_id")) : native_session_id);
            const std::string current = has_message ? trimmed(pavo_base::text_form(message.get("message_id"))) : "";
            if (!actual.empty() && !current.empty()) cursors.set(actual, current);
        }
        persist_app_state(app_);
    }
    return result;
}

// Finds the message that events of a run should go to now. Steering closes the segment a turn
// began with and opens a new one under the same root, while the provider still reports against the
// first. Whenever a step finds nothing usable, the message passed in is returned, so an event is
// not lost.
Value AgentRuntimeManager::run_event_target(const Value& message_value) {
    const Dict* message = message_value.if_dict();
    if (!message) return message_value;
    const std::string root = root_of(*message);
    if (root.empty()) return message_value;
    const std::string conversation_id = pavo_base::text_form(message->get("conversation_id"));
    // emit already holds this lock when it calls here, so AppStateLock has to allow one thread to
    // take it twice.
    AppStateLock lock;
    const Value sessions = app_.app_state().get("sessions");
    const List* list = sessions.if_list();
    if (!list) return message_value;
    const Dict* session = nullptr;
    for (const Value& s : *list) {
        const Dict* d = s.if_dict();
        if (d && pavo_base::text_form(d->get("id")) == conversation_id) {
            session = d;
            break;
        }
        if (!d && pavo_base::text_form(s.get("id")) == conversation_id) return message_value;
    }
    if (!session) return message_value;
    const Value messages_value = session->get("messages");
    const List* messages = messages_value.if_list();
    if (!messages) return message_value;
    const auto& items = messages->items();
    // The first pass accepts only a running segment, the second any assistant message of the same
    // root, both from the newest back. If segment A was closed and B with A's root is running, an
    // event for A goes to B; once B has ended too, B is still chosen as the newest.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            const Dict* m = it->if_dict();
            if (!m || pavo_base::text_form(m->get("role")) != "assistant") continue;
            if (root_of(*m) != root) continue;
            if (pass == 0 && !truthy(m->get("_running"))) continue;
            return *it;
        }
    }
    return message_value;
}

// Returns the part of `delta` that is new and adds it to the record of accepted text; an empty
// result means that the whole chunk was a resend. The caller has to hold the state lock and must
// append the result to `content` only afterwards: otherwise the first chunk could be compared with
// itself and dropped.
std::string AgentRuntimeManager::deduplicate_message_delta(Dict& message, std::string_view delta) {
    const std::string incoming(delta);
    if (incoming.empty()) return {};
    Value* stream = message.find("_agent_message_stream_text");
    std::string fallback;
    std::string_view emitted;
    if (stream && stream->is_string() && !stream->as_string().empty()) {
        emitted = stream->as_string();
    } else {
        // Without a record of its own, the message's present content counts as what was accepted.
        // `fallback` has to live as long as `emitted`, which only looks into it.
        fallback = pavo_base::text_form(message.get("content"));
        emitted = fallback;
    }
    if (emitted.empty()) {
        message.set("_agent_message_stream_text", incoming);
        return incoming;
    }
    // Only true resends are dropped: the whole answer so far sent again in front
    // of new text (a cumulative value), or text overlapping the end of what was
    // accepted (a replayed last sentence). A chunk that merely repeats an earlier passage (a code
    // line written twice) is new text and passes whole.
    std::string kept;
    // The minimum length keeps short text from being taken for a cumulative value: after "ha" the
    // chunk "haha" is left whole if the minimum is above two. With a long enough text T, the chunk
    // T + "!" leaves "!", and T alone leaves nothing.
    if (at_least_code_points(emitted, MIN_DELTA_OVERLAP) && incoming.size() >= emitted.size() &&
        std::string_view(incoming).starts_with(emitted)) {
        kept = incoming.substr(emitted.size());
    } else {
        // Code-point boundaries of the incoming text, so prefixes never split a character.
        std::vector<std::size_t> ends;
        for (std::size_t pos = 0; pos < incoming.size();) {
            pavo_base::decode_utf8(incoming, pos);
            // Holds the byte offset after each code point: for "é!" the offsets are 2 and 3, so a
            // prefix of one code point is two bytes long.
            ends.push_back(pos);
        }
        std::size_t overlap_bytes = 0;
        // Tries the longest prefix first, so the whole overlap is removed. If the minimum were 4,
        // "the end." followed by "end. Next" would leave " Next". A chunk with fewer code points
        // than the minimum skips the loop and is kept whole. The counter is unsigned and indexes
        // `size - 1`, so the minimum must be at least 1.
        for (std::size_t size = ends.size(); size >= MIN_DELTA_OVERLAP; --size) {
            const std::string_view prefix(incoming.data(), ends[size - 1]);
            if (emitted.ends_with(prefix)) {
                overlap_bytes = prefix.size();
                break;
            }
        }
        kept = incoming.substr(overlap_bytes);
    }
    if (!kept.empty()) {
        // `kept` is a string of its own by now, which matters because the append changes the
        // buffer that `emitted` looks into. The first record also takes in the content that was
        // there before, so later chunks are compared with the full answer.
        if (stream && stream->is_string() && !stream->as_string().empty()) {
            append_text(message, "_agent_message_stream_text", kept);
        } else {
            message.set("_agent_message_stream_text", fallback + kept);
        }
    }
    return kept;
}

void AgentRuntimeManager::emit(const Value& message_value, std::string_view event_type_in, const Value& payload_in) {
    if (!message_value.is_dict()) return;
    Dict target;
    {
        // One hold of the lock covers both finding the segment and writing to it. Otherwise
        // steering could close the segment in between and the text would end up in the wrong
        // message.
        AppStateLock lock;
        Value resolved = run_event_target(message_value);
        target = resolved.as_dict();
        const std::string event_type(event_type_in);
        Value payload = payload_in;
        // The code below reads fields, so a payload that is no Dict is wrapped with its text as
        // `detail`.
        if (!payload.is_dict()) payload = Dict{{"detail", pavo_base::text_form(payload_in)}};
        std::string delta = pavo_base::text_form(payload.get("delta"));
        if (event_type == agent_events::MESSAGE_DELTA && !delta.empty()) {
            delta = deduplicate_message_delta(target, delta);
            // A pure resend changes nothing, so neither the event list nor the window hears of it.
            if (delta.empty()) return;
            // The shortened delta goes into a new Dict, and the event stream therefore gets the
            // same text as `content` without the provider's payload being written to.
            Dict copy;
            for (const auto& [k, v] : payload.as_dict()) copy.set(k, v);
            copy.set("delta", delta);
            payload = copy;
        }
        codex_event_stream::adapt_optional_event(target, event_type, payload);
        if (event_type == agent_events::MESSAGE_DELTA && !delta.empty()) {
            append_text(target, "content", delta);
            if (truthy(payload.get("final_answer_started"))) target.set("hide_live_thinking", true);
        } else if (event_type == agent_events::THINKING && !delta.empty()) {
            // Thinking text is kept twice, by itself and within the execution log, and `run_log`
            // is set to the same value as that log.
            append_text(target, "thinking", delta);
            append_text(target, "execution_log", delta);
            target.set("run_log", target.get("execution_log"));
        }
    }
    event_refresh(target);
}

void AgentRuntimeManager::event_refresh(const Dict& message) {
    std::string run_id;
    {
        AppStateLock lock;
        run_id = pavo_base::text_form(message.get("run_id"));
    }
    // Called with the state lock released again, so the pacer's mutex is not taken inside it here.
    // The pacer merges by run id, so a message without one cannot be queued and is not redrawn
    // this way.
    if (!run_id.empty()) pacer_->request(run_id, message);
}

bool AgentRuntimeManager::abort_current() {
    const auto scope = scope_for(app_);
    // Asked on the main application, the abort belongs to the manager of the conversation now
    // open, if there is one. A manager that serves a conversation goes on with its own turn.
    if (!app_.conversation_root()) {
        std::string active;
        {
            AppStateLock lock;
            active = pavo_base::text_form(app_.app_state().get("active_session_id"));
        }
        if (auto child = conversation_manager(active)) return child->abort_current();
    }
    app_.turn().pause_requested = true;
    bool cancelled_media = false;
    try {
        std::string run_id;
        bool found = false;
        {
            AppStateLock lock;
            Dict session = app_.session();
            const Value messages = session.get("messages");
            if (const List* list = messages.if_list()) {
                // Searched from the newest back, because the running message is normally near the
                // end and older segments of the run are already closed.
                for (auto it = list->items().rbegin(); it != list->items().rend(); ++it) {
                    const Dict* m = it->if_dict();
                    if (m && truthy(m->get("_running"))) {
                        run_id = pavo_base::text_form(m->get("run_id"));
                        found = true;
                        break;
                    }
                }
            }
        }
        // Cancelling media tasks does not end the abort: the agent that started them still has to
        // be stopped. A failure up to here is dropped for the same reason.
        if (found && !run_id.empty() && services_.cancel_media_tasks)
            cancelled_media = services_.cancel_media_tasks(run_id);
    } catch (...) {}
    try {
        // When music, or the media step after it, reports that it stopped something, the abort is
        // complete and the agent provider is not asked.
        if (services_.abort_music && services_.abort_music()) return true;
    } catch (...) {}
    try {
        if (services_.abort_media && services_.abort_media()) return true;
    } catch (...) {}
    Dict members = app_.conversation_members();
    std::string conversation_id;
    std::string provider_id;
    {
        AppStateLock lock;
        // The conversation and provider noted for the running turn come first; the open session
        // and the current agent only stand in when nothing was noted.
        conversation_id = pavo_base::text_form(members.get("_pavo_running_conversation_id"));
        if (conversation_id.empty()) conversation_id = pavo_base::text_form(app_.app_state().get("active_session_id"));
        provider_id = pavo_base::text_form(members.get("_pavo_running_provider_id"));
    }
    if (provider_id.empty()) provider_id = current_agent();
    auto adapter = provider(provider_id);
    if (!adapter) adapter = provider(current_agent());
    if (!adapter) return cancelled_media;
    // The adapter's abort may wait for its agent or process tree: a worker runs it.
    start_worker([adapter, conversation_id] { adapter->abort(conversation_id); });
    // True means that the abort was handed over, not that the agent has already stopped.
    return true;
}

// Adds a user message to a turn that is still running. The running answer is closed as a finished
// segment, the new message follows it, and an empty answer segment under the same root takes the
// rest of the run. Only afterwards does a worker pass the prompt to the provider, so the events it
// causes find the new segment.
void AgentRuntimeManager::steer_running_turn(const std::string& conversation_id, const std::string& prompt) {
    std::string running_conversation;
    std::string running_agent;
    {
        AppStateLock lock;
        Dict members = app_.conversation_members();
        running_conversation = pavo_base::text_form(members.get("_pavo_running_conversation_id"));
        running_agent = pavo_base::text_form(members.get("_pavo_running_provider_id"));
    }
    // The prompt must reach the turn of the conversation the user is looking at; without this test
    // it could steer another one.
    if (running_conversation.empty() || running_conversation != conversation_id) {
        toast("当前打开的会话没有正在运行的任务。");
        return;
    }
    auto adapter = provider(running_agent);
    if (!adapter) {
        toast("当前 Agent 无法接收补充消息。");
        return;
    }
    Dict steering = new_message("user", prompt, conversation_id);
    Dict live;
    Dict continuation;
    {
        AppStateLock lock;
        Dict session = app_.session();
        Value& messages_slot = session["messages"];
        if (!messages_slot.is_list()) messages_slot = List();
        List messages = messages_slot.as_list();
        bool has_live = false;
        for (auto it = messages.items().rbegin(); it != messages.items().rend(); ++it) {
            if (const Dict* m = it->if_dict(); m && truthy(m->get("_running"))) {
                live = *m;
                has_live = true;
                break;
            }
        }
        steering.set("steered", true);
        // Cleared in the window work below once the provider has answered.
        steering.set("steer_pending", true);
        messages.push_back(steering);
        // The shared root ties the segments together and is what run_event_target searches by. If
        // no running message was found, the new segment begins a root of its own.
        std::string root = has_live ? root_of(live) : std::string();
        if (root.empty()) root = codex_event_stream::new_uuid4();
        // Takes over the value of the running message when it is set, so the new segment names the
        // same agent and model as the one it continues.
        auto pick = [&](std::string_view key, Value fallback) {
            const Value v = has_live ? live.get(key) : Value();
            return truthy(v) ? v : fallback;
        };
        continuation = new_message("assistant", "", conversation_id);
        continuation.set("_running", true);
        continuation.set("_transient_run_segment", true);
        continuation.set("run_id", codex_event_stream::new_uuid4());
        continuation.set("root_run_id", root);
        continuation.set("agent_id", pick("agent_id", running_agent));
        continuation.set("agent_name", pick("agent_name", std::string(adapter->display_name())));
        continuation.set("model_id", pick("model_id", app_.app_state().get("active_model")));
        continuation.set("agent_event_open", true);
        continuation.set("agent_events", List());
        continuation.set("codex_events", List());
        for (const char* key : {"execution_log", "run_log", "raw_output", "task_analysis", "thinking"})
            continuation.set(key, "");
        for (const char* key : {"access_mode", "change_approved", "response_language"})
            continuation.set(key, has_live ? live.get(key) : Value());
        if (has_live) {
            // Happens in the same hold of the lock that adds the continuation, so other holders
            // see one running segment of the run, not two and not a gap.
            live.set("_running", false);
            live.set("agent_event_open", false);
            for (const char* key : {"agent_events", "codex_events"}) {
                Value rows = live.get(key);
                List* list = rows.if_list();
                if (!list) continue;
                for (Value& row : *list) {
                    Dict* d = row.if_dict();
                    if (!d) continue;
                    const std::string status = pavo_base::text_form(d->get("status"));
                    // Rows that already ended keep their status and time, in either spelling of
                    // cancelled. The open ones are closed, because further events go to the new
                    // segment and would not finish them here.
                    if (status == "canceled" || status == "completed" || status == "failed" || status == "cancelled")
                        continue;
                    d->set("status", "completed");
                    d->set("updatedAt", codex_event_stream::epoch_seconds());
                }
            }
            live.set("event_collapsed", false);
            live.set("_transient_run_segment", false);
            live.set("_preserve_run_segment", true);
            live.set("_completed_run_segment", true);
            live.set("_continuation_message_id", continuation.get("message_id"));
        }
        messages.push_back(continuation);
        session.set("updated_at", codex_event_stream::epoch_seconds());
    }
    try {
        // The three widget calls follow the order of the message list: the closed answer, the
        // user's message, the new answer. If saving or one of them throws, the whole list is drawn
        // again instead.
        app_.save_state();
        if (!live.empty()) app_.refresh_ai_message(live);
        app_.append_message_widget(steering);
        app_.append_message_widget(continuation);
    } catch (...) {
        app_.render_messages();
    }
    // steer() may wait for the agent, so it runs on a worker; its result is posted to the window,
    // where the message gets its final state.
    start_worker([this, adapter, conversation_id, prompt, steering] {
        AgentResult result;
        result = adapter->steer(conversation_id, prompt);
        ConversationApp* app = &app_;
        auto self = shared_from_this();
        safe_after([self, app, steering, result] {
            std::string error;
            {
                AppStateLock lock;
                Dict m = steering;
                m.set("steer_pending", false);
                m.set("steer_failed", !result.ok);
                if (!result.ok) {
                    error = result.content.empty() ? "补充消息发送失败。" : result.content;
                    m.set("steer_error", error);
                }
            }
            // The text was copied out under the lock and is shown after it is released. A failed
            // steering leaves both messages in the list, with the error noted on the user's one.
            if (!error.empty()) self->toast(error);
            persist_app_state(*app);
        });
    });
}

std::tuple<bool, std::string, std::string> AgentRuntimeManager::run_current_agent(const std::string& prompt,
                                                                                  const Value& event_message) {
    std::string conversation_id;
    {
        AppStateLock lock;
        conversation_id = pavo_base::text_form(app_.app_state().get("active_session_id"));
    }
    // Without an event message the turn works on an empty throwaway Dict, and the caller gets only
    // the result.
    const Value message = truthy(event_message) ? event_message : Value(Dict());
    AgentResult r = send_message(conversation_id, prompt, message);
    return {r.ok, r.content, r.run_log};
}

void AgentRuntimeManager::shutdown() {
    const auto scope = scope_for(app_);
    std::vector<std::shared_ptr<AgentRuntimeManager>> children;
    {
        // The list is copied so that `children_mutex_` is free while the children shut down, which
        // can take long. They come before this manager's own check, so a repeated call reaches
        // them again and ends at that check in each.
        std::lock_guard lock(children_mutex_);
        for (auto& [id, m] : conversation_managers_) children.push_back(m);
    }
    for (auto& child : children)
        if (child) child->shutdown();
    {
        std::lock_guard lock(lock_);
        if (shutting_down()) return;
        // Set under `lock_` together with dropping the target: request_switch tests the flag under
        // the same lock, so no new switch can begin after this. A start already under way sees the
        // flag when it returns and shuts its provider down itself.
        shutting_down_ = true;
        pending_target_.reset();
    }
    for (const auto& [id, adapter] : providers_) {
        // Guarded one by one, so a provider that fails to stop does not keep the others running.
        try {
            shutdown_provider(*adapter);
        } catch (...) {}
    }
    try {
        if (services_.abort_music) services_.abort_music();
    } catch (...) {}
}

// The parts are read one after another under different locks, so during a switch the agent, the
// switching mark and the provider details may belong to slightly different moments.
Dict AgentRuntimeManager::runtime_info() {
    Dict info;
    info.set("active_agent", current_agent());
    {
        AppStateLock lock;
        const Value mode = app_.app_state().get("active_mode");
        info.set("active_mode", mode.is_null() ? Value("agent") : mode);
    }
    info.set("switching", switching());
    Dict providers;
    for (const auto& [id, adapter] : providers_) providers.set(id, adapter->get_runtime_info());
    info.set("providers", providers);
    return info;
}

} // namespace pavo_runtime
