/*
 * Classifies prompts and replies by keywords, and maintains the conversation around one agent
 * turn: it consumes the composer's files, finds the message a run is writing and puts the finished
 * answer in its place. Messages of one run are tied together by their root run id, which the
 * lookups, the closing of segments and the choice of redraws compare. The turn ends in
 * replace_running, which picks the conversation, builds the answer, merges it into the running
 * message or appends it, closes the run's segments, saves, and only then redraws. These functions
 * change shared records through reference handles and take no lock themselves.
 */
#include "pavo_runtime/core/composer_turn.h"

#include <array>
#include <filesystem>
#include <set>

#include "pavo_base/text.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/codex_event_stream.h"
#include "pavo_runtime/core/conversation_context.h"
#include "pavo_runtime/core/conversation_host.h"
#include "pavo_runtime/core/message_model.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_security/pattern.h"
#include "pavo_state/refs.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/core/state_names.h"

namespace fs = std::filesystem;
using pavo_state::Attachment;

namespace pavo_runtime::core {

using message_model::run_root_of;

namespace {

// A plain byte search that respects case: callers that want to ignore case lower the text first,
// and their word lists are then written in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// Each field `from` stores set on `to` to the same value, in the order given.
template <class... Field>
void carry_fields(MessageRef& to, const MessageRef& from, Field... fields) {
    (
        [&](auto field) {
            if (from.has(field)) to.copy(field, from);
        }(fields),
        ...);
}

} // namespace

// ---- classifiers ----

std::string task_analysis(std::string_view prompt, std::string_view model,
                          const std::vector<std::string>& skill_names) {
    // The tests below run on the whole trimmed prompt, while the summary shows only its first 120
    // code points with line breaks turned into spaces. A keyword past the cut can therefore still
    // decide the type.
    const std::string text(pavo_base::strip(prompt));
    std::string flat;
    for (char c : text) flat.push_back(c == '\r' || c == '\n' ? ' ' : c);
    std::string shortened(pavo_base::cp_slice(flat, 0, 120));
    if (shortened.empty()) shortened = "空输入";
    std::string_view type = "普通文本任务", strategy = "理解用户目标，保持回答清晰、简洁。";
    // The first matching branch wins, so the order matters: "修复这个bug？" is a development task
    // although it also holds a question mark. The limit of 12 code points keeps a longer request
    // that merely opens with "你好" from being taken for a greeting.
    if (pavo_base::cp_length(text) <= 12 && contains_any(text, {"你好", "您好", "hi", "hello", "嗨"})) {
        type = "普通问候";
        strategy = "用中文、温柔、简洁地回应用户。";
    } else if (contains_any(text, {"代码", "报错", "bug", "修复", "app", "patch", "zip"})) {
        type = "开发/排错任务";
        strategy = "先定位问题边界，再给出可回滚的最小修改。";
    } else if (contains_any(text, {"?", "？"})) {
        type = "问答任务";
        strategy = "直接回答问题，并把技术细节放在需要时展开。";
    }
    std::string skills;
    for (const std::string& s : skill_names) skills += (skills.empty() ? "" : ", ") + s;
    if (skill_names.empty()) skills = "未启用";
    return "用户输入：" + shortened + "\n任务类型：" + std::string(type) + "\n处理策略：" + std::string(strategy) +
           "\n模型：" + (model.empty() ? std::string("Codex") : std::string(model)) + "\n技能：" + skills;
}

bool looks_like_change_request(std::string_view prompt) {
    const std::string text = pavo_base::lower(prompt);
    if (contains_any(text, {"修改",    "改一下",      "修复",        "新增",      "添加",     "删除",     "安装",
                            "卸载",    "替换",        "覆盖",        "新建文件",  "制作文件", "导出",     "落盘",
                            "保存",    "保存到",      "写入",        "写到",      "生成文件", "创建文件", "发送",
                            "发布",    "上传",        "执行命令",    "运行命令",  "部署",     "edit",     "modify",
                            "fix",     "change",      "create file", "write",     "delete",   "remove",   "export",
                            "install", "uninstall",   "replace",     "overwrite", "save",     "send",     "publish",
                            "upload",  "run command", "execute",     "deploy"}))
        return true;
    // The words above settle the matter alone; a creating word counts only together with a kind of
    // file and a local place. "生成一份报告" has no place and gives false, "在桌面生成一份报告" has all three and
    // gives true.
    return contains_any(text,
                        {"创建", "新建", "制作", "生成", "做一个", "做一份", "create", "build", "generate", "make"}) &&
           contains_any(text,
                        {".html", ".htm", ".txt", ".md",  ".json",  ".csv", ".docx", ".xlsx", ".pptx", ".pdf", "文件",
                         "网页",  "网站", "文档", "表格", "幻灯片", "报告", "图片",  "视频",  "音频",  "file"}) &&
           contains_any(text, {"桌面", "文件夹", "目录", "本地", "desktop", "folder", "directory"});
}

bool looks_like_browser_operation(std::string_view prompt, const std::vector<std::string>& selected_skills) {
    std::set<std::string> selected;
    for (const std::string& raw : selected_skills) {
        // Skill names are reduced to slugs so that spelling variants compare equal: "Browser
        // Control!" is lowered, becomes "browser-control-" and, stripped of the outer dash,
        // "browser-control".
        const std::string name = pavo_base::lower(pavo_base::strip(raw));
        std::string slug;
        for (char c : name) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            if (keep) slug.push_back(c);
            else if (slug.empty() || slug.back() != '-') slug.push_back('-');
        }
        // A run of other characters (a multi-byte letter included) became one "-".
        std::string_view s = pavo_base::strip_chars(slug, "-");
        selected.insert(std::string(s));
    }
    static const std::array<std::string_view, 3> browser_skills{"browser-control", "browser-agent-browser",
                                                                "agent-browser"};
    bool any = false;
    for (std::string_view b : browser_skills) any = any || selected.contains(std::string(b));
    // Without one of the browser skills selected the wording of the prompt is not looked at, so
    // the same sentence can give different answers for different selections.
    if (!any) return false;
    const std::string text = pavo_base::lower(prompt);
    // Questions about the tool have to be turned away before the next test: "怎么用浏览器打开网页" holds
    // both an action and a web word and would otherwise count as an operation.
    if (contains_any(text, {"是什么", "介绍一下", "有什么功能", "怎么用", "如何使用"})) return false;
    // An action and a web target are both required: "打开网页" passes, "打开文件" names no web target and
    // does not.
    return contains_any(text, {"打开", "访问",   "浏览",       "搜索",  "查一下", "查询",  "读取",   "抓取",
                               "截图", "点击",   "输入",       "登录",  "open",   "visit", "browse", "search",
                               "read", "scrape", "screenshot", "click", "fill",   "login"}) &&
           contains_any(text, {"网页", "网站", "网址", "浏览器", "亚马逊", "amazon", "url", "http://", "https://",
                               ".com", ".cn", ".net", ".org"});
}

