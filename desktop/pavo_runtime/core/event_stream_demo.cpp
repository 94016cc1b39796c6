/*
 * Builds a two-message conversation whose answer stays marked as running, and keeps it in the
 * account's session list. ensure_event_stream_demo_session finds it by its fixed id, appends it
 * when absent, and otherwise replaces only the parts that fail a check. The state is changed in
 * place, and the result tells the caller whether saving is due.
 */
#include "pavo_runtime/core/event_stream_demo.h"

#include "pavo_runtime/core/demo_support.h"
#include "pavo_runtime/core/state_names.h"

namespace pavo_runtime::core::event_stream_demo {

namespace {

// What a row names beside its text.
enum class Extra { none, command, tool };

// `started` and `updated` are offsets in seconds from the instant given to messages(), not
// absolute times. `extra` picks the second field that receives the same text as `text`.
struct Row {
    const char* id;
    const char* type;
    const char* status;
    Extra extra;
    const char* text;
    double started;
    double updated;
};

// Listed in time order, each row starting after the one before was last updated; messages()
// appends them in this order. Only the last is still in progress, which fits an answer marked as
// running.
constexpr Row kRows[] = {
    {"demo-reasoning-complete", "reasoning", "completed", Extra::none, "已核对任务要求与当前工作区。", 0.01, 0.1},
    {"demo-command-complete", "commandExecution", "completed", Extra::command, "检查项目文件", 0.11, 0.2},
    {"demo-progress-after-command", "agentMessage", "completed", Extra::none,
     "项目文件已经核对完毕，接下来读取配置并确认当前状态。", 0.205, 0.209},
    {"demo-tool-complete", "mcpToolCall", "completed", Extra::tool, "读取配置", 0.21, 0.3},
    {"demo-progress-after-tool", "agentMessage", "completed", Extra::none, "配置与预期一致，现在整理检查结果。", 0.305,
     0.309},
    {"demo-running", "activity", "inProgress", Extra::none, "正在整理结果", 0.31, 0.31},
};

// The demo's version: a number, or a text that must hold a whole one.
std::int64_t demo_version(const MessageRef& message) {
    // A numeric value wins; otherwise the field is read as text. An empty text counts as 0, which
    // is below DEMO_STREAM_VERSION, so such a demo is rebuilt.
    if (const auto n = message.get(&Message::event_stream_demo_version)) return demo_support::whole_number(*n);
    return demo_support::whole_number(message.text(&Message::event_stream_demo_version));
}

// Judges the stored list by its last message alone. The empty check must come first, since size()
// - 1 needs at least one message. The demo flag is tested before the version is read, so the
// version of an unrelated message is never parsed.
bool sound(const pavo_state::RefList<Message>& messages) {
    if (messages.empty()) return false;
    const MessageRef last = messages.at(messages.size() - 1);
    if (!last.flag(&Message::event_stream_demo)) return false;
    return last.flag(&Message::_running) && last.flag(&Message::codex_events) &&
           demo_version(last) >= DEMO_STREAM_VERSION;
}

} // namespace

// Every time is derived from `now`: with now = 1000 the command row starts at 1000.11 and is
// updated at 1000.2, while the answer is stamped 1000.001, just after the user's message.
pavo_state::RefList<Message> messages(double now) {
    auto events = pavo_state::RefList<ActivityRow>::make();
    for (const Row& row : kRows) {
        ActivityRowRef event = ActivityRowRef::make();
        event.set(&ActivityRow::id, row.id);
        event.set(&ActivityRow::type, row.type);
        event.set(&ActivityRow::status, row.status);
        if (row.extra == Extra::command) event.set(&ActivityRow::command, row.text);
        if (row.extra == Extra::tool) event.set(&ActivityRow::tool, row.text);
        event.set(&ActivityRow::text, row.text);
        event.set(&ActivityRow::startedAt, now + row.started);
        event.set(&ActivityRow::updatedAt, now + row.updated);
        events.append(event);
    }
    MessageRef user = MessageRef::make();
    user.set(&Message::role, "user");
    user.set(&Message::content, "这是本地事件流演示。不会调用模型，也不会消耗额度。");
    user.set(&Message::ts, now);
    MessageRef answer = MessageRef::make();
    answer.set(&Message::role, "assistant");
    // The answer has no text of its own; what it shows is carried by the event rows set below.
    answer.set(&Message::content, "");
    answer.set(&Message::ts, now + 0.001);
    answer.set(&Message::message_id, "pavo-event-stream-demo-message");
    answer.set(&Message::run_id, "pavo-event-stream-demo-run");
    answer.set(&Message::agent_name, "Codex");
    answer.set(&Message::_running, true);
    answer.set(&Message::event_stream_demo, true);
    // Must be the current version, or sound() would reject the pair on the next call and rebuild
    // it each time.
    answer.set(&Message::event_stream_demo_version, DEMO_STREAM_VERSION);
    answer.set(&Message::codex_events, events);
    auto pair = pavo_state::RefList<Message>::make();
    pair.append(user);
    pair.append(answer);
    return pair;
}

bool ensure_event_stream_demo_session(StateRef state) {
    if (!state) return false;
    pavo_state::RefList<Conversation> sessions = demo_support::sessions_of(state);
    ConversationRef demo = sessions.find(&Conversation::id, DEMO_SESSION_ID);
    const double now = demo_support::now_seconds();
    const pavo_state::RefList<Message> desired = messages(now);
    if (!demo) {
        ConversationRef conversation = ConversationRef::make();
        conversation.set(&Conversation::id, DEMO_SESSION_ID);
        conversation.set(&Conversation::title, DEMO_SESSION_TITLE);
        conversation.set(&Conversation::created_at, now);
        conversation.set(&Conversation::updated_at, now);
        conversation.set(&Conversation::messages, desired);
        conversation.set(&Conversation::local_demo, true);
        sessions.append(conversation);
        return true;
    }
    bool changed = false;
    const std::string* title = demo.string(&Conversation::title);
    if (!(title && *title == DEMO_SESSION_TITLE)) {
        demo.set(&Conversation::title, DEMO_SESSION_TITLE);
        changed = true;
    }
    // The list is replaced as a whole, never patched. A message added after the demo answer
    // becomes the last one, lacks the demo flag, and so brings back the fresh pair.
    const pavo_state::RefList<Message> stored = demo.rows(&Conversation::messages);
    if (!stored.present() || !sound(stored)) {
        demo.set(&Conversation::messages, desired);
        changed = true;
    }
    // Set on each repair pass without counting as a change, so this alone does not ask the caller
    // to save.
    demo.set(&Conversation::local_demo, true);
    return changed;
}

} // namespace pavo_runtime::core::event_stream_demo
