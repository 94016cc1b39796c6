/*
 * Chooses a language code for a turn and produces the texts that depend on it. Detection takes the
 * first setting that names a language, then looks at the scripts in the message, and last scores
 * Latin hint words, with English when the evidence is thin. The prompt block and the status texts
 * accept any code and fall back to English themselves. The tables are constant, so calls share no
 * mutable state.
 */
#include "pavo_runtime/core/response_language.h"

#include <array>
#include <algorithm>
#include <optional>

#include "pavo_base/text.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

namespace {

struct Named {
    std::string_view code;
    std::string_view name;
};

// These rows are the accepted set of codes. A code that an alias or the detection can return needs
// a row here, or the prompt block would name English instead.
constexpr std::array<Named, 11> kLanguageNames = {{{"zh-CN", "Simplified Chinese"},
                                                   {"en", "English"},
                                                   {"ja", "Japanese"},
                                                   {"ko", "Korean"},
                                                   {"ru", "Russian"},
                                                   {"ar", "Arabic"},
                                                   {"es", "Spanish"},
                                                   {"fr", "French"},
                                                   {"de", "German"},
                                                   {"pt", "Portuguese"},
                                                   {"it", "Italian"}}};

using pavo_state::AccountState;
// The explicit settings, in the order they are looked up.
constexpr std::array<std::optional<std::string> AccountState::*, 4> kExplicitSettings = {
    &AccountState::response_language, &AccountState::ui_language, &AccountState::language, &AccountState::locale};
// Values that mean no explicit choice: normalized_explicit gives "" for them, and detection moves
// on to the next setting.
constexpr std::array<std::string_view, 6> kAutomatic = {"auto", "follow-user", "system", "default", "自动", "跟随用户"};

struct Alias {
    std::string_view text;
    std::string_view code;
};
// Keys must be lower case and use hyphens, because the lookup text is brought to that form first:
// "zh_CN" becomes "zh-cn" and gives zh-CN.
constexpr std::array<Alias, 13> kAliases = {{{"zh", "zh-CN"},
                                             {"zh-cn", "zh-CN"},
                                             {"chinese", "zh-CN"},
                                             {"简体中文", "zh-CN"},
                                             {"中文", "zh-CN"},
                                             {"en-us", "en"},
                                             {"en-gb", "en"},
                                             {"english", "en"},
                                             {"英文", "en"},
                                             {"jp", "ja"},
                                             {"ja-jp", "ja"},
                                             {"kr", "ko"},
                                             {"ko-kr", "ko"}}};

struct Hints {
    std::string_view code;
    std::vector<std::string_view> words;
};

// The order matters, since a tie goes to the earlier language. "la una" scores two for both
// Spanish and Italian, and Spanish wins. A word listed under several languages counts for each of
// them.
const std::array<Hints, 5>& latin_hints() {
    static const std::array<Hints, 5> hints = {{
        {"es", {"como", "el", "para", "por", "con", "gracias", "puedes", "quiero", "la", "las", "una", "los", "que"}},
        {"fr", {"les", "le", "merci", "vous", "des", "je", "pour", "la", "avec", "comme", "une", "que"}},
        {"de", {"die", "mit", "der", "ich", "das", "eine", "bitte", "und", "danke", "für", "wie"}},
        {"pt", {"você", "como", "os", "para", "com", "eu", "as", "a", "uma", "obrigado", "o", "que"}},
        {"it", {"il", "come", "con", "grazie", "la", "io", "per", "una", "che", "lo", "gli"}},
    }};
    return hints;
}

// Hint words that are everyday English words too: in an English sentence
// they are English ("save it as docx", "a report"), so they count for no
// other language.
bool also_english(std::string_view word) {
    static constexpr std::array<std::string_view, 5> kWords = {"a", "as", "die", "come", "per"};
    return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

struct StatusText {
    std::string_view key;
    std::string_view zh;
    std::string_view en;
};
constexpr std::array<StatusText, 7> kStatusTexts = {{
    {"media_submitted", "媒体任务已提交，正在生成。", "The media task was submitted and is generating."},
    {"media_completed", "媒体已生成。", "Media generation completed."},
    {"stopped", "已停止生成。", "Generation stopped."},
    {"execution_failed", "执行失败：\n{detail}", "Execution failed:\n{detail}"},
    {"agent_failed", "Agent 任务未完成：{detail}", "The Agent task was not completed: {detail}"},
    {"office_failed", "Office 文件任务未完成：{detail}", "The Office file task was not completed: {detail}"},
    {"empty_codex", "Codex 执行完成，但没有输出内容。", "Codex completed the task but returned no final text."},
}};

bool is_code(std::string_view text) {
    for (const auto& n : kLanguageNames)
        if (n.code == text) return true;
    return false;
}

bool in(char32_t cp, char32_t lo, char32_t hi) {
    return cp >= lo && cp <= hi;
}

// The Latin-1 ranges leave out 0xD7 and 0xF7, the multiplication and division signs. Letters above
// 0xFF, such as œ, are not counted and end a word when the text is split.
bool is_latin_letter(char32_t cp) {
    return in(cp, U'A', U'Z') || in(cp, U'a', U'z') || in(cp, 0xC0, 0xD6) || in(cp, 0xD8, 0xF6) || in(cp, 0xF8, 0xFF);
}

// Covers the main CJK Unified Ideographs block and Extension A; ideographs in other blocks do not
// count as Han.
bool is_han(char32_t cp) {
    return in(cp, 0x3400, 0x4DBF) || in(cp, 0x4E00, 0x9FFF);
}

// Fills every {name} of `tmpl` with its value ("{{" and "}}" stand for braces);
// nullopt when a field is missing or the braces are malformed.
std::optional<std::string> format_named(std::string_view tmpl,
                                        const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        if (c == '{') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
                out.push_back('{');
                ++i;
                continue;
            }
            const auto close = tmpl.find('}', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view name = tmpl.substr(i + 1, close - i - 1);
            // A second brace inside a name means the first one was never closed, so the template
            // is malformed.
            if (name.find('{') != std::string_view::npos) return std::nullopt;
            const std::string* found = nullptr;
            // The loop does not stop at a match, so the last value wins when a name is given
            // twice.
            for (const auto& [k, v] : values)
                if (k == name) found = &v;
            if (!found) return std::nullopt;
            // The value is appended as it is and never scanned again, so braces inside an error
            // detail stay literal text.
            out += *found;
            i = close;
        } else if (c == '}') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
                out.push_back('}');
                ++i;
                continue;
            }
            return std::nullopt;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

std::string normalized_explicit(std::string_view value) {
    const std::string trimmed(pavo_base::strip(value));
    if (trimmed.empty()) return {};
    std::string lookup = pavo_base::lower(trimmed);
    for (auto a : kAutomatic)
        if (lookup == a) return {};
    for (char& c : lookup)
        if (c == '_') c = '-';
    for (const auto& a : kAliases)
        if (lookup == a.text) return std::string(a.code);
    // Only the aliases match in any case; a code without an alias, such as "fr", must be spelled
    // as in the table.
    if (is_code(trimmed)) return trimmed;
    return {};
}

// Unset settings are kept as "", which names no language and is passed over later. An empty handle
// gives an empty list.
std::vector<std::string> explicit_language_settings(const pavo_state::StateRef& state) {
    std::vector<std::string> settings;
    if (!state) return settings;
    for (auto setting : kExplicitSettings) settings.push_back(state.get(setting).value_or(""));
    return settings;
}

std::string detect_response_language(std::string_view text, const pavo_state::StateRef& state) {
    return detect_response_language(text, explicit_language_settings(state));
}

std::string detect_response_language(std::string_view text, const std::vector<std::string>& settings) {
    for (const std::string& setting : settings) {
        const std::string code = normalized_explicit(setting);
        // The first setting that names a language ends the search, and the message text is then
        // not looked at.
        if (!code.empty()) return code;
    }
    const std::u32string cps = pavo_base::to_code_points(text);
    bool kana = false, hangul = false, arabic = false, cyrillic = false;
    std::size_t han = 0, latin = 0;
    for (char32_t cp : cps) {
        kana = kana || in(cp, 0x3040, 0x30FF);
        hangul = hangul || in(cp, 0xAC00, 0xD7AF);
        arabic = arabic || in(cp, 0x0600, 0x06FF);
        cyrillic = cyrillic || in(cp, 0x0400, 0x04FF);
        han += is_han(cp) ? 1 : 0;
        latin += is_latin_letter(cp) ? 1 : 0;
    }
    // Kana is tested before Han because Japanese text mixes the two. A single kana character
    // decides for Japanese, however many Han characters surround it.
    if (kana) return "ja";
    if (hangul) return "ko";
    if (arabic) return "ar";
    if (cyrillic) return "ru";
    // Two Han characters are enough beside any amount of Latin text. A single one needs at most
    // four Latin letters: 1 >= 0.25 * 4 holds, but with five letters the limit is 1.25 and the
    // hint words decide.
    if (han >= 1 && (han >= 2 || static_cast<double>(han) >= 0.25 * static_cast<double>(latin))) return "zh-CN";

    const std::u32string lowered = pavo_base::to_code_points(pavo_base::lower(text));
    std::vector<std::string> words;
    std::u32string word;
    // A word is an unbroken run of Latin letters, so digits, spaces and punctuation end it:
    // "c'est" gives "c" and "est".
    for (char32_t cp : lowered) {
        if (is_latin_letter(cp)) {
            word.push_back(cp);
        } else if (!word.empty()) {
            words.push_back(pavo_base::from_code_points(word));
            word.clear();
        }
    }
    // Text that ends in a letter leaves its last word unfinished, so it is added here.
    if (!word.empty()) words.push_back(pavo_base::from_code_points(word));
    // Text with no Latin letters that also matched no script above, such as digits alone, ends
    // here as English.
    if (words.empty()) return "en";

    std::string_view best;
    std::size_t best_score = 0;
    for (const auto& hints : latin_hints()) {
        std::size_t score = 0;
        // Every occurrence counts, so a hint word used twice scores two.
        for (const auto& w : words)
            for (auto h : hints.words)
                if (w == h && !also_english(w)) ++score;
        // The first language is taken even with a score of zero; later ones must beat the best
        // score, not just equal it.
        if (best.empty() || score > best_score) {
            best = hints.code;
            best_score = score;
        }
    }
    // One hint word is too little evidence: "merci" alone gives English, while "danke und bitte"
    // scores three and gives German.
    return best_score >= 2 ? std::string(best) : std::string("en");
}

std::string response_language_instruction(std::string_view language) {
    const std::string_view code = is_code(language) ? language : std::string_view("en");
    std::string_view name;
    // The code is one of the table's own by now, so a name is always found.
    for (const auto& n : kLanguageNames)
        if (n.code == code) name = n.name;
    std::string block = "<pavo-response-language>\nThe latest user message's primary language is ";
    block.append(name).append(" (").append(code).append(
        "). Write the final answer, user-visible progress summaries, media completion summary, recoverable error "
        "explanation, and all user-visible reasoning summaries in ");
    block.append(name).append(". When emitting streamed reasoning or thinking events, use ");
    block.append(name).append(
        " as well. Do not reveal hidden chain-of-thought; provide only concise, useful progress or reasoning "
        "summaries. Do not switch languages merely because a tool, provider, filename, or earlier assistant message "
        "uses another language. Preserve code, identifiers, paths, and quoted source text as needed.\n"
        "</pavo-response-language>");
    return block;
}

std::string localized(std::string_view language, std::string_view key,
                      const std::vector<std::pair<std::string, std::string>>& values) {
    const bool chinese = language == "zh-CN";
    std::optional<std::string_view> tmpl;
    for (const auto& s : kStatusTexts)
        if (s.key == key) tmpl = chinese ? s.zh : s.en;
    if (!tmpl) return std::string(key);
    // With "fr", "agent_failed" and detail "timeout" this gives "The Agent task was not completed:
    // timeout".
    if (auto formatted = format_named(*tmpl, values)) return *formatted;
    return std::string(*tmpl);
}

} // namespace pavo_runtime::core