std::vector<std::string> chat_reference_video_paths(const ConversationRef& session) {
    std::vector<std::string> out;
    for (const pavo_state::AttachmentRef r : session.rows(&Conversation::attachments)) {
        const std::string* kind = r.string(&Attachment::media_kind);
        if (!kind || *kind != "video") continue;
        if (r.text(&Attachment::status) != "ready") continue;
        // source_path is preferred, and stored_path is read only when source_path is empty.
        std::string source = r.text(&Attachment::source_path);
        if (source.empty()) source = r.text(&Attachment::stored_path);
        const std::string value(pavo_base::strip(source));
        if (value.empty()) continue;
        const std::string lowered = pavo_base::lower(value);
        if (lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("asset://")) {
            // Addresses are passed on in their original case, since the lowered copy serves only
            // the scheme test; nothing checks here that they can be reached.
            out.push_back(value);
        } else {
            std::error_code ec;
            if (fs::is_regular_file(value, ec)) {
                // The path is made absolute and its symbolic links resolved. A file that
                // disappears after the check above makes canonical report through ec, and the
                // entry is left out.
                const fs::path resolved = fs::canonical(fs::absolute(value), ec);
                if (!ec) out.push_back(resolved.string());
            }
        }
        // Three usable videos are the limit. Skipped rows do not count towards it, but the same
        // file attached twice takes two places.
        if (out.size() >= 3) break;
    }
    return out;
}

// ---- Agnes media requests ----

bool agnes_music_request(std::string_view prompt) {
    // Compiled at the first call and reused. The making word must come before the music word with
    // a bounded gap, at most 36 characters in the Chinese branch and 40 in the English one:
    // "compose a short song" matches, "a song to make" does not.
    static const pavo_security::detail::Pattern pattern(
        "(?is)(?:生成|制作|创建|写|做|来|配).{0,36}?(?:音乐|歌曲|配乐|背景音乐|纯音乐|音频|一首歌)"
        "|\\b(?:generate|create|make|compose)\\b.{0,40}\\b(?:music|song|soundtrack|audio)\\b");
    return pattern.matches(prompt);
}

