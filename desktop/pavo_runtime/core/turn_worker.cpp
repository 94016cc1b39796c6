#include "pavo_runtime/core/turn_worker.h"

#include <cstdio>
#include <exception>
#include <set>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_event_road.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/agent_turns.h"
#include "pavo_runtime/core/conversation_host.h"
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

namespace pavo_runtime {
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
    for (const MediaItem& item : out.media_records) records.emplace_back(std::make_shared<MediaItem>(item));
    if (hooks.extract_media_records) {
        std::vector<std::string> texts{out.result.content, out.result.run_log};
        const MessageRef message = find_running_message(turn.manager->app(), turn.running_message);
        texts.push_back(message.text(&Message::raw_output));
        texts.push_back(message.text(&Message::execution_log));
        for (const MediaItemRef& r : hooks.extract_media_records(texts)) records.push_back(r);
    }
    if (out.office_record) records.emplace_back(std::make_shared<MediaItem>(*out.office_record));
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

} // namespace

std::string composer_provider_prompt(const std::string& prompt, const std::string& document_context,
                                     const std::string& media_instructions, const std::string& response_language) {
    std::string text = prompt;
    if (!document_context.empty()) text += "\n\n" + document_context;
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
    AgentRuntimeManager& manager = *turn.manager;
    ConversationApp& app = manager.app();
    const std::string& lang = turn.response_language;
    const RunningMessage& message = turn.running_message;
    auto stop_requested = [&app] { return app.turn().pause_requested.load(); };
    AgentEventRoad& road = manager.events();
    auto emit = [&](AgentEventKind kind, Dict payload) {
        road.deliver(message, AgentEvent::of(kind, std::move(payload)));
    };

    const std::string agent_id = turn.agent_id.empty() ? manager.current_agent() : turn.agent_id;
    if (agent_id != "codex") app.turn().set_last_codex_tokens(""); // the turn members have their own lock
    out.agnes = pavo_base::lower(pavo_base::strip(turn.model)) == AGNES_MODEL_ID;
    const OfficeTaskRoute& office_route = turn.office_route;
    const bool office = office_route.requires_office_skill;
    std::optional<std::filesystem::path> office_destination;
    std::optional<pavo_documents::OfficeCliAdapter> office_adapter;

    // Stage A: prepare and run the turn.
    try {
        std::string context;
        if (hooks.document_context) {
            try {
                context = hooks.document_context(turn.conversation_id, turn.prompt);
            } catch (const std::exception& e) {
                std::fprintf(stdout, "[pavo-attachments] document context failed: %s\n", e.what());
            }
        }
        const std::string media =
            hooks.media_prompt_context && turn.media_context ? hooks.media_prompt_context(*turn.media_context) : "";
        std::string task_text = turn.prompt;
        if (office) {
            // The file's place is reserved and OfficeCLI checked before the
            // agent runs; the agent reads the Office envelope around the text.
            emit(AgentEventKind::tool_started, Dict{{"tool", "识别到 Office 文件任务，正在加载 OfficeCLI"}});
            auto [destination, adapter] =
                prepare_office_turn(office_route, turn.conversation_id, turn.run_id, hooks.office_program_root);
            office_destination = destination;
            office_adapter = adapter;
            road.then([&app, message, path = destination.string(), format = office_route.artifact_format] {
                if (MessageRef m = find_running_message(app, message)) {
                    m.set(&Message::expected_artifact_path, path);
                    m.set(&Message::expected_artifact_format, format);
                }
            });
            task_text = office_task_prompt(turn.prompt, office_route, destination, adapter, agent_id);
            emit(AgentEventKind::tool_finished, Dict{{"tool", "OfficeCLI 本地运行时已验证，当前 Agent 将通过 MCP 调用"},
                                                     {"path", adapter.binary().string()}});
        }
        const std::string provider_prompt = composer_provider_prompt(task_text, context, media, lang);
        const std::string intent = out.agnes ? agnes_media_intent(turn.prompt, hooks.detect_visual_media) : "";
        if (!intent.empty()) {
            const std::string tool = agnes_media_tool(intent);
            emit(AgentEventKind::tool_started, Dict{{"tool", tool}});
            const Dict submission = submit_agnes_media_request(hooks, intent, turn.prompt, turn.media_context.get());
            emit(AgentEventKind::tool_finished, tool_finished(tool, submission, false));
            out.result = {true, localized(lang, "media_submitted"), ""};
        } else {
            // The turn of the conversation its host shows, on the active agent.
            auto [ok, content, run_log] = manager.run_current_agent(agent_turn_request(turn, provider_prompt));
            out.result = {ok, std::move(content), std::move(run_log), ""};
            const bool no_tasks = !hooks.list_turn_tasks || hooks.list_turn_tasks(turn.run_id).empty();
            // Recovery needs the media tools; without them the answer stays as it is.
            if (out.agnes && hooks.submit_media && agnes_empty_media_promise(out.result.content) && no_tasks) {
                const std::string recovery =
                    agnes_media_intent(turn.prompt + "\n" + out.result.content, hooks.detect_visual_media);
                if (!recovery.empty()) {
                    const std::string tool = agnes_media_tool(recovery);
                    emit(AgentEventKind::tool_started, Dict{{"tool", tool}, {"recovery", true}});
                    const Dict submission =
                        submit_agnes_media_request(hooks, recovery, turn.prompt, turn.media_context.get());
                    emit(AgentEventKind::tool_finished, tool_finished(tool, submission, true));
                    out.result = {true, localized(lang, "media_submitted"), out.result.run_log};
                }
            }
        }
        // The delivered file: only a completed turn's is checked and registered.
        if (out.result.ok && office) {
            emit(AgentEventKind::tool_started, Dict{{"tool", "校验并登记 Office 交付物"}});
            const MediaItemRef record = finalize_office_artifact(*office_destination, office_route, *office_adapter,
                                                                 turn.conversation_id, turn.run_id);
            if (!record.has(&MediaItem::local_path))
                throw pavo_base::NotFoundError(std::string(pavo_state::key_of(&MediaItem::local_path)));
            emit(AgentEventKind::file_changed, Dict{{"path", record.text(&MediaItem::local_path)}});
            out.office_record = pavo_state::deep_copy(*record.record()); // a plain copy for the window
            emit(AgentEventKind::tool_finished, Dict{{"tool", "Office 交付物校验与登记完成"}});
        }
    } catch (const std::exception& e) {
        out.result = {
            false, localized(lang, office ? "office_failed" : "agent_failed", {{"detail", std::string(e.what())}}), ""};
    } catch (...) {
        pavo_base::log_dropped();
        out.result = {
            false,
            localized(lang, office ? "office_failed" : "agent_failed", {{"detail", std::string("Unknown error")}}), ""};
    }

    // Stage B's waiting part. An error here still ends the turn as failed:
    // no conversation stays running.
    try {
        wait_turn_media(turn, hooks, stop_requested, out);
    } catch (const std::exception& e) {
        out.late_error = e.what();
    } catch (...) {
        pavo_base::log_dropped();
        out.late_error = "Unknown error";
    }
    out.stopped = stop_requested();
    return out;
}

