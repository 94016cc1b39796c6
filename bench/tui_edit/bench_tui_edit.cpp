#include <benchmark/benchmark.h>

#include "cli/tui/navigation/app.h"
#include "cli/tui/loop/table.h"
#include "cli/tui/terminal/buffer.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/frame/views.h"
#include "json/codec.h"
#include "json/writer.h"

namespace {

// The table the App's keys and the frames read, built once as the run loop
// builds and holds it.
const brindle::cli::tui::navigation::Modules& held_table() {
    static const brindle::cli::tui::loop::HeldTable table;
    return table.table();
}

} // namespace

using namespace brindle;
using namespace brindle::cli::tui;

namespace {

using brindle::cli::tui::terminal::Buffer;
using brindle::cli::tui::terminal::kControl;
using brindle::cli::tui::terminal::KeyCode;
using brindle::cli::tui::terminal::KeyEvent;

std::string big_json(int lines) {
    std::string s = "{\n";
    for (int i = 0; i < lines - 2; ++i)
        s += "  \"key_" + std::to_string(i) + "\": \"value " + std::to_string(i) + "\"" + (i + 3 < lines ? "," : "") +
             "\n";
    return s + "}";
}

void BM_EditorOpen10kLineJson(benchmark::State& state) {
    const std::string text = big_json(10000);
    for (auto _ : state) {
        frame::editor::EditorState ed("JSON", frame::editor::EditorKind::Json, {}, text);
        benchmark::DoNotOptimize(ed.lines.data());
    }
}
BENCHMARK(BM_EditorOpen10kLineJson)->Unit(benchmark::kMillisecond);

// One typed character on a 2,000-character wrapped line, then the frame.
void BM_EditorKeyAndFrame(benchmark::State& state) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, held_table());
    a.width = 120;
    a.height = 40;
    std::string text = big_json(2000);
    text.insert(text.find('\n') + 1, "  \"long\": \"" + std::string(2000, 'x') + "\",\n");
    frame::editor::open_editor(a, "JSON", frame::editor::EditorKind::Json, text, {});
    auto* ed = static_cast<frame::editor::EditorState*>(a.editor.get());
    ed->cursor_row = 1;
    ed->cursor_col = 1000;
    Buffer frame(120, 40);
    bool insert = true;
    for (auto _ : state) {
        a.handle_key(d, insert ? KeyEvent{KeyCode::Char, U'y'} : KeyEvent{KeyCode::Backspace});
        insert = !insert;
        frame::draw(frame, a, d);
    }
}
BENCHMARK(BM_EditorKeyAndFrame)->Unit(benchmark::kMicrosecond);

provider_form::ProviderForm form_with_keys(int keys) {
    json::Object env;
    for (int i = 0; i < keys; ++i)
        env.insert_or_assign("EXTRA_" + std::to_string(i), json::Value("value " + std::to_string(i)));
    json::Object settings;
    settings.insert_or_assign("env", json::Value(std::move(env)));
    core::Provider p;
    p.id = "p";
    p.name = "Bench";
    p.settings_config = json::Value(std::move(settings));
    return provider_form::form_from_provider(core::AppType::Claude, p, std::nullopt);
}

void BM_ProviderFormFrame200Keys(benchmark::State& state) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, held_table());
    a.width = 120;
    a.height = 40;
    a.form = std::make_shared<provider_form::ProviderForm>(form_with_keys(200));
    Buffer frame(120, 40);
    for (auto _ : state) frame::draw(frame, a, d);
}
BENCHMARK(BM_ProviderFormFrame200Keys)->Unit(benchmark::kMicrosecond);

// The usage-query page of the form: the fields beside the extractor code and
// the script instructions (the same "provider form frame" budget).
void BM_UsageQueryPageFrame(benchmark::State& state) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, held_table());
    a.width = 120;
    a.height = 40;
    auto f = form_with_keys(200);
    f.usage.open = true;
    f.usage.enabled = true;
    provider_form::apply_usage_template(f.usage, 2, "https://api.example");
    f.usage.pane = provider_form::kUsagePaneScript;
    a.form = std::make_shared<provider_form::ProviderForm>(std::move(f));
    Buffer frame(120, 40);
    for (auto _ : state) frame::draw(frame, a, d);
}
BENCHMARK(BM_UsageQueryPageFrame)->Unit(benchmark::kMicrosecond);

// `?` on a form field: the page is chosen, opened and drawn; `?` closes it.
void BM_FieldHelpKeyAndFrame(benchmark::State& state) {
    data::UiData d;
    navigation::App a(core::AppType::Claude, held_table());
    a.width = 80;
    a.height = 24;
    a.form = std::make_shared<provider_form::ProviderForm>(form_with_keys(20));
    Buffer frame(80, 24);
    for (auto _ : state) {
        a.handle_key(d, {KeyCode::Char, U'?'});
        frame::draw(frame, a, d);
        a.handle_key(d, {KeyCode::Char, U'?'});
    }
}
BENCHMARK(BM_FieldHelpKeyAndFrame)->Unit(benchmark::kMicrosecond);

void BM_FormJsonRoundTrip(benchmark::State& state) {
    auto f = form_with_keys(20);
    for (auto _ : state) {
        const json::Value v = f.to_provider_json();
        auto p = json::from_value<core::Provider>(v);
        auto back = provider_form::form_from_provider(core::AppType::Claude, *p, std::nullopt);
        benchmark::DoNotOptimize(back.inputs.size());
    }
}
BENCHMARK(BM_FormJsonRoundTrip)->Unit(benchmark::kMicrosecond);

// Typing into the filter over 500 providers, each key redrawn.
void BM_FilterTyping500Providers(benchmark::State& state) {
    data::UiData d;
    for (int i = 0; i < 500; ++i) {
        data::ProviderRow r;
        r.id = "p" + std::to_string(i);
        r.name = (i % 3 == 0 ? "中转站 " : "Relay ") + std::to_string(i);
        r.base_url = "https://relay" + std::to_string(i) + ".example/v1";
        d.providers.push_back(r);
    }
    navigation::App a(core::AppType::Claude, held_table());
    a.navigate({navigation::RouteKind::Providers});
    a.filter_editing = true;
    Buffer frame(120, 40);
    const char32_t word[] = {U'r', U'e', U'l', U'a', U'y', U' ', U'4'};
    std::size_t i = 0;
    for (auto _ : state) {
        if (i % 8 == 7) a.handle_key(d, {KeyCode::Char, U'u', kControl}), a.filter.clear();
        else a.handle_key(d, {KeyCode::Char, word[i % 8 % 7]});
        ++i;
        frame::draw(frame, a, d);
    }
}
BENCHMARK(BM_FilterTyping500Providers)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