bool agnes_empty_promise(std::string_view reply) {
    // Judges the wording alone: an announcement followed within 18 characters by a making word, as
    // in "马上为你生成". It cannot tell whether a tool was really called, so a caller has to know that
    // from elsewhere.
    static const pavo_security::detail::Pattern pattern(
        "(?is)(?:我来|马上|立即|现在|正在|这就).{0,18}?(?:调用|生成|制作|创建)"
        "|(?:好的|可以).{0,18}?(?:为你|帮你).{0,18}?(?:生成|制作|创建)");
    return pattern.matches(reply);
}

std::string agnes_media_intent(std::string_view prompt, const VisualMediaDetector& visual) {
    const std::string text(pavo_base::strip(prompt));
    // The detector has the first say, and a kind it names is returned as it is, before the
    // question words below are considered. Without a detector the only kind this function can find
    // is music.
    if (visual) {
        std::string kind = visual(text);
        if (!kind.empty()) return kind;
    }
    const std::string lowered = pavo_base::lower(text);
    // Questions about the service are sorted out before the music test, because "如何生成音乐" would
    // match the music pattern as well.
    if (contains_any(lowered, {"怎么", "如何", "为什么", "接口", "api", "定价", "价格", "收费"})) return "";
    return agnes_music_request(text) ? "music" : "";
}

bool agnes_empty_media_promise(std::string_view answer) {
    const std::string_view text = pavo_base::strip(answer);
    return !text.empty() && agnes_empty_promise(text);
}

// The kind must match exactly. The empty string that agnes_media_intent returns for no intent
// throws here like an unknown kind, so callers test for it first.
std::string agnes_media_tool(std::string_view kind) {
    if (kind == "image") return "pavo_generate_image";
    if (kind == "video") return "pavo_generate_video";
    if (kind == "music") return "pavo_generate_music";
    throw AgentRuntimeError("Unsupported Agnes media intent: " + std::string(kind));
}

// ---- the composer's files ----

void consume_composer_files(ConversationApp& app, const ConversationRef& session) {
    ConversationRef conversation = session;
    conversation.reset_rows(&Conversation::attachments);
    const std::string session_id = conversation.text(&Conversation::id);
    // The composer's files are the shown conversation's: a turn of another
    // conversation leaves them.
    StateRef state(app.app_state());
    if (state.text(&AccountState::active_session_id) == session_id)
        state.set(&AccountState::files, std::vector<std::string>());
    // The posted task holds a bare pointer, so app must outlive it. The view is asked for when the
    // task runs, not when it is posted.
    ConversationApp* target = &app;
    // What a host tells its view is drawn only while its conversation is on show.
    app.post_to_ui([target] { tell(target->view(), TurnChange::composer_files); });
}

// ---- running messages ----

MessageRef find_running_message(ConversationApp& app, const RunningMessage& running) {
    // At least one id is needed: with both empty, the run id comparison below would accept a
    // message that stores no run id.
    if (!running || (running.message_id.empty() && running.run_id.empty())) return {};
    const ConversationRef session =
        app.app_state().rows(&AccountState::sessions).find(&Conversation::id, running.conversation_id);
    // Walked from the end: a running answer is among the conversation's newest messages.
    return session.rows(&Conversation::messages).last_where([&](const MessageRef& m) {
        // A message id decides alone; the run id is compared only when the caller has no message
        // id. Only the stored id is trimmed, so the caller's must already be.
        if (!running.message_id.empty())
            return std::string_view(pavo_base::strip(m.text(&Message::message_id))) == running.message_id;
        return m.text(&Message::run_id) == running.run_id;
    });
}

MessageRef resolve_live_run_message(ConversationApp& app, const MessageRef& message) {
    if (!message) return message;
    const std::string root = run_root_of(message);
    // Without a root there is nothing to tie other segments to this message, so it stands for
    // itself.
    if (root.empty()) return message;
    const ConversationRef session =
        app.app_state().rows(&AccountState::sessions).find(&Conversation::id, message.text(&Message::conversation_id));
    // Walked from the end: the run's segments are the conversation's newest messages.
    MessageRef last;
    // The search does two things in one walk: it looks for a running segment and notes in last the
    // newest segment of the run that it passes. For the segments A (running) and B (stopped), in
    // that order, last becomes B and the result is A. If neither runs the result is B, and if the
    // run has no segment here it is the message passed in.
    const MessageRef running = session.rows(&Conversation::messages).last_where([&](const MessageRef& m) {
        if (m.text(&Message::role) != "assistant" || run_root_of(m) != root) return false;
        if (!last) last = m;
        return m.flag(&Message::_running);
    });
    return running ? running : last ? last : message;
}

