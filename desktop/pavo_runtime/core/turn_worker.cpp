#include "pavo_runtime/core/turn_worker.h"

#include <exception>
#include <set>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_runtime/core/response_language.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_state/codec.h"
#include "pavo_state/refs.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::Value;
using pavo_state::MediaItem;
using pavo_state::MediaItemRef;
using pavo_state::Message;
using pavo_state::MessageRef;

namespace pavo_runtime::core {
namespace {

std::string media_kind_word(std::string_view kind) {
    if (kind == "image") return "图片";
    if (kind == "video") return "视频";
    return "音乐";
}

// The media tool service of the turn's media context; without the media
// generation module there is none, and a request says so.
Dict submit_agnes_media_request(const TurnHooks& hooks, const std::string& kind, const std::string& prompt,
                                const MediaTurnContext* media_context) {
    agnes_media_tool(kind); // an unknown kind is an error before anything is submitted
    if (!hooks.submit_media)
        throw AgentRuntimeError("当前版本尚未提供" + media_kind_word(kind) + "生成服务，无法提交此请求。");
    return hooks.submit_media(kind, std::string(pavo_base::strip(prompt)), media_context);
}

Dict tool_finished(const std::string& tool, const Dict& submission, bool recovery) {
    std::string status = text_form(submission.get("status"));
    if (status.empty()) status = "queued";
    Dict payload{{"tool", tool}, {"task_id", text_form(submission.get("task_id"))}, {"status", status}};
    if (recovery) payload.set("recovery", true);
    return payload;
}

// Stage B on the worker: the turn's collected media tasks (waiting for pending
// ones on Agnes), and an Agnes turn whose tasks all failed fails.
void wait_turn_media(const ComposerTurn& turn, const TurnHooks& hooks, const std::function<bool()>& stop_requested,
                     TurnOutcome& out) {
    if (hooks.collect_media)
        out.media_records = hooks.collect_media(turn.run_id, out.agnes ? 1250.0 : 0.0, stop_requested);
    if (out.agnes && out.media_records.empty() && hooks.list_turn_tasks) {
        const List tasks = hooks.list_turn_tasks(turn.run_id);
        const Dict* last_failed = nullptr;
        for (const Value& t : tasks)
            if (const Dict* d = t.if_dict(); d && pavo_base::lower(text_form(d->get("status"))) == "failed")
                last_failed = d;
        if (last_failed) {
            std::string detail = text_form(last_failed->get("error_message"));
            if (detail.empty()) detail = "Agnes 媒体生成失败";
            out.result = {false, "Agnes 媒体生成失败：" + detail, out.result.run_log};
        }
    }
}

// Stage B on the UI thread: the media named in the answer and the running
// message's logs joined to the collected ones, each once, and the answer text
// without the media markers.
void gather_named_media(const ComposerTurn& turn, const TurnHooks& hooks, TurnOutcome& out) {
    const std::string& lang = turn.response_language;
    // The window's own handles on the worker's records, to read them as the
    // window reads every record.
    std::vector<MediaItemRef> records;
    for (const MediaItem& item : out.media_records) records.push_back(MediaItemRef::own(item));
    if (hooks.extract_media_records) {
        // The answer is lent to the search and taken back, whatever the
        // search does: a long one is not copied for it.
        std::vector<std::string> texts;
        texts.push_back(std::move(out.result.content));
        struct TakenBack {
            std::string& answer;
            std::vector<std::string>& texts;
            ~TakenBack() { answer = std::move(texts.front()); }
        } taken_back{out.result.content, texts};
        texts.push_back(out.result.run_log);
        const MessageRef message = find_running_message(turn.manager->app(), turn.running_message);
        texts.push_back(message.text(&Message::raw_output));
        texts.push_back(message.text(&Message::execution_log));
        for (const MediaItemRef& r : hooks.extract_media_records(texts)) records.push_back(r);
    }
    if (out.office_record) records.push_back(MediaItemRef::own(*out.office_record));
    if (!records.empty()) {
        out.media_records.clear();
        std::set<std::pair<std::string, std::string>> seen;
        for (const MediaItemRef& item : records) {
            auto key = std::make_pair(item.text(&MediaItem::type), pavo_base::lower(item.text(&MediaItem::local_path)));
            if (seen.insert(key).second) out.media_records.push_back(*item.record());
        }
        std::string clean =
            hooks.strip_media_markers ? hooks.strip_media_markers(out.result.content) : out.result.content;
        if (out.agnes && (clean.empty() || clean.find("任务已提交") != std::string::npos ||
                          clean.find("正在生成") != std::string::npos))
            clean = localized(lang, "media_completed");
        if (!clean.empty()) out.result.content = clean;
        else if (out.result.ok) out.result.content = localized(lang, "media_completed");
    } else if (hooks.strip_media_markers) {
        // A marker whose file was refused is still no text for the user.
        out.result.content = hooks.strip_media_markers(out.result.content);
    }
}

// An event of the turn, on its way to the running message.
void emit(const ComposerTurn& turn, AgentEventKind kind, Dict payload) {
    turn.manager->events().deliver(turn.running_message, AgentEvent::of(kind, std::move(payload)));
}

// The media instructions the agent reads, from the turn's media context.
std::string prepare_media_context(const ComposerTurn& turn, const TurnHooks& hooks) {
    return hooks.media_prompt_context && turn.media_context ? hooks.media_prompt_context(*turn.media_context) : "";
}

// An Office file task: where the file goes, the checked OfficeCLI, and the
// Office envelope the agent reads around the user's text.
struct OfficeTurn {
    std::filesystem::path destination;
    pavo_documents::OfficeCliAdapter adapter;
    std::string task_text;
};

// The file's place is reserved and OfficeCLI checked before the agent runs;
// the running message learns where the file is expected.
OfficeTurn route_office_task(const ComposerTurn& turn, const TurnHooks& hooks, const std::string& agent_id) {
    const OfficeTaskRoute& office_route = turn.office_route;
    emit(turn, AgentEventKind::tool_started, Dict{{"tool", "识别到 Office 文件任务，正在加载 OfficeCLI"}});
    auto [destination, adapter] =
        prepare_office_turn(office_route, turn.conversation_id, turn.run_id, hooks.office_program_root);
    turn.manager->events().learn(
        ArtifactExpected{turn.running_message, destination.string(), office_route.artifact_format});
    std::string task_text = office_task_prompt(turn.prompt, office_route, destination, adapter, agent_id);
    emit(turn, AgentEventKind::tool_finished,
         Dict{{"tool", "OfficeCLI 本地运行时已验证，当前 Agent 将通过 MCP 调用"}, {"path", adapter.binary().string()}});
    return {destination, adapter, std::move(task_text)};
}

// One media task of `kind` handed to the media tools, its tool's start and
// end shown as the turn's events; the answer says it was submitted.
void submit_media_task(const ComposerTurn& turn, const TurnHooks& hooks, const std::string& kind, bool recovery,
                       const std::string& run_log, TurnOutcome& out) {
    const std::string tool = agnes_media_tool(kind);
    Dict started{{"tool", tool}};
    if (recovery) started.set("recovery", true);
    emit(turn, AgentEventKind::tool_started, std::move(started));
    const Dict submission = submit_agnes_media_request(hooks, kind, turn.prompt, turn.media_context.get());
    emit(turn, AgentEventKind::tool_finished, tool_finished(tool, submission, recovery));
    out.result = {true, localized(turn.response_language, "media_submitted"), run_log};
}

// An Agnes answer that promised media without submitting any: the media its
// text asks for is submitted after all. Recovery needs the media tools;
// without them the answer stays as it is.
void recover_promised_media(const ComposerTurn& turn, const TurnHooks& hooks, TurnOutcome& out) {
    const bool no_tasks = !hooks.list_turn_tasks || hooks.list_turn_tasks(turn.run_id).empty();
    if (!out.agnes || !hooks.submit_media || !agnes_empty_media_promise(out.result.content) || !no_tasks) return;
    const std::string recovery = agnes_media_intent(turn.prompt + "\n" + out.result.content, hooks.detect_visual_media);
    if (!recovery.empty()) submit_media_task(turn, hooks, recovery, true, out.result.run_log, out);
}

// The turn of the conversation its host shows, on the active agent.
void call_agent(const ComposerTurn& turn, const TurnHooks& hooks, const std::string& provider_prompt,
                TurnOutcome& out) {
    auto [ok, content, run_log] = turn.manager->run_current_agent(agent_turn_request(turn, provider_prompt));
    out.result = {ok, std::move(content), std::move(run_log), ""};
    recover_promised_media(turn, hooks, out);
}

// The delivered file: checked, registered and handed to the window as a
// plain copy of its media record.
void register_office_artifact(const ComposerTurn& turn, const OfficeTurn& office, TurnOutcome& out) {
    emit(turn, AgentEventKind::tool_started, Dict{{"tool", "校验并登记 Office 交付物"}});
    const MediaItemRef record = finalize_office_artifact(office.destination, turn.office_route, office.adapter,
                                                         turn.conversation_id, turn.run_id);
    if (!record.has(&MediaItem::local_path))
        throw pavo_base::NotFoundError(std::string(pavo_state::key_of(&MediaItem::local_path)));
    emit(turn, AgentEventKind::file_changed, Dict{{"path", record.text(&MediaItem::local_path)}});
    out.office_record = pavo_state::copy_apart(*record.record());
    emit(turn, AgentEventKind::tool_finished, Dict{{"tool", "Office 交付物校验与登记完成"}});
}

// Stage A: what the agent reads is put together and the turn runs, on the
// agent or, for an explicit Agnes media request, straight on the media
// tools. Any error ends it as a failed turn.
void run_turn(const ComposerTurn& turn, const TurnHooks& hooks, const std::string& agent_id, TurnOutcome& out) {
    const std::string& lang = turn.response_language;
    const bool office = turn.office_route.requires_office_skill;
    try {
        const std::string media = prepare_media_context(turn, hooks);
        std::optional<OfficeTurn> office_turn;
        if (office) office_turn = route_office_task(turn, hooks, agent_id);
        const std::string& task_text = office_turn ? office_turn->task_text : turn.prompt;
        const std::string provider_prompt = composer_provider_prompt(task_text, media, lang);
        const std::string intent = out.agnes ? agnes_media_intent(turn.prompt, hooks.detect_visual_media) : "";
        if (!intent.empty()) submit_media_task(turn, hooks, intent, false, "", out);
        else call_agent(turn, hooks, provider_prompt, out);
        // Only a completed turn's file is checked and registered.
        if (out.result.ok && office_turn) register_office_artifact(turn, *office_turn, out);
    } catch (const std::exception& e) {
        out.result = {
            false, localized(lang, office ? "office_failed" : "agent_failed", {{"detail", std::string(e.what())}}), ""};
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the turn ends failed with the default detail");
        out.result = {
            false,
            localized(lang, office ? "office_failed" : "agent_failed", {{"detail", std::string("Unknown error")}}), ""};
    }
}

// Stage B's waiting part. An error here still ends the turn as failed: no
// conversation stays running.
void wait_for_media(const ComposerTurn& turn, const TurnHooks& hooks, const std::function<bool()>& stop_requested,
                    TurnOutcome& out) {
    try {
        wait_turn_media(turn, hooks, stop_requested, out);
    } catch (const std::exception& e) {
        out.late_error = e.what();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the turn ends failed with the default detail");
        out.late_error = "Unknown error";
    }
}

// Stage C: the final status. The terminal event is applied here and now:
// this runs on the window thread after every event of the turn.
void apply_final_status(const ComposerTurn& turn, const MessageRef& message, const std::string& agent_id,
                        TurnOutcome& out) {
    TurnHost& host = *turn.manager;
    ConversationApp& app = host.app();
    const std::string& lang = turn.response_language;
    AgentEventRoad& road = host.events();
    const MessageRef target = resolve_live_run_message(app, message);
    const std::string stopped_text = localized(lang, "stopped");
    if (out.stopped) {
        road.apply(target, AgentEvent::of(AgentEventKind::aborted, Dict{{"message", "任务已停止"}}));
        out.result = {false, stopped_text, out.result.run_log};
        event_finish(app, target, false, "用户点击停止");
    } else if (out.result.ok) {
        road.apply(target, AgentEvent::of(AgentEventKind::completed));
        event_finish(app, target, true);
    } else {
        road.apply(target, AgentEvent::of(AgentEventKind::failed, Dict{{"error", out.result.content}}));
        event_finish(app, target, false, out.result.content);
        if (agent_id != "codex") {
            if (message && !message.flag(&Message::token_usage)) message_model::erase_token_count(message);
        }
        if (out.result.content != stopped_text) {
            const std::string detail = out.result.content.empty() ? "Unknown error" : out.result.content;
            out.result.content = localized(lang, "execution_failed", {{"detail", detail}});
        }
    }
}

// The completed message's media: the turn's records in their order, its
// media kind (one kind, or "mixed"), saved and drawn again.
void attach_turn_media(ConversationApp& app, MessageRef completed, const std::vector<MediaItem>& records) {
    {
        pavo_state::RefList<MediaItem> media = completed.reset_rows(&Message::media);
        std::set<std::string> kinds;
        for (const MediaItem& record : records) {
            const MediaItemRef item = MediaItemRef::own(record);
            media.append(item);
            kinds.insert(item.text(&MediaItem::type));
        }
        completed.set(&Message::media_kind, kinds.size() == 1 ? *kinds.begin() : std::string("mixed"));
        completed.set(&Message::media_status, "completed");
    }
    // The answer itself is saved already; its media go with the next save
    // when this one fails, and with the next redraw when the view fails.
    try {
        app.save_state();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the media are saved with the next save of the state");
    }
    try {
        app.view().message_changed(completed, MessageChange::content);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the next redraw of the conversation shows the media");
    }
}

} // namespace

std::string composer_provider_prompt(const std::string& prompt, const std::string& media_instructions,
                                     const std::string& response_language) {
    std::string text = prompt;
    if (!media_instructions.empty()) text = media_instructions + "\n\n" + text;
    return std::string(pavo_base::rstrip(text)) + "\n\n" + response_language_instruction(response_language);
}

TurnRequest agent_turn_request(const ComposerTurn& turn, std::string provider_prompt) {
    TurnRequest request;
    request.conversation_id = turn.conversation_id;
    request.prompt = std::move(provider_prompt);
    request.message = turn.running_message;
    request.skills = turn.office_route.required_skills;
    request.access_mode = turn.access_mode;
    request.model = turn.model;
    request.response_language = turn.response_language;
    request.user_text = turn.prompt;
    request.context = turn.context;
    return request;
}

TurnOutcome run_composer_turn(const ComposerTurn& turn, const TurnHooks& hooks) {
    TurnOutcome out;
    TurnHost& host = *turn.manager;
    ConversationApp& app = host.app();
    auto stop_requested = [&app] { return app.turn().stop_requested(); };
    const std::string agent_id = turn.agent_id.empty() ? host.current_agent() : turn.agent_id;
    if (agent_id != "codex") app.turn().set_last_codex_parsed(std::nullopt); // the turn members have their own lock
    out.agnes = pavo_base::lower(pavo_base::strip(turn.model)) == AGNES_MODEL_ID;
    run_turn(turn, hooks, agent_id, out);
    wait_for_media(turn, hooks, stop_requested, out);
    out.stopped = stop_requested();
    return out;
}

void end_composer_turn(const ComposerTurn& turn, const TurnHooks& hooks, TurnOutcome& out) {
    TurnHost& host = *turn.manager;
    ConversationApp& app = host.app();
    const std::string& lang = turn.response_language;
    const MessageRef message = find_running_message(app, turn.running_message);
    const std::string agent_id = turn.agent_id.empty() ? host.current_agent() : turn.agent_id;
    auto fail_late = [&](const std::string& detail) {
        out.result = {false, localized(lang, "execution_failed", {{"detail", detail}}), out.result.run_log};
        try {
            event_finish(app, message, false);
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "the answer says the turn failed, and its completion closes the run's rows");
        }
    };
    if (!out.late_error.empty()) return fail_late(out.late_error);
    try {
        gather_named_media(turn, hooks, out);
        apply_final_status(turn, message, agent_id, out);
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) { fail_late(error.what()); });
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the turn ends failed with the default detail");
        fail_late("Unknown error");
    }
}

void finish_composer_turn(const ComposerTurn& turn, const TurnOutcome& outcome,
                          const std::function<void(const std::string&, bool)>& set_conversation_running,
                          const std::function<void()>& render_sessions) {
    ConversationApp& app = turn.manager->app();
    std::exception_ptr error;
    try {
        const ReplaceRunningResult done = replace_running(app, outcome.result.content, outcome.result.ok,
                                                          turn.conversation_id, turn.run_id, render_sessions);
        if (!outcome.media_records.empty() && done.message) attach_turn_media(app, done.message, outcome.media_records);
    } catch (...) {
        error = std::current_exception();
    }
    app.turn().end_turn(turn.conversation_id);
    if (set_conversation_running) set_conversation_running(turn.conversation_id, false);
    tell_running(app.view(), false);
    if (error) std::rethrow_exception(error);
}

} // namespace pavo_runtime::core
