#include "pavo_runtime/core/event_stream_demo.h"

#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/core/demo_support.h"

namespace pavo_runtime::event_stream_demo {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

struct Row {
    const char* id;
    const char* type;
    const char* status;
    const char* extra_key; // "command", "tool" or nullptr
    const char* text;
    double started;
    double updated;
};

constexpr Row kRows[] = {
    {"demo-reasoning-complete", "reasoning", "completed", nullptr, "已核对任务要求与当前工作区。", 0.01, 0.1},
    {"demo-command-complete", "commandExecution", "completed", "command", "检查项目文件", 0.11, 0.2},
    {"demo-progress-after-command", "agentMessage", "completed", nullptr,
     "项目文件已经核对完毕，接下来读取配置并确认当前状态。", 0.205, 0.209},
    {"demo-tool-complete", "mcpToolCall", "completed", "tool", "读取配置", 0.21, 0.3},
    {"demo-progress-after-tool", "agentMessage", "completed", nullptr, "配置与预期一致，现在整理检查结果。", 0.305,
     0.309},
    {"demo-running", "activity", "inProgress", nullptr, "正在整理结果", 0.31, 0.31},
};

bool sound(const List& messages) {
    if (messages.empty()) return false;
    const Dict* last = messages.items().back().if_dict();
    if (!last || !pavo_base::truthy(last->get("event_stream_demo"))) return false;
    return pavo_base::truthy(last->get("_running")) && pavo_base::truthy(last->get("codex_events")) &&
           demo_support::whole_number(last->get("event_stream_demo_version")) >= DEMO_STREAM_VERSION;
}

} // namespace

List messages(double now) {
    List events;
    for (const Row& row : kRows) {
        Dict event{{"id", row.id}, {"type", row.type}, {"status", row.status}};
        if (row.extra_key) event.set(row.extra_key, row.text);
        event.set("text", row.text);
        event.set("startedAt", now + row.started);
        event.set("updatedAt", now + row.updated);
        events.push_back(event);
    }
    Dict user{{"role", "user"}, {"content", "这是本地事件流演示。不会调用模型，也不会消耗额度。"}, {"ts", now}};
    Dict answer{{"role", "assistant"},
                {"content", ""},
                {"ts", now + 0.001},
                {"message_id", "pavo-event-stream-demo-message"},
                {"run_id", "pavo-event-stream-demo-run"},
                {"agent_name", "Codex"},
                {"_running", true},
                {"event_stream_demo", true},
                {"event_stream_demo_version", DEMO_STREAM_VERSION},
                {"codex_events", events}};
    return List{user, answer};
}

bool ensure_event_stream_demo_session(const Value& state_value) {
    AppStateLock lock;
    Dict state;
    if (const Dict* d = state_value.if_dict()) state = *d;
    else return false;
    List sessions = demo_support::sessions_of(state);
    Dict* demo = demo_support::find_conversation(sessions, DEMO_SESSION_ID);
    const double now = demo_support::now_seconds();
    List desired = messages(now);
    if (!demo) {
        sessions.push_back(Dict{{"id", DEMO_SESSION_ID},
                                {"title", DEMO_SESSION_TITLE},
                                {"created_at", now},
                                {"updated_at", now},
                                {"messages", desired},
                                {"local_demo", true}});
        return true;
    }
    bool changed = false;
    const Value title = demo->get("title");
    if (!(title.is_string() && title.as_string() == DEMO_SESSION_TITLE)) {
        demo->set("title", DEMO_SESSION_TITLE);
        changed = true;
    }
    const Value messages = demo->get("messages");
    const List* list = messages.if_list();
    if (!list || !sound(*list)) {
        demo->set("messages", desired);
        changed = true;
    }
    demo->set("local_demo", true);
    return changed;
}

} // namespace pavo_runtime::event_stream_demo
