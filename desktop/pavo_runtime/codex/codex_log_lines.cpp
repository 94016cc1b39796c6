/*
 * Turns Codex log lines into short Chinese status lines. compact_log_for_display splits a log and
 * passes its lines to translate_codex_log_line, which first tries to undo a wrong decoding, then
 * sends JSON events to translate_event and checks console lines against a fixed sequence of rules.
 * The three kinds of result steer the caller: text is shown, an empty string is skipped silently,
 * and nullopt is added to the hidden count. The rules run from noise to specific prefixes to
 * pass-through, so their order decides what a line becomes.
 */
#include "pavo_runtime/codex/codex_log_lines.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_base/value.h"
#include "pavo_runtime/codex/codex_live_log.h"
#include "pavo_security/pattern.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::codex {

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::truthy;
using pavo_base::Value;
using Pattern = pavo_security::detail::Pattern;

namespace {

// Characters that mis-decoded Chinese text is full of (U+FFFD first).
constexpr std::string_view kMojibakeChars = "�锟斤拷烫屯鎖錾嚅鑱濂妗偞庣乧鍙垪噷櫟勬犲ソ涓笂鍊個係嘅唔咁佢";
// Frequent Chinese characters: readable Chinese text is made of them.
constexpr std::string_view kCommonChars =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定"
    "行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其"
    "些然前外天政四日那社义事平形相全表间样与关各重新线内数心反你明看原又么利比或但质气第向道命此变条正在读取输出模型"
    "用户";

bool ascii_only(std::string_view s) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass as ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `line` (UTF-8) encoded in `codepage`, strictly; nullopt when a character
// has no form there.
std::optional<std::string> encode_strict(std::string_view line, const char* codepage) {
    UErrorCode status = U_ZERO_ERROR;
    // UTF-8 never needs more UTF-16 units than it has bytes (a four-byte character becomes two
    // units), so this size is enough, with one unit spare for the terminator.
    std::vector<UChar> units(line.size() + 1);
    int32_t length = 0;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, line.data(),
                  static_cast<int32_t>(line.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // The unique_ptr closes the converter on whichever return below is taken.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(codepage, &status), &ucnv_close);
    if (U_FAILURE(status) || !conv) return std::nullopt;
    // By default ICU writes a substitution character for what the code page lacks. Stopping
    // reports a failure instead, and that is what makes the encoding strict.
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<std::size_t>(length) * 4 + 4, '\0');
    const int32_t written =
        ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), units.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::u32string code_points(std::string_view s) {
    return pavo_base::to_code_points(s);
}

// Counts occurrences, not distinct characters: one listed character appearing twice gives 2.
std::size_t count_in(const std::u32string& text, const std::u32string& set) {
    std::size_t n = 0;
    for (char32_t c : text)
        if (set.find(c) != std::u32string::npos) ++n;
    return n;
}

// The first of `keys` whose value is truthy, as trimmed text ("" when none).
std::string first_text(const Value& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const Value v = object.get(key);
        // The first truthy value decides, even when trimming leaves nothing of it; later keys are
        // not tried then.
        if (truthy(v)) return std::string(pavo_base::strip(text_form(v)));
    }
    return "";
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty string is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string replace_first(std::string text, std::string_view from, std::string_view to) {
    if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A count's text: "0" for an unset value (null, 0, ""), else its text form.
std::string count_text(const Value& v) {
    return truthy(v) ? text_form(v) : std::string("0");
}

// Item kinds are tested before the event type, so a tool call or a message is recognised whichever
// event carries it. Text that does not parse to a record gives nullopt, as do events no rule
// knows.
std::optional<std::string> translate_event(std::string_view trimmed) {
    const auto parsed = pavo_base::parse_json(trimmed);
    if (!parsed || !parsed->is_dict()) return std::nullopt;
    const Value& object = *parsed;
    const std::string type(pavo_base::strip(truthy(object.get("type")) ? text_form(object.get("type")) : ""));
    Value item = object.get("item");
    // A missing item, or one that is no record, becomes an empty record, so the lookups below can
    // run either way.
    if (!item.is_dict()) item = Dict();
    const std::string item_type = pavo_base::lower(pavo_base::strip(text_form(item.get("type"))));
    const std::string tool = first_text(item, {"command", "name", "tool_name"});
    if (item_type == "reasoning") {
        std::string text = first_text(item, {"text", "summary", "content"});
        if (text.empty()) return std::nullopt;
        return text;
    }
    if (item_type == "command_execution" || item_type == "mcp_tool_call" || item_type == "tool_call") {
        // An "item.started" event for a command_execution with command "ls" gives "正在执行：ls"; the
        // same item in "item.completed" with status "failed" gives "执行失败：ls".
        if (type.ends_with(".started")) return tool.empty() ? "正在执行工具。" : "正在执行：" + tool;
        const std::string status = pavo_base::lower(pavo_base::strip(text_form(item.get("status"))));
        if (status == "failed" || status == "error") return tool.empty() ? "工具执行失败。" : "执行失败：" + tool;
        return tool.empty() ? "工具执行完成。" : "执行完成：" + tool;
    }
    // Returning here keeps agent messages away from the general ".completed" rule, which would
    // announce them as a finished step.
    if (item_type == "assistant_message" || item_type == "agent_message" || item_type == "message") return std::nullopt;
    if (type == "thread.started") return "已建立 Codex 会话。";
    if (type == "turn.started") return "开始处理当前请求。";
    if (type == "turn.completed") {
        Value usage = object.get("usage");
        if (!truthy(usage)) usage = Dict();
        if (!usage.is_dict()) return std::nullopt; // a usage that is no record: an unreadable line
        const Value in = usage.get("input_tokens");
        const Value out = usage.get("output_tokens");
        // With neither count present the numbers are left out. If just one is missing it reads 0:
        // input_tokens 1200 alone gives "输入 Token：1200，输出 Token：0".
        if (in.is_null() && out.is_null()) return "处理完成。";
        return "处理完成。输入 Token：" + count_text(in) + "，输出 Token：" + count_text(out) + "。";
    }
    // These two general endings must stay below the thread and turn tests, whose types end the
    // same way.
    if (type.ends_with(".started")) return "开始执行一个步骤。";
    if (type.ends_with(".completed")) return "一个步骤已完成。";
    return std::nullopt;
}

// The value of a "name: value" header line: what follows its first colon, trimmed.
std::string header_value(const std::string& raw) {
    // Cutting at the first colon leaves later ones in the value: "workdir: C:\work" gives
    // "C:\work".
    const auto colon = raw.find(':');
    return colon == std::string::npos ? std::string() : std::string(pavo_base::strip(raw.substr(colon + 1)));
}

} // namespace

// Encodes the characters back into code-page bytes and accepts them if they form valid UTF-8. For
// example 浣犲ソ encoded in GBK is E4 BD A0 E5 A5 BD, which is UTF-8 for 你好. The first code page that
// fits wins.
std::string try_fix_mojibake(std::string_view line) {
    // ASCII reads the same through every one of these code pages.
    if (ascii_only(line)) return std::string(line);
    for (const char* codepage : {"GBK", "windows-936", "Big5", "windows-950"}) {
        const auto bytes = encode_strict(line, codepage);
        // This test is what protects correct Chinese text: 你好 in GBK is C4 E3 BA C3, and E3 cannot
        // follow C4 in UTF-8, so that reading is refused.
        if (!bytes || bytes->empty() || !pavo_base::is_valid_utf8(*bytes)) continue;
        // A result equal to the input repairs nothing, and one holding U+FFFD has already lost
        // characters; both move on to the next code page.
        if (*bytes == line || bytes->find("\xEF\xBF\xBD") != std::string::npos) continue;
        return *bytes;
    }
    return std::string(line);
}

// Two suspicious characters are enough. Otherwise a line needs at least 18 characters in U+4E00 to
// U+9FFF with under 18 percent frequent ones: 3 of 20 is 0.15 and counts as damaged, 4 of 20 is
// 0.20 and does not. Shorter lines are left alone because the ratio says little about them.
bool looks_mojibake(std::string_view line) {
    if (pavo_base::strip(line).empty()) return false;
    static const std::u32string bad = code_points(kMojibakeChars);
    static const std::u32string common = code_points(kCommonChars);
    const std::u32string text = code_points(line);
    if (count_in(text, bad) >= 2) return true;
    std::size_t cjk = 0;
    for (char32_t c : text)
        if (c >= 0x4E00 && c <= 0x9FFF) ++cjk;
    const std::size_t frequent = count_in(text, common);
    return cjk >= 18 && static_cast<double>(frequent) / static_cast<double>(std::max<std::size_t>(cjk, 1)) < 0.18;
}

// The single-quoted form is tried first, so -Command 'Get-Date' gives Get-Date. An empty pair of
// quotes does not match, as the patterns ask for at least one character inside.
std::string extract_powershell_command(std::string_view line) {
    static const Pattern single_quoted("-Command\\s+'([^']+)'");
    static const Pattern double_quoted("-Command\\s+\"([^\"]+)\"");
    for (const Pattern* p : {&single_quoted, &double_quoted})
        if (const auto m = p->search(line)) return std::string(line.substr(m->group(1).begin, m->group(1).size()));
    return std::string(pavo_base::strip_chars(pavo_base::strip(line), "\""));
}

std::optional<std::string> translate_codex_log_line(std::optional<std::string_view> line) {
    const std::string_view input = pavo_base::rstrip(line.value_or(""));
    if (input.empty()) return std::string();
    // Repair comes before the tests, so events and prefixes are matched on the corrected text.
    const std::string raw = try_fix_mojibake(input);
    const std::string trimmed(pavo_base::strip(raw));
    if (trimmed.empty()) return std::string();
    // An event line is judged by the event rules alone, whatever they decide.
    if (trimmed.starts_with('{') && trimmed.ends_with('}')) {
        try {
            return translate_event(trimmed);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "an event line that cannot be read is noise");
            return std::nullopt;
        }
    }
    const std::string low = pavo_base::lower(trimmed);
    // Matched against the lower-cased line, hence the small t and "error".
    static const Pattern core_error("^\\d{4}-\\d{2}-\\d{2}t\\S+\\s+error\\s+codex_core::", Pattern::Anchor::Start);
    static const Pattern rule("^[-=]{5,}$");
    if (raw.find(CODEX_ERROR_NOISE) != std::string::npos) return std::nullopt;
    if (core_error.matches(low)) return std::nullopt;
    // Reached after the repair attempt, so the marker replaces lines that still look damaged. It
    // also comes before the prefix rules, which therefore do not see such text.
    if (looks_mojibake(raw)) return std::string(MOJIBAKE_MARKER);
    // An empty string rather than nullopt: a rule disappears without adding to the hidden count.
    if (rule.matches(trimmed)) return std::string();
    if (low == "user") return "用户输入：";
    if (low == "assistant" || low == "codex") return "模型输出：";
    if (low == "exec") return "执行命令：";
    auto starts = [&](std::string_view prefix) { return low.starts_with(prefix); };
    if (starts("openai codex v")) return "Codex 已启动。";
    if (starts("reading additional input from stdin")) return "正在读取输入。";
    if (starts("the user said")) return "正在理解用户输入。";
    if (starts("let me first check")) return "正在检查当前工作区。";
    if (starts("i need to") || starts("i should") || starts("i\u2019ll") || starts("i will"))
        return "正在分析下一步操作。";
    // "succeeded in 35ms:" becomes "命令执行成功，用时 35ms：".
    if (starts("succeeded in")) return replace_first(replace_all(raw, "succeeded in", "命令执行成功，用时"), ":", "：");
    if (starts("failed in")) return replace_first(replace_all(raw, "failed in", "命令执行失败，用时"), ":", "：");
    if (starts("tokens used")) return replace_all(raw, "tokens used", "Token 使用量");
    if (low.find("powershell.exe") != std::string::npos && low.find("-command") != std::string::npos)
        return "正在运行 PowerShell：" + extract_powershell_command(raw);
    // Prefixes are lower case to match low, while the value is cut from raw and keeps its case.
    // The live log drops these header lines through is_codex_noise_line; here they are translated.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kHeaders = {{
        {"workdir:", "工作区："},
        {"model:", "模型："},
        {"provider:", "Provider："},
        {"approval:", "权限模式："},
        {"sandbox:", "沙盒模式："},
        {"reasoning effort:", "思考强度："},
        {"session id:", "会话 ID："},
    }};
    for (const auto& [prefix, label] : kHeaders)
        if (starts(prefix)) return std::string(label) + header_value(raw);
    // Unmatched lines pass through with their indentation; just the trailing blanks were removed
    // above.
    return raw;
}