std::string turn_user_text(ConversationApp& app, const MessageRef& message, std::string_view provider_prompt) {
    if (message) {
        const std::string message_id = message.text(&Message::message_id);
        const std::string run_id = message.text(&Message::run_id);
        const ConversationRef session = app.app_state()
                                            .rows(&AccountState::sessions)
                                            .find(&Conversation::id, message.text(&Message::conversation_id));
        const pavo_state::RefList<Message> items = session.rows(&Conversation::messages);
        // The size stands for "not found". The second walk then starts at the end of the list and
        // returns the newest user text of the conversation.
        std::size_t at = items.size();
        for (std::size_t i = items.size(); i-- > 0;) {
            const MessageRef m = items.at(i); // empty for an element that is no record
            // The run id is used only when the message has no message id, and empty ids are never
            // compared; otherwise two messages without ids would pass for the same one.
            if (m.same(message) || (!message_id.empty() && m.text(&Message::message_id) == message_id) ||
                (message_id.empty() && !run_id.empty() && m.text(&Message::run_id) == run_id)) {
                at = i;
                break;
            }
        }
        // Starts just before the found place: for user, assistant, assistant with the message at
        // index 2, it tries index 1 and returns the content of index 0. Later user messages are
        // thus not taken for this turn's question.
        for (std::size_t i = at; i-- > 0;)
            if (const MessageRef m = items.at(i); m.text(&Message::role) == "user") return m.text(&Message::content);
    }
    // Reached when there is no message or no user message stands before it; the provider's prompt
    // is then the only source.
    return visible_user_text(provider_prompt);
}

void event_close_all_running(const pavo_state::RefList<ActivityRow>& events, std::string_view status) {
    // Taken once, so that the rows closed by one call share the same end time.
    const double now = codex_event_stream::epoch_seconds();
    for (pavo_state::ActivityRowRef row : events) {
        // Lowered before comparing, so that the "inProgress" which codex_event_stream writes is
        // recognised as "inprogress". A row in another state keeps its status and its end.
        const std::string s = pavo_base::lower(row.text(&ActivityRow::status));
        if (s == "active" || s == "inprogress" || s == "pending" || s == "in_progress" || s == "running") {
            row.set(&ActivityRow::status, std::string(status));
            row.set(&ActivityRow::end, now);
        }
    }
}

// Closes only the newest matching row and returns; older running rows stay open. It also knows
// fewer states than event_close_all_running: rows marked "inProgress" or "in_progress" are passed
// over.
void event_close_running(const pavo_state::RefList<ActivityRow>& events, std::string_view status) {
    const double now = codex_event_stream::epoch_seconds();
    const std::vector<pavo_state::ActivityRowRef> rows = events.records();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        pavo_state::ActivityRowRef row = *it;
        const std::string s = pavo_base::lower(row.text(&ActivityRow::status));
        if (s == "running" || s == "active" || s == "pending") {
            row.set(&ActivityRow::status, std::string(status));
            row.set(&ActivityRow::end, now);
            return;
        }
    }
}

void event_finish(ConversationApp& app, const MessageRef& message, bool ok, std::string_view /*detail*/) {
    // The caller may hold an earlier segment of the run, so the closing is applied to the segment
    // that is live now.
    MessageRef live = resolve_live_run_message(app, message);
    if (!live) return;
    if (!live.has(&Message::agent_events)) live.reset_rows(&Message::agent_events);
    event_close_running(live.rows(&Message::agent_events), ok ? "done" : "error");
    live.set(&Message::agent_event_open, false);
    live.set(&Message::event_collapsed, true);
    // A message without a run id is still closed and folded, but no redraw is posted for it.
    if (live.text(&Message::run_id).empty()) return;
    // The task keeps its own handle to the message but only a pointer to app, which must still
    // exist when the task runs.
    ConversationApp* a = &app;
    app.post_to_ui([a, live] { a->view().message_changed(live, MessageChange::stream); });
}

