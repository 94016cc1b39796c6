// Loading and saving the application state document: 150 conversations of 40
// messages, and one conversation of 100,000 messages (the long history the
// window pages through). Default settings, real files in a temporary folder.
//
//   * Load: `pavo_app::load_state` on the account's file (read, the codec's
//     records, the repair of interrupted replies, the check of the saved
//     texts kept from the file: the records the window holds),
//     against the same steps as the tree-only loader did them before the
//     records (baseline, measured in the same run: two parses, the first for
//     the keep-aside check, and the repair on the tree).
//   * Save: a save after one message changed, as the window makes it: the
//     text gathered on the window's thread (only the changed message written
//     anew) and the writer thread's ".json.tmp" sibling, fsync and rename,
//     against the records serialised whole and written the same way (the
//     plain save, baseline). The first save after the load, whose unchanged
//     messages are the text read at start, is figured apart.
// Target: after / baseline <= 1.0 for each; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <optional>
#include <map>
#include <string>

#include <fmt/format.h>

#include "pavo_app/window_state/app_state.h"
#include "pavo_state/codec.h"
#include "pavo_state/refs.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// Messages as a turn leaves them: the user's with its identity, the answer
// with its run fields, activity rows and token usage.
Dict message(int s, int m) {
    const std::string id = fmt::format("msg-{:08x}{:024x}", s, m);
    const std::string conversation = fmt::format("conv-{}", s);
    if (m % 2 == 0)
        return Dict{{"role", "user"},
                    {"content", fmt::format("第 {} 个问题：请检查项目里的配置文件并说明 how it is loaded.", m)},
                    {"ts", 1714000000.25 + m},
                    {"response_language", "zh"},
                    {"message_id", id},
                    {"conversation_id", conversation},
                    {"metadata", Dict()}};
    List rows;
    for (int r = 0; r < 3; ++r)
        rows.push_back(Dict{{"id", fmt::format("item-{}", r)},
                            {"type", r == 1 ? "commandExecution" : "reasoning"},
                            {"status", "completed"},
                            {"text", "已核对任务要求与当前工作区。"},
                            {"startedAt", 1714000000.5 + m},
                            {"updatedAt", 1714000001.5 + m}});
    return Dict{{"role", "assistant"},
                {"content", fmt::format("这是第 {} 条回答，包含 **Markdown** 和 `code`，以及一段较长的说明文字。\n\n"
                                        "1. first step\n2. second step",
                                        m)},
                {"ts", 1714000000.5 + m},
                {"run_id", fmt::format("run-{}-{}", s, m)},
                {"agent_id", "codex"},
                {"agent_name", "Codex"},
                {"model_id", "deepseek-v4-pro"},
                {"agent_event_open", false},
                {"execution_log", ""},
                {"access_mode", "请求批准"},
                {"change_approved", false},
                {"codex_events", rows},
                {"message_id", id},
                {"conversation_id", conversation},
                {"metadata", Dict()},
                {"event_collapsed", true},
                {"token_usage", Dict{{"input_tokens", 1200 + m}, {"output_tokens", 300}}}};
}

std::string state_text(int sessions, int messages) {
    List list;
    for (int s = 0; s < sessions; ++s) {
        List msgs;
        msgs.reserve(static_cast<std::size_t>(messages));
        for (int m = 0; m < messages; ++m) msgs.push_back(message(s, m));
        list.push_back(Dict{{"id", fmt::format("conv-{}", s)},
                            {"title", fmt::format("会话 {}", s)},
                            {"created_at", 1714000000.0 + s},
                            {"updated_at", 1714000000.0 + s},
                            {"messages", msgs}});
    }
    return pavo_app::window_state::serialize_state(
        Dict{{"workspace_name", "Pavo"},
             {"workspace_path", "/home/user/.local/share/Pavo/projects/Pavo"},
             {"active_session_id", "conv-0"},
             {"active_model", "deepseek-v4-pro"},
             {"active_agent", "Codex"},
             {"selected_skills", List{"docx"}},
             {"files", List()},
             {"sessions", list},
             {"access_mode", "请求批准"}});
}

struct Case {
    const char* name;
    int sessions, messages;
};
constexpr Case kCases[] = {{"150x40", 150, 40}, {"1x100000", 1, 100000}};

struct Files {
    testing_support::TempDir dir;
    pavo_app::window_state::StatePaths paths{dir / "data", dir / "settings", dir / "app", dir / "projects" / "Pavo"};
    const std::string key = "0123456789abcdef0123456789abcdef";
    fs::path target = *pavo_app::window_state::account_state_file(paths, key);
    std::string text;
    explicit Files(const Case& c) : text(state_text(c.sessions, c.messages)) {
        pavo_app::window_state::write_state_text(target, text);
    }
};

// ---- the baseline: the tree-only loader's steps, as they were ----

