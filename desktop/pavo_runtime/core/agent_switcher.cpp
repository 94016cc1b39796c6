/*
 * Starts the chosen agent, swaps it for another and changes the chat model, with adapter starts,
 * stops and model changes handed to workers. A switch request leaves its target and a new
 * generation number under lock_; a single loop takes the newest target, stops the old agent,
 * starts the new one and tries to bring the old one back if that start fails. A model change draws
 * a ticket number instead, and a worker whose ticket is no longer the newest leaves the adapter
 * alone. Workers report changes of the window's state as events on the event road.
 */
#include "pavo_runtime/core/agent_switcher.h"

#include <cstdio>

#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_state/choices.h"
#include "pavo_state/refs.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/core/window_question.h"

namespace pavo_runtime::core {

// ---- the state's agent ----

void AgentSwitcher::record_active_agent(const std::string& agent_id) {
    // A switch ends on a worker; the state it changes is the window's.
    host_.events().learn(AgentChosen{agent_id});
}

// ---- bootstrap ----

void AgentSwitcher::bootstrap() {
    if (host_.shutting_down()) return; // a signed-out manager stays down; sign-in makes a new one
    std::string target = host_.current_agent();
    // A stored agent that is not installed gives way to codex, and the new choice is saved at
    // once: with "hermes" stored but absent, target, manager and state all become "codex".
    if (!host_.provider(target)->is_installed()) {
        target = "codex";
        host_.set_current_agent(target);
        pavo_state::choose_agent(pavo_state::StateRef(host_.app().app_state()), target);
        persist_app_state(host_.app());
    }
    host_.refresh_agent_controls(target);
    // Codex is not started here; a turn starts it when its health check fails. What is left to do
    // is to end a route takeover and unlock the controls.
    if (target == "codex") {
        if (auto* takeover = dynamic_cast<RouteTakeover*>(host_.provider("codex").get())) takeover->stop_takeover();
        host_.set_switch_controls(false);
        return;
    }
    // Locked before the worker exists, so the unlock at the worker's end cannot come first.
    host_.set_start_controls(true, true);
    auto adapter = host_.provider(target);
    // The start reads the state's choices (the workspace) from this copy.
    host_.start_worker([this, adapter, context = turn_context_of(host_.app(), "")] {
        std::pair<bool, std::string> outcome;
        try {
            outcome = adapter->start(*context);
        } catch (const std::exception& e) {
            outcome = {false, e.what()}; // a start that throws is a failed start
        }
        // The manager may have shut down while the start ran. The agent that has just come up is
        // stopped here, and neither notice nor control update follows.
        if (host_.shutting_down()) {
            try {
                shutdown_provider(*adapter);
            } catch (const std::exception& caught) {
                pavo_base::drop_error(caught, "a provider's stop at shutdown is dropped without a trace");
            }
            return;
        }
        if (!outcome.second.empty()) host_.toast("Agent 启动失败：\n" + outcome.second);
        host_.set_start_controls(false, outcome.first);
    });
}

// ---- switching ----

bool AgentSwitcher::switching() const {
    // Stays true between two targets of the same loop, not just while an agent is being started.
    std::lock_guard lock(lock_);
    return switch_thread_alive_;
}

void AgentSwitcher::cancel_pending() {
    // Clears the waiting target only; a switch already under way finds out through its own
    // shutting_down checks.
    std::lock_guard lock(lock_);
    pending_target_.reset();
}

bool AgentSwitcher::request_switch(std::string_view target) {
    const std::string target_id = pavo_state::normalize_agent(target);
    auto adapter = host_.provider(target_id);
    std::lock_guard lock(lock_);
    if (host_.shutting_down()) return false;
    if (host_.app().turn().request_running()) {
        host_.toast("当前任务仍在生成，请等待回答完成后再切换 Agent。");
        host_.refresh_agent_controls(host_.current_agent());
        return false;
    }
    // The current agent is a valid target while a switch runs. Going from codex to hermes,
    // current_agent is still codex; choosing codex again moves the generation from 1 to 2, so a
    // hermes start that succeeds is undone and the loop then turns to codex.
    if (target_id == host_.current_agent() && !switch_thread_alive_) return false;
    if (target_id != "codex" && !adapter->is_installed()) {
        // The menu already shows the choice; it goes back to the agent that
        // keeps answering.
        host_.refresh_agent_controls(host_.current_agent());
        open_download(target_id);
        return false;
    }
    // One slot, not a queue: a second request overwrites a target that has not been taken yet.
    pending_target_ = target_id;
    ++switch_generation_;
    // The running loop takes the new target on its next round, so the request counts as accepted
    // without another thread.
    if (switch_thread_alive_) return true;
    host_.set_switch_controls(true);
    // Set under the same lock as the check above, before the worker starts, so two requests cannot
    // both start a loop.
    switch_thread_alive_ = true;
    host_.start_worker([this] { switch_loop(); });
    return true;
}

void AgentSwitcher::switch_loop() {
    while (true) {
        std::string target;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(lock_);
            if (!pending_target_ || host_.shutting_down()) {
                pending_target_.reset();
                switch_thread_alive_ = false;
                break;
            }
            target = *pending_target_;
            generation = switch_generation_;
            // Emptied when taken, so that a value found after the switch can only be a newer
            // request.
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
        // The check for a newer target and the clearing of the flag share one hold of the lock; a
        // request arriving between them would otherwise rely on a loop about to end.
        std::lock_guard lock(lock_);
        if (!pending_target_) {
            switch_thread_alive_ = false;
            break;
        }
    }
    // Each way out of the loop leads here, with the lock already released.
    host_.set_switch_controls(false);
}

bool AgentSwitcher::perform_switch(const std::string& target_id, std::uint64_t generation) {
    const std::string old_id = host_.current_agent();
    auto old_adapter = host_.provider(old_id);
    auto new_adapter = host_.provider(target_id);
    // Being the current agent is not enough: an earlier, superseded switch may have stopped it,
    // and then the failed health check sends it through a full stop and start.
    if (target_id == old_id && new_adapter->health_check()) return true;
    // The old agent stops before the new one starts, so from here on a failed start has to bring
    // it back.
    shutdown_provider(*old_adapter);
    if (host_.shutting_down()) return false;
    if (target_id != "codex") {
        if (auto* takeover = dynamic_cast<RouteTakeover*>(host_.provider("codex").get())) takeover->stop_takeover();
    }
    // The target starts on the state's choices as they stand now, read on the
    // window thread: a model chosen while the old agent stopped is the one it
    // runs.
    const std::optional<TurnContextPtr> now =
        ask_window<TurnContextPtr>(host_, host_.app(), [](ConversationApp& app) { return turn_context_of(app, ""); });
    if (!now) return false; // the window is going: nothing is started
    const TurnContext& context = **now;
    new_adapter->assign_model(context.model);
    auto [ok, error] = new_adapter->start(context);
    bool superseded = false;
    bool closing = false;
    {
        // Requests raise the generation under this lock. If hermes starts as generation 1 and
        // opencode is requested meanwhile, 1 != 2 marks hermes as superseded: it is stopped again,
        // current_agent stays as it was, and the loop goes on to opencode.
        std::lock_guard lock(lock_);
        superseded = generation != switch_generation_;
        closing = host_.shutting_down();
    }
    if (ok && (superseded || closing)) {
        shutdown_provider(*new_adapter);
        return false;
    }
    if (ok) {
        // The current agent changes only after a successful start, so readers keep seeing the old
        // one during the switch.
        host_.set_current_agent(target_id);
        record_active_agent(target_id);
        host_.refresh_agent_controls(target_id);
        return true;
    }
    new_adapter->stop();
    auto [restored, restore_error] = old_adapter->start(context);
    if (restored) {
        host_.set_current_agent(old_id);
        record_active_agent(old_id);
        host_.refresh_agent_controls(old_id);
    } else {
        // Neither agent runs now; the selectors still return to the current agent, which this
        // switch never changed.
        host_.refresh_agent_controls(host_.current_agent());
    }
    std::string detail = error.empty() ? "目标 Agent 启动失败。" : error;
    if (!restored)
        detail += "\n原 Agent 恢复失败：" + (restore_error.empty() ? std::string("未知错误") : restore_error);
    host_.toast("Agent 切换失败：\n" + detail);
    return false;
}

void AgentSwitcher::open_download(const std::string& agent_id) {
    // Only these two open an install dialog; another id returns without a notice.
    if (agent_id != "opencode" && agent_id != "hermes") return;
    AgentWindow* w = &host_.window();
    host_.safe_after([w, agent_id] { w->open_install_dialog(agent_id, [w] { w->refresh_agent_selector(); }); });
}

// ---- model change ----

bool AgentSwitcher::change_model(std::string_view value) {
    const std::string raw = std::string(pavo_base::strip(value));
    // Music generation is an entry of the model menu but involves no adapter: the chat model
    // stays, and the result tells whether the music model differs from the one selected before.
    if (raw == MUSIC_MODE_LABEL) {
        std::string previous;
        if (host_.services().selected_music_model) previous = host_.services().selected_music_model();
        if (host_.services().set_music_model) host_.services().set_music_model(std::string(TENCENT_GL_MUSIC_CLIP));
        pavo_state::StateRef(host_.app().app_state()).set(&pavo_state::AccountState::active_mode, "agent");
        persist_app_state(host_.app());
        host_.refresh_agent_controls(host_.current_agent());
        return previous != TENCENT_GL_MUSIC_CLIP;
    }
    const std::optional<std::string> chosen = pavo_state::chosen_model(raw);
    if (!chosen) {
        host_.toast("当前 Agent 不支持模型：" + raw);
        host_.refresh_agent_controls(host_.current_agent());
        return false;
    }
    const std::string& selected = *chosen;
    const std::string previous = active_model(host_.app());
    if (selected == previous) return false;
    // Taken now and carried by the worker, so an agent switch in the meantime does not redirect
    // this change to another adapter.
    auto adapter = host_.current_provider();
    {
        // The state takes the new model before the adapter has agreed to it; the worker carries
        // the previous one to undo this after a refusal.
        pavo_state::StateRef state(host_.app().app_state());
        state.set(&pavo_state::AccountState::active_mode, std::string("agent"));
        pavo_state::choose_model(state, selected);
    }
    std::uint64_t request = 0;
    {
        std::lock_guard lock(model_mutex_);
        request = ++model_request_;
    }
    // The adapter may rewrite files or restart its server: never on the UI thread.
    // A restart the change makes reads the state's choices from this copy.
    host_.start_worker([this, adapter, selected, previous, request, context = turn_context_of(host_.app(), "")] {
        std::lock_guard serial(model_mutex_);
        // With model B as ticket 1 and C as ticket 2 drawn before B's worker gets the mutex, B's
        // worker sees 1 != 2 and returns, and only C reaches the adapter.
        if (request != model_request_) return; // a newer change applies its own model
        std::pair<bool, std::string> outcome;
        try {
            outcome = adapter->set_model(selected, *context);
        } catch (const std::exception& e) {
            outcome = {false, e.what()};
        }
        if (!outcome.first) {
            // The state is the window's: the previous model comes back there.
            host_.events().learn(ModelRestored{previous});
            adapter->assign_model(previous);
            host_.toast("模型不兼容或配置失败：\n" + outcome.second);
            host_.refresh_agent_controls(host_.current_agent());
            return;
        }
        // The save snapshots the window's state: taken there.
        host_.events().learn(StateSaved{});
        host_.refresh_agent_controls(host_.current_agent());
    });
    return true;
}

} // namespace pavo_runtime::core