namespace {

// The conversation the answer goes to: `target_id` in the window's list, the
// one `app` serves when no id is given; empty when the conversation was
// deleted while its turn ran.
ConversationRef answer_session(ConversationApp& app, const std::string& target_id) {
    if (target_id.empty()) return app.session();
    const ConversationRef found =
        StateRef(app.app_state()).rows(&AccountState::sessions).find(&Conversation::id, target_id);
    // Deleted: the answer has no place any more, and the conversation on show
    // is another one; it goes without a word, as the user deleted it.
    return found;
}

// The finished answer: its text and outcome, what it carries over from the
// running segment it replaces (in this order, each only when the segment
// stores it), the last Codex token figure, and its run's activity closed.
MessageRef finished_answer(ConversationApp& app, const MessageRef& running, std::string_view content, bool ok) {
    MessageRef answer = MessageRef::make();
    answer.set(&Message::role, "assistant");
    answer.set(&Message::content, std::string(content));
    answer.set(&Message::ts, codex_event_stream::epoch_seconds());
    answer.set(&Message::ok, ok);
    // The ids keep the answer tied to its run for later lookups. The running mark is not in this
    // list, so the finished answer does not inherit it.
    carry_fields(answer, running, &Message::message_id, &Message::conversation_id, &Message::metadata, &Message::run_id,
                 &Message::root_run_id, &Message::token_usage, &Message::tokens_used, &Message::agent_id,
                 &Message::agent_name, &Message::model_id, &Message::transient_skills, &Message::mounted_skill_names,
                 &Message::office_task, &Message::expected_artifact_path, &Message::expected_artifact_format,
                 &Message::response_language);
    // Comes after the carried token fields, so that a figure parsed from the console transcript is
    // not overwritten by the segment's older one.
    if (const auto parsed = app.turn().last_codex_parsed(); parsed && !parsed->tokens.empty()) {
        message_model::set_token_count(answer, parsed->tokens);
    }
    // The streamed rows and side texts of the running segment are not carried over: the answer
    // starts with empty lists and blank texts, and its content stands for them.
    answer.reset_rows(&Message::agent_events);
    answer.reset_rows(&Message::codex_events);
    for (auto field : {&Message::thinking, &Message::reasoning, &Message::execution_log, &Message::raw_output})
        answer.set(field, "");
    answer.set(&Message::agent_event_open, false);
    answer.set(&Message::event_collapsed, true);
    return answer;
}

// The run's steering segments that never showed anything removed, and every
// assistant segment of the run closed (not running, its activity folded and
// ended). A part of the run that the user's guidance closed keeps the answer
// it had written into its rows as its own text: folded, its rows no longer
// show it, and the text would be gone from the conversation. True when a
// segment was removed.
bool close_run_segments(pavo_state::RefList<Message>& messages, const MessageRef& completed,
                        const std::string& completed_root, bool ok) {
    // Only segments marked transient can go, and the completed message is exempt even when its
    // answer is empty. A single non-empty text or activity list is enough to keep a segment.
    const bool removed_any = messages.erase_if([&](const MessageRef& segment) {
        if (segment.same(completed) || segment.text(&Message::role) != "assistant" ||
            !segment.flag(&Message::_transient_run_segment) || run_root_of(segment) != completed_root)
            return false;
        bool meaningful = false;
        for (auto field : {&Message::content, &Message::thinking, &Message::reasoning, &Message::execution_log,
                           &Message::raw_output})
            meaningful = meaningful || segment.flag(field);
        meaningful = meaningful || segment.flag(&Message::agent_events) || segment.flag(&Message::codex_events);
        return !meaningful;
    }) > 0;
    for (MessageRef segment : messages) {
        if (segment.text(&Message::role) != "assistant" || run_root_of(segment) != completed_root) continue;
        // A mark left behind would make resolve_live_run_message and the search in replace_running
        // take this segment for one that still runs.
        segment.erase(&Message::_running);
        // Only blank segments are filled, so text already written is not replaced. The completed
        // message is left out: its content is the final answer, even if that is empty.
        if (!segment.same(completed) && pavo_base::strip(segment.text(&Message::content)).empty()) {
            std::string written = codex_event_stream::streamed_answer_text(segment);
            if (!written.empty()) segment.set(&Message::content, std::move(written));
        }
        segment.set(&Message::agent_event_open, false);
        segment.set(&Message::event_collapsed, true);
        // The outcome of the whole run goes to rows that are still open; a tool row that already
        // ended as failed stays failed in a successful run.
        for (auto field : {&Message::agent_events, &Message::codex_events})
            event_close_all_running(segment.rows(field), ok ? "completed" : "failed");
    }
    return removed_any;
}

// The assistant messages to redraw: one per run id, of the completed run only
// when it has a root.
std::vector<MessageRef> messages_to_redraw(const pavo_state::RefList<Message>& messages,
                                           const std::string& completed_root) {
    std::vector<MessageRef> refresh;
    std::set<std::string> seen;
    for (const MessageRef m : messages) {
        if (m.text(&Message::role) != "assistant") continue;
        // With an empty root this test is skipped, and assistant messages of other runs become
        // candidates too.
        if (!completed_root.empty() && run_root_of(m) != completed_root) continue;
        const std::string id = m.text(&Message::run_id);
        // insert tells whether the id is new, so the first message in list order stands for its
        // run id. Messages without a run id are left out; if nothing remains, redraw_replaced
        // falls back to the whole list.
        if (!id.empty() && seen.insert(id).second) refresh.push_back(m);
    }
    return refresh;
}

// The changed messages redrawn in the conversation's view, else (a segment
// removed, nothing to redraw or a redraw failed) the whole list.
void redraw_replaced(ConversationApp& app, const std::vector<MessageRef>& refresh, bool removed_any) {
    // Redrawing single messages cannot take a removed segment off the page, so a removal calls for
    // the whole list.
    bool refreshed = !refresh.empty() && !removed_any;
    if (refreshed) {
        for (const MessageRef& m : refresh) {
            try {
                app.view().message_changed(m, MessageChange::content);
            } catch (...) {
                pavo_base::drop_error(std::current_exception(), "the conversation is drawn whole below instead");
                // The loop goes on after a failure: the remaining messages are still tried, and
                // the whole list is drawn afterwards.
                refreshed = false;
            }
        }
    }
    if (!refreshed) {
        try {
            tell_list_changed(app.view());
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "the answer is saved; the next redraw of the conversation shows it");
        }
    }
}

} // namespace

