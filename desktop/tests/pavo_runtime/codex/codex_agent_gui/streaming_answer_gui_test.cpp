// A real Codex turn streaming a Markdown answer into the widget conversation
// view (the one the program shows when the web view cannot start), under
// openbox and on a bare server: as the answer grows it stands formatted in the
// answer's place, wrapped to the column, never as raw Markdown in the
// activity rows, and the column is never without it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "pavo_app/chat_page/chat_page.h"
#include "pavo_app/main_window/app.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "testing/xvfb.h"
#include "tests/support/long_answers.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/runtime_codex_window.h"

using namespace pavo_app;
using pavo_app::chat_page::ChatPage;
using pavo_app::main_window::App;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;
using testing_support::BodyChunk, testing_support::ScriptedResponse;

namespace {

using namespace runtime_window;
using namespace test_support::gui;

constexpr int kPieces = 40;
constexpr std::chrono::milliseconds kGap{150};

// Sections of Markdown, each with a line far wider than the column, then
// the last line.
std::string markdown_answer() {
    std::string text;
    for (int n = 1; n <= 6; ++n) {
        text += fmt::format("## 第 {} 节 Section\n\n", n);
        text += fmt::format("这是第 {} 节的 **粗体** 文字和 `code_span()`。", n);
        for (int i = 0; i < 12; ++i) text += "一句很长的说明文字，它一直写下去直到远远超过这一栏的宽度。";
        text += "\n\n- 列表第一项\n- 列表第二项\n\n";
    }
    return text + "最后一行 STREAM-END\n";
}

// A Responses stream that writes `text` in `pieces` deltas `gap` apart, as a
// model does, then the whole item.
ScriptedResponse slow_streamed_answer(const std::string& text, int pieces, std::chrono::milliseconds gap) {
    Dict empty = peer_model::assistant_text(text);
    empty.set("content", List());
    std::vector<BodyChunk> chunks{
        {peer_model::created("resp_1")},
        {peer_model::sse("response.output_item.added",
                         pavo_base::to_json(Value(
                             Dict{{"type", "response.output_item.added"}, {"output_index", 0}, {"item", empty}})))}};
    const std::size_t step = text.size() / static_cast<std::size_t>(pieces) + 1;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.size(), at + step);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        chunks.push_back({peer_model::sse("response.output_text.delta",
                                          pavo_base::to_json(Value(Dict{{"type", "response.output_text.delta"},
                                                                        {"item_id", "msg_1"},
                                                                        {"output_index", 0},
                                                                        {"content_index", 0},
                                                                        {"delta", text.substr(at, end - at)}}))),
                          gap});
        at = end;
    }
    chunks.push_back({peer_model::item_done(peer_model::assistant_text(text))});
    chunks.push_back({peer_model::completed("resp_1")});
    return ScriptedResponse::sse(std::move(chunks));
}

class StreamingAnswer : public runtime_window::CodexWindowTest {
protected:
    void streams_formatted_in_the_answers_place();
};

class StreamingAnswerUnderOpenbox : public test_support::UnderOpenbox<StreamingAnswer> {};

std::string text_of(const std::string& text_path) {
    return tk::call({text_path, "get", "1.0", "end-1c"}).str();
}

// The first line of `text` that is Markdown source a reader should never
// see (at most 80 bytes of it), or "".
std::string raw_markdown_line(const std::string& text) {
    for (std::string_view line : pavo_base::splitlines(text)) {
        const std::string_view trimmed = pavo_base::strip(line);
        if (trimmed.starts_with("## ") || trimmed.find("**") != std::string_view::npos ||
            trimmed.find('`') != std::string_view::npos)
            return std::string(trimmed.substr(0, std::min<std::size_t>(trimmed.size(), 80)));
    }
    return {};
}

// Whether the picture of the conversation canvas (its scroll bar left out)
// shows anything but its background.
bool canvas_shows_something(App& app, const std::string& name) {
    const std::string canvas = app.chat_page().messages_frame()->parent_canvas_path();
    const auto picture = testing_support::take_screenshot(testing_support::screenshot_dir() / name);
    const int x0 = root_x(canvas), y0 = root_y(canvas);
    const int x1 = x0 + width(canvas) - 24, y1 = y0 + height(canvas);
    std::map<std::tuple<int, int, int>, int> colours;
    for (int y = std::max(0, y0); y < std::min(picture.height(), y1); y += 2)
        for (int x = std::max(0, x0); x < std::min(picture.width(), x1); x += 2) {
            const auto c = picture.pixel(x, y);
            ++colours[{c.r, c.g, c.b}];
        }
    int total = 0, most = 0;
    for (const auto& [colour, count] : colours) {
        total += count;
        most = std::max(most, count);
    }
    return total - most > 100;
}

} // namespace

