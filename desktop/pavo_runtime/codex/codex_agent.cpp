#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/codex/codex_agent.h"

#include "pavo_base/errors.h"
#include "pavo_jobs/executor.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/codex/app_server/codex_app_server.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/window_question.h"

namespace pavo_runtime::codex {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_state::AgentSession;
using pavo_state::AgentSessionRef;

void ensure_window_codex_paths() {
    if (!process_wide_state()->values().CODEX_HOME.empty()) return;
    // The window's own folders, as the bridge module names them (PAVO_CODEX_HOME,
    // PAVO_BRINDLE_CONFIG_DIR, PAVO_DATA_DIR, else <data>/codex-home and
    // <data>/brindle), whatever conversation the calling thread works for.
    const std::filesystem::path home = bridge::get_pavo_codex_home(*process_wide_state());
    const std::filesystem::path bridge = bridge::get_pavo_brindle_config_dir();
    process_wide_state()->update([&](RuntimeValues& v) {
        if (!v.CODEX_HOME.empty()) return;
        v.CODEX_HOME = home;
        v.CODEX_CONFIG = v.CODEX_HOME / "config.toml";
        v.CODEX_AUTH = v.CODEX_HOME / "auth.json";
        v.CODEX_CATALOG = v.CODEX_HOME / "brindle-model-catalog.json";
        if (v.BRINDLE_CONFIG_DIR.empty()) v.BRINDLE_CONFIG_DIR = bridge;
    });
}

CodexAgentAdapter::CodexAgentAdapter(ConversationApp& app, CodexOptions options)
    : AgentProvider(app), options_(std::move(options)) {
    if (!options_.route_preparer)
        options_.route_preparer = [bridge = options_.brindle_program, media = options_.media_program](
                                      ConversationRuntimeState& runtime, const std::string& model) {
            return codex_route::prepare_route_for_model(runtime, model, bridge, media);
        };
    announce_runtime();
    // The window's own conversation gets its Codex paths and its route state
    // at start-up; a conversation host gets its state on its first start.
    if (!app.conversation_root()) {
        ensure_window_codex_paths();
        if (!codex_route::route_prepare_state(app)) codex_route::init_route_prepare_state(app, options_.route_preparer);
    }
}

ConversationRuntimeState& CodexAgentAdapter::runtime() const {
    return runtime_state_of(app());
}

bool CodexAgentAdapter::is_installed() {
    return !codex_exe(options_).empty();
}

bool CodexAgentAdapter::route_ready(const std::string& model) {
    try {
        codex_route::assert_codex_isolation(runtime());
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(), "a home that fails the isolation check is a route not ready");
        return false;
    }
    if (codex_route::prepared_model(app()) != model) return false;
    // A bridge route whose bridge has gone (ended as unused, or it failed) is
    // prepared again.
    if (codex_route::is_bridge_model(model) && !codex_route::bridge_running(runtime())) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(runtime().values().CODEX_CONFIG, ec);
}

std::pair<bool, std::string> CodexAgentAdapter::prepare_selected_route(const std::string& model,
                                                                       std::uint64_t stops_before) {
    if (route_ready(model)) return {true, ""};
    if (!codex_route::route_prepare_state(app())) codex_route::init_route_prepare_state(app(), options_.route_preparer);
    const std::string reason = codex_route::prepared_model(app()) == model ? "agent-route-reprepare" : "agent-start";
    codex_route::schedule_codex_prepare(app(), model, reason);
    // A stop pressed during the wait ends it at once (a slow account service
    // may hold a preparation for minutes), and the preparation with it: the
    // next turn prepares its own.
    const auto stopped = [this, stops_before] { return app().turn().stop_mark() != stops_before; };
    auto [ok, error] = codex_route::wait_for_prepared_route(app(), model, 75.0, stopped);
    if (ok && route_ready(model)) return {true, ""};
    if (stopped()) return {false, std::string(codex_route::ROUTE_WAIT_STOPPED_TEXT)};
    // Once more while the user's choice is still this model: the state's
    // choice as it stands after the wait, read on the window thread (a window
    // that is going answers nothing, and nothing is prepared again).
    const std::optional<std::string> chosen =
        ask_window<std::string>(app(), app(), [](ConversationApp& host) { return active_model(host); });
    if (chosen == model) {
        codex_route::schedule_codex_prepare(app(), model, "agent-start-recovery");
        std::tie(ok, error) = codex_route::wait_for_prepared_route(app(), model, 75.0, stopped);
        if (ok && route_ready(model)) return {true, ""};
    }
    return {false, error.empty() ? std::string(ROUTE_NOT_READY_TEXT) : error};
}

std::pair<bool, std::string> CodexAgentAdapter::start(const TurnContext& context) {
    if (!is_installed()) return {false, std::string(NOT_INSTALLED_TEXT)};
    const std::string model = context.model;
    assign_model(model);
    // A stop pressed while the route is prepared stands: only a flag that was
    // already set before is cleared.
    const std::uint64_t stops_before = app().turn().stop_mark();
    auto outcome = prepare_selected_route(model, stops_before);
    if (outcome.first) app().turn().forget_stop(stops_before);
    return outcome;
}

void CodexAgentAdapter::stop() {
    stop_current_task(app());
}

void CodexAgentAdapter::stop_takeover() {
    codex_route::stop_codex_takeover(runtime());
}

bool CodexAgentAdapter::takeover_running() {
    return codex_route::bridge_running(runtime());
}

void CodexAgentAdapter::release_idle_server() {
    if (app().conversation_root()) return; // a conversation's own bridge serves its turns
    if (!codex_route::bridge_running(runtime())) return;
    pavo_jobs::run([state = app().conversation_runtime_state()] { codex_route::stop_codex_takeover(*state); });
}

