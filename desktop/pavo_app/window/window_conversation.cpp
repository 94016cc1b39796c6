/*
 * Holds the open account's state document and moves it between disk, the UI and the agent runtime.
 * The document comes in through take_document at start or open_account_document at a change of
 * account, and both settle the model choice before anyone uses it. Saves go from save_state,
 * possibly after a wait for the window to be shown, through submit_save to the writer, whose
 * results come back as a posted update of the notice. The document and its file path are replaced
 * as a pair, so a waiting save has to be submitted before either changes.
 */
#include "pavo_app/window/window_conversation.h"

#include <cstdio>

#include "pavo_app/window/chrome.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_state/choices.h"
#include "tk/ui.h"

namespace pavo_app::window {

using pavo_state::AccountState;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::StateRef;

// needs_ is declared ahead of writer_ and agents_, whose initialisers read it; the member order in
// the class has to stay that way.
WindowConversation::WindowConversation(Needs needs)
    : needs_(std::move(needs)), agents_([this] { return needs_.make_manager(*this); }, needs_.log) {
    writer_.set_error_sink([log = needs_.log](const std::string& e) { log("[pavo-state] save failed: " + e); });
    // The status is posted to the UI thread, where save_error_ and the notice are handled. The
    // closure holds its own share of the alive flag, so it can still test it after this object is
    // destroyed, before touching any member.
    writer_.set_status_sink([this, alive = alive_](const std::string& error) {
        tk::post([this, alive, error] {
            if (!*alive) return;
            save_error_ = error;
            update_notice();
        });
    });
}

WindowConversation::~WindowConversation() {
    *alive_ = false;
    submit_deferred_save();
    writer_.flush();
}

void WindowConversation::take_document(std::string account_key, std::optional<std::filesystem::path> file,
                                       pavo_state::Handover<pavo_state::AccountState> state,
                                       window_state::UnusedStateFile unused) {
    account_key_ = std::move(account_key);
    state_file_ = std::move(file);
    app_state_ = std::move(state).taken_over(); // read beside the window, the window's from now on
    pavo_state::settle_model_choice(app_state_);
    unused_ = std::move(unused);
    document_whole_ = unused_.kept_aside.empty() && unused_.held.empty();
    window_state::clean_selected_skills(app_state_);
    // Pairs with the acquire loads in document_owner and runtime_log_target: a thread that sees
    // true also sees the document, key and wholeness flag written above. Setting it earlier would
    // expose them half filled.
    state_read_.store(true, std::memory_order_release);
    update_notice();
    // A demo that cannot be set up says why on standard output, as the
    // extensions' failures at start-up do.
    auto to_stdout = [](const std::string& line) {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    };
    const bool taken_back = !unused_.taken_back.empty();
    // The demo call stands first in the condition because a true taken_back on the left would skip
    // it. Recovered conversations are saved even when the demo step changed nothing.
    if (state_file_ && (window_state::ensure_demo_sessions(app_state_, needs_.app_dir, to_stdout) || taken_back))
        save_state();
}

bool WindowConversation::open_account_document(const std::optional<std::string>& key) {
    if (!key) {
        // Must run while state_file_ and app_state_ still belong to the account; once the path is
        // reset, submit_save returns without writing.
        submit_deferred_save();
        account_key_.clear();
        state_file_.reset();
        app_state_ = window_state::logged_out_state(needs_.paths);
        pavo_state::settle_model_choice(app_state_);
        document_whole_ = true;
        return true;
    }
    auto target = window_state::account_state_file(needs_.paths, *key);
    // Both refusals come before any change, so the open document, its key and a waiting save stay
    // as they were.
    if (!target || target == state_file_) return false;
    submit_deferred_save(); // the document it was asked for goes to its own file
    account_key_ = *key;
    state_file_ = target;
    // Emptied so that what the previous account's file went through does not show up in this one's
    // notice or block its saves.
    unused_ = {};
    app_state_ = window_state::load_state(needs_.paths, state_file_, account_key_, &unused_);
    pavo_state::settle_model_choice(app_state_);
    document_whole_ = unused_.kept_aside.empty() && unused_.held.empty();
    update_notice();
    // After a sign-in the window goes on without the demo conversations when
    // they cannot be set up, unsaid (at start-up the reason is printed).
    if (window_state::ensure_demo_sessions(app_state_, needs_.app_dir, {}) || !unused_.taken_back.empty()) save_state();
    return true;
}

std::optional<std::string> WindowConversation::document_owner() const {
    if (!state_read_.load(std::memory_order_acquire) || !document_whole_) return std::nullopt;
    return account_key_;
}

pavo_runtime::core::RuntimeLogTarget WindowConversation::runtime_log_target() {
    // Until the state is read an entry goes nowhere but standard output.
    return {.state = [this] { return state_read_.load(std::memory_order_acquire) ? app_state_ : StateRef(); },
            .save = [this] { save_state(); },
            .post = [this](std::function<void()> fn) { post_to_ui(std::move(fn)); }};
}

// The functions capture this object and the frame by reference, so the bundle must not outlive
// them. State, conversation and manager are looked up at each call, which keeps the bundle valid
// across a change of account.
WindowServices WindowConversation::services() {
    OwnerWindow& frame = needs_.frame;
    return WindowServices{
        .state = [this] { return app_state(); },
        .session = [this] { return active_session(); },
        .has_state_file = [this] { return state_file_.has_value(); },
        .save = [this] { save_state(); },
        .agent_runtime = [this] { return agents_.current(); },
        .toast = [&frame](const std::string& text) { frame.toast(text); },
        .window_path = [&frame] { return frame.root() ? frame.root()->path() : std::string("."); },
        .when_shown = [&frame](std::function<void()> step) { frame.when_shown(std::move(step)); },
    };
}

StateRef WindowConversation::app_state() {
    return app_state_;
}

ConversationRef WindowConversation::active_session() {
    StateRef state = app_state_;
    const auto sessions = state.rows(&AccountState::sessions);
    if (ConversationRef shown = sessions.find(&Conversation::id, state.text(&AccountState::active_session_id)))
        return shown;
    // An active id that matches no conversation falls back to the first one without correcting the
    // id. Only an empty list leads to a change of the document, and that change is not saved here.
    if (ConversationRef first = sessions.at(0)) return first;
    const ConversationRef fresh = window_state::new_session();
    state.ensure_rows(&AccountState::sessions).insert(0, fresh);
    state.set_or_erase(&AccountState::active_session_id, fresh.get(&Conversation::id));
    return fresh;
}

void WindowConversation::save_state() {
    if (!state_file_) return;
    OwnerWindow& frame = needs_.frame;
    // Only UI-thread calls wait. Once closing has begun they go straight through, since when_shown
    // drops its steps then. Three saves before the window shows register one step and write one
    // snapshot, of the state as it is at that moment.
    if (tk::on_ui_thread() && !frame.destroy_started() && !frame.chrome().revealed()) {
        if (!save_deferred_) {
            save_deferred_ = true;
            frame.when_shown([this] { submit_deferred_save(); });
        }
        return;
    }
    submit_save();
}

bool WindowConversation::flush_saves() {
    submit_deferred_save();
    return writer_.flush();
}

bool WindowConversation::flush_saves_at_close() {
    if (flush_saves()) return true;
    const auto unwritten = writer_.unwritten();
    // Kept once: a later flush of the close with nothing new submitted keeps nothing again.
    if (!unwritten || kept_unsaved_at_ == writer_.submitted()) return false;
    kept_unsaved_at_ = writer_.submitted();
    const auto kept = window_state::keep_unsaved_aside(unwritten->first, unwritten->second);
    if (kept) {
        std::fprintf(stderr, "pavo: 会话未能保存到 %s，已暂存到 %s，下次启动时会恢复。\n", unwritten->first.c_str(),
                     kept->c_str());
        needs_.log("[pavo-state] unsaved conversations kept at " + kept->string());
    } else {
        std::fprintf(stderr, "pavo: 会话未能保存到 %s，也无法暂存：%s\n", unwritten->first.c_str(),
                     kept.error().c_str());
        needs_.log("[pavo-state] unsaved conversations could not be kept: " + kept.error());
    }
    return false;
}

void WindowConversation::submit_deferred_save() {
    // Off the UI thread the flag stays set, leaving the save to the step registered with
    // when_shown. That step does nothing if a flush or change of document has already cleared the
    // flag.
    if (!save_deferred_ || !tk::on_ui_thread()) return;
    save_deferred_ = false;
    submit_save();
}

void WindowConversation::submit_save() {
    // A file that could be neither read nor kept aside is never written over.
    if (!state_file_ || !unused_.held.empty()) return;
    // Only what changed since the last save is written anew on this thread;
    // an unchanged message is its saved text again.
    writer_.submit(*state_file_, pavo_state::save_text(*app_state_.record()));
}

// One notice shows at a time, the most pressing first. With a save error and a kept-aside file,
// the error shows; when a save succeeds, the status sink calls this again and the kept-aside
// notice appears. Clicking a notice clears just its own path and runs the choice again.
void WindowConversation::update_notice() {
    if (needs_.frame.destroy_started()) return;
    if (!save_error_.empty()) {
        // The reason itself goes to the log; the bar stays one short line.
        needs_.set_notice("会话无法保存，正在自动重试。请检查磁盘空间和文件夹权限。", {});
    } else if (!unused_.held.empty()) {
        needs_.set_notice("原会话文件无法读取，也无法另存；为免覆盖，本次的会话不会保存到 " + unused_.held.string(),
                          {});
    } else if (!unused_.kept_aside.empty()) {
        needs_.set_notice("原会话文件无法读取，已原样保留在 " + unused_.kept_aside.string() + "（点击关闭）", [this] {
            unused_.kept_aside.clear();
            update_notice();
        });
    } else if (!unused_.taken_back.empty()) {
        needs_.set_notice("上次关闭时未能保存的会话已从 " + unused_.taken_back.string() + " 恢复（点击关闭）", [this] {
            unused_.taken_back.clear();
            update_notice();
        });
    } else {
        needs_.set_notice("", {});
    }
}

// On the UI thread `fn` has finished when this returns; from another thread it is only queued, so
// the caller cannot count on its effects yet.
void WindowConversation::post_to_ui(std::function<void()> fn) {
    if (tk::on_ui_thread()) {
        fn();
        return;
    }
    tk::post(std::move(fn));
}

bool WindowConversation::model_changed(const std::string& value) {
    return agents_.current()->change_model(value);
}

bool WindowConversation::agent_changed(const std::string& value) {
    return agents_.current()->request_switch(value);
}

} // namespace pavo_app::window