void StreamingAnswer::streams_formatted_in_the_answers_place() {
    testing_support::HttpServer upstream;
    const std::string answer = markdown_answer();
    upstream.on("POST", "/v1/responses", slow_streamed_answer(answer, kPieces, kGap));
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-direct", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(build_as_the_program_does(app));
    const std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "写一段长的 Markdown"));
    ChatPage& chat = app.chat_page();
    const std::string canvas = chat.messages_frame()->parent_canvas_path();
    int samples = 0, growing = 0, blank = 0, pictures = 0, empty_pictures = 0;
    std::string raw_in_rows, raw_in_answer, unwrapped;
    bool begun = false;
    ASSERT_TRUE(wait_for_turn([&] {
        if (finished(app, before)) return true;
        const pavo_state::MessageRef running = last_message_record(app);
        if (running.text(&pavo_state::Message::role) != "assistant") return false;
        const std::string key = running.text(&pavo_state::Message::message_id);
        const std::string row = chat.row_path(key);
        if (row.empty() || !tk::call({"winfo", "exists", row}).to_bool()) return false;
        ++samples;
        const std::string labels = tk_label_texts(row);
        if (raw_in_rows.empty()) raw_in_rows = raw_markdown_line(labels);
        const std::string text_path = chat.message_text_path(key);
        const std::string shown = text_path.empty() ? std::string() : text_of(text_path);
        if (shown.find("第 1 节") != std::string::npos) begun = true;
        if (!begun) return false;
        // From its first words on, the answer is what the row shows.
        if (test_support::long_answers::column_blank(app)) ++blank;
        if (text_path.empty()) return false;
        if (raw_in_answer.empty()) raw_in_answer = raw_markdown_line(shown);
        if (shown.find("STREAM-END") == std::string::npos) ++growing;
        // Wrapped to the column: no line runs past the canvas's right edge.
        if (tk::call({text_path, "cget", "-wrap"}).str() == "none" ||
            root_x(text_path) + width(text_path) > root_x(canvas) + width(canvas))
            unwrapped = fmt::format("{} at x {} wide {}", tk::call({text_path, "cget", "-wrap"}).str(),
                                    root_x(text_path), width(text_path));
        if (samples % 15 == 0) {
            ++pictures;
            if (!canvas_shows_something(app, fmt::format("streaming_answer_{}.png", pictures))) ++empty_pictures;
        }
        return false;
    })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_TRUE(begun) << "the streamed answer was never shown in its place";
    EXPECT_GT(growing, 0) << "the answer showed only once it was whole";
    EXPECT_EQ(raw_in_rows, "") << "Markdown source in the activity rows";
    EXPECT_EQ(raw_in_answer, "") << "Markdown source in the answer";
    EXPECT_EQ(unwrapped, "");
    EXPECT_EQ(blank, 0) << "of " << samples << " looks, the column showed none of the answer";
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(empty_pictures, 0) << "of " << pictures << " pictures, the column was empty";
    // The answer growing left the page where the send put it; End in the
    // finished answer shows its end.
    const std::string key = last_message_record(app).text(&pavo_state::Message::message_id);
    focus(chat.message_end_text_path(key));
    xdotool({"key", "End"});
    EXPECT_TRUE(wait_until([&] {
        return test_support::long_answers::line_on_screen(app, chat.message_end_text_path(key), "STREAM-END");
    })) << text_of(chat.message_end_text_path(key));
    save_screenshot("streaming_answer_end.png");
    app.destroy();
    app.wait_turns();
}

TEST_F(StreamingAnswer, AStreamingCodexAnswerStandsFormattedInItsPlaceOnABareServer) {
    streams_formatted_in_the_answers_place();
}

TEST_F(StreamingAnswerUnderOpenbox, AStreamingCodexAnswerStandsFormattedInItsPlace) {
    streams_formatted_in_the_answers_place();
}