ReplaceRunningResult replace_running(ConversationApp& app, std::string_view content, bool ok,
                                     std::string_view conversation_id, std::string_view root_run_id,
                                     const std::function<void()>& render_sessions) {
    ReplaceRunningResult out;
    // Both ids are trimmed first, so one made of blanks counts as not given.
    const std::string target_id(pavo_base::strip(conversation_id));
    const std::string root_id(pavo_base::strip(root_run_id));
    MessageRef completed;
    std::vector<MessageRef> refresh;
    bool removed_any = false;
    bool on_screen = false;
    {
        ConversationRef session = answer_session(app, target_id);
        // Leaves before written is set and before anything is saved or drawn, which is how the
        // caller learns that the answer was not stored.
        if (!session && !target_id.empty()) return out;
        pavo_state::RefList<Message> messages = session.ensure_rows(&Conversation::messages);
        // With a root id only that run's message is taken, so another run in the same conversation
        // keeps its own. Without one the newest running message is taken, whichever run it belongs
        // to.
        MessageRef running = messages.last_where([&](const MessageRef& m) {
            return m.flag(&Message::_running) && (root_id.empty() || run_root_of(m) == root_id);
        });
        MessageRef answer = finished_answer(app, running, content, ok);
        if (running) {
            // The running message is filled in rather than exchanged, so it keeps its place in the
            // list and handles to it held elsewhere now lead to the answer.
            running.assign_from(answer);
            completed = running;
        } else {
            completed = messages.append(answer);
        }
        message_model::ensure_message_identity(completed, session.text(&Conversation::id));
        std::string completed_root = run_root_of(completed);
        // The message's own root comes first and the caller's is the fallback. If both are empty,
        // no segment is closed or removed.
        if (completed_root.empty()) completed_root = root_id;
        if (!completed_root.empty()) removed_any = close_run_segments(messages, completed, completed_root, ok);
        session.set(&Conversation::updated_at, codex_event_stream::epoch_seconds());
        // A turn may end in a conversation that is not on show; its answer is stored all the same,
        // but the view is left alone.
        on_screen = StateRef(app.app_state()).text(&AccountState::active_session_id) == session.text(&Conversation::id);
        refresh = messages_to_redraw(messages, completed_root);
    }
    // Saved before the callback and the view are called, so that a failure in drawing cannot cost
    // the answer.
    app.save_state();
    out.message = completed;
    out.written = true;
    // Runs whether or not the conversation is on show, since the list of conversations can change
    // with its new update time.
    if (render_sessions) {
        try {
            render_sessions();
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "the list is drawn again with the next change of the conversations");
        }
    }
    if (on_screen) redraw_replaced(app, refresh, removed_any);
    return out;
}

} // namespace pavo_runtime::core