void end_composer_turn(const ComposerTurn& turn, const TurnHooks& hooks, TurnOutcome& out) {
    AgentRuntimeManager& manager = *turn.manager;
    ConversationApp& app = manager.app();
    const std::string& lang = turn.response_language;
    const MessageRef message = find_running_message(app, turn.running_message);
    const std::string agent_id = turn.agent_id.empty() ? manager.current_agent() : turn.agent_id;
    auto fail_late = [&](const std::string& detail) {
        out.result = {false, localized(lang, "execution_failed", {{"detail", detail}}), out.result.run_log};
        try {
            event_finish(app, message, false);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[agent-runtime] event rows of a failed turn not closed: %s\n", e.what());
        }
    };
    if (!out.late_error.empty()) return fail_late(out.late_error);
    // Stage C: the final status. The terminal event is applied here and now:
    // this runs on the window thread after every event of the turn.
    try {
        gather_named_media(turn, hooks, out);
        AgentEventRoad& road = manager.events();
        const MessageRef target = resolve_live_run_message(app, message);
        const std::string stopped_text = localized(lang, "stopped");
        if (out.stopped) {
            road.apply(target, AgentEvent::of(AgentEventKind::aborted, Dict{{"message", "任务已停止"}}));
            out.result = {false, stopped_text, out.result.run_log};
            event_finish(app, target, false);
        } else if (out.result.ok) {
            road.apply(target, AgentEvent::of(AgentEventKind::completed));
            event_finish(app, target, true);
        } else {
            road.apply(target, AgentEvent::of(AgentEventKind::failed, Dict{{"error", out.result.content}}));
            event_finish(app, target, false);
            if (agent_id != "codex") {
                if (MessageRef m = message; m && !m.flag(&Message::token_usage)) m.erase(&Message::token_usage);
            }
            if (out.result.content != stopped_text) {
                const std::string detail = out.result.content.empty() ? "Unknown error" : out.result.content;
                out.result.content = localized(lang, "execution_failed", {{"detail", detail}});
            }
        }
    } catch (const std::exception& e) {
        fail_late(e.what());
    } catch (...) {
        pavo_base::log_dropped();
        fail_late("Unknown error");
    }
}

void finish_composer_turn(const ComposerTurn& turn, const TurnOutcome& outcome,
                          const std::function<void(const std::string&, bool)>& set_conversation_running) {
    ConversationApp& app = turn.manager->app();
    std::exception_ptr error;
    try {
        const ReplaceRunningResult done =
            replace_running(app, outcome.result.content, outcome.result.ok, turn.conversation_id, turn.run_id);
        if (!outcome.media_records.empty() && done.message) {
            MessageRef completed = done.message;
            {
                pavo_state::RefList<MediaItem> media = completed.reset_rows(&Message::media);
                std::set<std::string> kinds;
                for (const MediaItem& record : outcome.media_records) {
                    const MediaItemRef item(std::make_shared<MediaItem>(record));
                    media.append(item);
                    kinds.insert(item.text(&MediaItem::type));
                }
                completed.set(&Message::media_kind, kinds.size() == 1 ? *kinds.begin() : std::string("mixed"));
                completed.set(&Message::media_status, "completed");
            }
            try {
                app.save_state();
            } catch (const std::exception& caught) {
                pavo_runtime::runtime_log_failure("state not saved after the turn", caught);
            }
            try {
                app.view().message_changed(completed, MessageChange::content);
            } catch (...) {
                try {
                    tell_list_changed(app.view());
                } catch (const std::exception& caught) {
                    pavo_runtime::runtime_log_failure("conversation list not redrawn after the turn", caught);
                }
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    app.turn().agent_request_running = false;
    app.turn().clear_running(turn.conversation_id);
    if (set_conversation_running) set_conversation_running(turn.conversation_id, false);
    tell_running(app.view(), false);
    if (error) std::rethrow_exception(error);
}

} // namespace pavo_runtime