void CodexAgentAdapter::shutdown_fast() {
    terminate_owned_process_nowait(app().turn().current_process());
    app().turn().set_current_process(nullptr);
    codex_route::stop_codex_takeover(runtime());
}

bool CodexAgentAdapter::health_check() {
    if (!is_installed()) return false;
    // The user's selection as the state holds it now, normalised: the stored
    // model is the raw choice until the first start, and an outdated alias
    // would test as not ready and start the agent for nothing.
    const std::optional<std::string> chosen =
        ask_window<std::string>(app(), app(), [](ConversationApp& host) { return active_model(host); });
    return chosen && route_ready(*chosen);
}

AgentRuntimeInfo CodexAgentAdapter::get_runtime_info() {
    AgentRuntimeInfo info{.agent_id = "codex", .display_name = "Codex", .installed = is_installed()};
    if (auto process = app().turn().current_process()) info.running_pid = static_cast<std::int64_t>(process->pid());
    info.paths = {{"codex_home", runtime().values().CODEX_HOME.string()}};
    return info;
}

std::pair<bool, std::string> CodexAgentAdapter::set_model(const std::string& model, const TurnContext&) {
    const std::string selected = pavo_model_catalog::normalize_model(model);
    const std::string previous = pavo_model_catalog::normalize_model(this->model());
    assign_model(selected);
    // The window's own manager runs no turn (each conversation's manager
    // prepares its route at its turn's start): a route prepared for it would
    // start a bridge nobody uses.
    if (selected != previous && app().conversation_root())
        codex_route::schedule_codex_prepare(app(), selected, "model-switch");
    return {true, ""};
}

// ---- sessions and turns ----

std::string CodexAgentAdapter::create_or_restore_session(const std::string& conversation_id,
                                                         const TurnContext& context) {
    const std::string model = context.model;
    std::string session_id, session_file;
    {
        // Read from the turn's copy: the record is changed on the window thread below.
        const AgentSessionRef record = context.session_record("codex");
        auto stored = [&](std::optional<Dict> AgentSession::*by_model) {
            const Dict* d = record.open(by_model);
            return d ? std::string(pavo_base::strip(text_form(d->get(model)))) : std::string();
        };
        session_id = stored(&AgentSession::sessions_by_model);
        session_file = stored(&AgentSession::session_files_by_model);
    }
    const std::string status = (!session_id.empty() && !session_file.empty())
                                   ? sanitize_inline_media(runtime().values().CODEX_HOME, session_file)
                                   : "clean";
    const std::string result = (status != "sanitized" && status != "failed") ? session_id : std::string();
    // A record that must be rebuilt is saved at once: the stale session is never resumed again.
    const bool save = status == "sanitized" || status == "failed" || (session_id.empty() && !session_file.empty());
    std::vector<SessionEdit> edits{session_edit::MapsOpened{}};
    if (status == "sanitized") edits.emplace_back(session_edit::Sanitized{session_id});
    if (status == "sanitized" || status == "failed")
        edits.emplace_back(session_edit::Rebuilt{model, session_id,
                                                 status == "sanitized" ? "inline-media-sanitized-native-rebuild"
                                                                       : "inline-media-sanitization-failed"});
    else if (!session_id.empty()) edits.emplace_back(session_edit::Chosen{model, session_id});
    else if (!session_file.empty()) edits.emplace_back(session_edit::Forgotten{model});
    tell_window(app(), AgentSessionChange{conversation_id, "codex", std::move(edits), save});
    return result;
}

AgentResult CodexAgentAdapter::send_message(const std::string& conversation_id, const std::string& message,
                                            const TurnRequest& request, AgentEventCallback emit) {
    // The state's choices the runner reads: the turn's copy.
    const TurnContextPtr context = context_in(request);
    if (emit) emit(AgentEvent::of(AgentEventKind::started, Dict{{"agent", "codex"}}));
    codex::CodexTurn turn{request, emit, {}, {}};
    // The policy the manager resolved for this turn, else the adapter's last one.
    if (!turn.request.reasoning) turn.request.reasoning = reasoning_config();
    if (turn.request.reasoning) turn.send(AgentEvent::runner(ReasoningResolved{turn.request.reasoning->diagnostic()}));
    auto [ok, content, run_log] = run_turn(app(), *context, message, turn, options_);
    if (emit) {
        if (ok) emit(AgentEvent::of(AgentEventKind::completed, Dict{{"message", content}}));
        else
            emit(AgentEvent::of(AgentEventKind::failed,
                                Dict{{"message", content.empty() ? "Codex 执行失败" : content}}));
    }
    AgentResult result{ok, content, run_log};
    const std::string session_id(pavo_base::strip(turn.session_id));
    if (ok && !session_id.empty() && request.message) {
        const std::string session_file(pavo_base::strip(turn.session_file));
        // The next turn resumes it: recorded on the window thread, behind the turn's events,
        // under the model chosen when the turn ends (a model picked while it ran goes on in it).
        tell_window(app(), AgentSessionChange{
                               conversation_id, "codex", {session_edit::Resumable{session_id, session_file}}, true});
        turn.send(AgentEvent::runner(SessionBound{session_id, {}, {}}));
        result.session_id = session_id;
    }
    return result;
}

AgentResult CodexAgentAdapter::steer(const std::string&, const std::string& message) {
    auto client = app().turn().current_app_server();
    if (!client) return {false, "Codex 当前没有可补充的运行任务。", ""};
    auto [ok, detail] = client->steer(message);
    if (ok) return {true, "", ""};
    return {false, detail.empty() ? "Codex 补充消息失败。" : detail, ""};
}

bool CodexAgentAdapter::abort(const std::string&) {
    return stop_current_task(app());
}

} // namespace pavo_runtime::codex