int baseline_finalize(const Dict& state) {
    int changed = 0;
    Value sessions = state.get("sessions");
    if (!sessions.is_list()) return 0;
    for (Value& s : sessions.as_list()) {
        if (!s.is_dict()) continue;
        const Dict& session = s.as_dict();
        if (pavo_base::text_form(session.get("id")) == pavo_app::window_state::kEventStreamDemoId) continue;
        Value messages = session.get("messages");
        if (!messages.is_list()) continue;
        List list = messages.as_list();
        List kept;
        int here = 0;
        for (Value& m : list) {
            if (!m.is_dict() || !pavo_base::truthy(m.get("_running"))) {
                kept.push_back(m);
                continue;
            }
            ++here;
            Dict msg = m.as_dict();
            if (pavo_base::strip(pavo_base::text_form(msg.get("content"))).empty()) continue;
            msg.erase("_running");
            msg.set("agent_event_open", false);
            msg.set("event_collapsed", true);
            kept.push_back(m);
        }
        if (here) list.items() = std::move(kept.items());
        changed += here;
    }
    return changed;
}

Dict baseline_load(const fs::path& target) {
    auto bytes = pavo_base::read_file_bytes(target);
    // The keep-aside check parsed the text once, the loader a second time;
    // a long text was parsed a third time beside it, as the first save's snapshot.
    auto checked = pavo_base::parse_json(*bytes);
    benchmark::DoNotOptimize(checked);
    std::future<std::optional<Dict>> snapshot;
    if (bytes->size() >= (8u << 20))
        snapshot = std::async(std::launch::async, [&bytes]() -> std::optional<Dict> {
            auto parsed = pavo_base::parse_json(*bytes);
            return parsed->as_dict();
        });
    auto parsed = pavo_base::parse_json(*bytes);
    Dict doc = parsed->as_dict();
    std::optional<Dict> copy;
    if (snapshot.valid()) copy = snapshot.get();
    baseline_finalize(doc);
    benchmark::DoNotOptimize(copy);
    return doc;
}

std::map<std::string, double>& means() {
    static std::map<std::string, double> m;
    return m;
}

template <class Body>
void measure(benchmark::State& state, const std::string& name, Body&& body) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        total += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    if (state.iterations() > 0) means()[name] = total / static_cast<double>(state.iterations());
}

} // namespace

// The saves run before the loads, a case's baseline and records one after the
// other: a load of the long history leaves the glibc arena of its reader
// thread (std::async) full of freed chunks once its tree is gone, and the
// next thread to start (a StateWriter's) takes that arena over and sorts all
// of them at its first allocations (about 250 ms of a 150 x 40 first save).
// A user's process has loaded one document, whose tree is still alive, before
// its first save.
// One save: before each, one message of the window's records changes (as a
// turn or a rename does). After: the window's save (save_text, then the
// program's StateWriter); before: the records serialised whole, written by
// the same steps.
static void BM_SaveState(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const bool after = state.range(1) == 1;
    state.SetLabel(fmt::format("{} {}", c.name, after ? "records" : "baseline"));
    Files files(c);
    const pavo_state::StateRef window = pavo_app::window_state::load_state(files.paths, files.target, files.key);
    pavo_app::window_state::StateWriter writer;
    int change = 0;
    auto save = [&] {
        window.rows(&pavo_state::AccountState::sessions)
            .at(0)
            .rows(&pavo_state::Conversation::messages)
            .last()
            .set(&pavo_state::Message::content, fmt::format("changed {}", ++change));
        const auto start = std::chrono::steady_clock::now();
        if (after) {
            writer.submit(files.target, pavo_state::save_text(*window.record()));
            if (!writer.flush()) state.SkipWithError("the save failed");
        } else {
            pavo_app::window_state::write_state_text(files.target, pavo_state::write_text(*window.record()));
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // The first save after the load: figured apart.
    const double first = save();
    means()[fmt::format("first save {} {}", c.name, after ? "after" : "before")] = first;
    state.counters["first_save_ms"] = first;
    double total = 0;
    for (auto _ : state) {
        const double ms = save();
        total += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    if (state.iterations() > 0)
        means()[fmt::format("save {} {}", c.name, after ? "after" : "before")] =
            total / static_cast<double>(state.iterations());
    auto written = pavo_base::read_file_bytes(files.target);
    if (!written || *written != pavo_state::write_text(*window.record()))
        state.SkipWithError("the file is not the records' text");
}
BENCHMARK(BM_SaveState)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

static void BM_LoadState(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const bool after = state.range(1) == 1;
    state.SetLabel(fmt::format("{} {}", c.name, after ? "records" : "baseline"));
    Files files(c);
    state.counters["state_MB"] = static_cast<double>(files.text.size()) / 1e6;
    measure(state, fmt::format("load {} {}", c.name, after ? "after" : "before"), [&] {
        if (after) benchmark::DoNotOptimize(pavo_app::window_state::load_state(files.paths, files.target, files.key));
        else benchmark::DoNotOptimize(baseline_load(files.target));
    });
}
BENCHMARK(BM_LoadState)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nstate document, mean ms (target: after / before <= 1.0)\n");
    for (const char* op : {"load", "save", "first save"}) {
        for (const Case& c : kCases) {
            const auto before = means().find(fmt::format("{} {} before", op, c.name));
            const auto after = means().find(fmt::format("{} {} after", op, c.name));
            if (before == means().end() || after == means().end()) continue;
            const double ratio = after->second / before->second;
            std::printf("  %-10s %-9s before %8.1f  after %8.1f  ratio %.2f  %s\n", op, c.name, before->second,
                        after->second, ratio, ratio <= 1.0 ? "met" : "MISSED");
        }
    }
    return 0;
}