std::string compact_log_for_display(std::string_view text, std::size_t max_lines) {
    const std::string without_cr = pavo_base::without_cr(text);
    std::vector<std::string> kept;
    std::size_t noise = 0;
    for (std::string_view line : pavo_base::splitlines(without_cr)) {
        if (line.find(CODEX_ERROR_NOISE) != std::string_view::npos) {
            ++noise;
            continue;
        }
        const auto shown = translate_codex_log_line(line);
        if (!shown) {
            ++noise;
            continue;
        }
        std::string out(pavo_base::rstrip(*shown));
        if (out.empty()) continue;
        // Compares with the last kept line, so markers also merge across blank or noise lines
        // between them.
        if (out == MOJIBAKE_MARKER && !kept.empty() && kept.back() == MOJIBAKE_MARKER) continue;
        kept.push_back(std::move(out));
    }
    // Added before folding, so the notice counts towards max_lines and stays within the last 100
    // lines.
    if (noise > 0) kept.push_back("[已隐藏 " + std::to_string(noise) + " 条 Codex 噪音日志]");
    std::vector<std::string> lines;
    // 750 kept lines with a limit of 700 become 100 lines, a fold line reporting 550, and 100
    // lines. The test against 200 keeps the two halves from overlapping when a caller passes a
    // small limit.
    if (kept.size() > max_lines && kept.size() > 200) {
        lines.assign(kept.begin(), kept.begin() + 100);
        lines.push_back("...（中间已折叠 " + std::to_string(kept.size() - 200) + " 行）...");
        lines.insert(lines.end(), kept.end() - 100, kept.end());
    } else {
        lines = std::move(kept);
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    return std::string(pavo_base::strip(joined));
}

} // namespace pavo_runtime::codex
