/*
 * Reduces raw Codex output to readable lines and packs them with the raw text into an event. Text
 * enters through LogCompactor::append, which cuts it at line breaks; take_line strips, filters and
 * keeps whole lines, while an unfinished tail waits in partial_. text() then joins the kept lines
 * and folds a long result. live_log_event gets there through compact_live, which holds one
 * compactor per recent message in a process-wide list behind a mutex. Pieces must arrive in order,
 * because the prompt-skipping state carries over from one line to the next.
 */
#include "pavo_runtime/codex/codex_live_log.h"

#include <list>
#include <mutex>

#include "pavo_base/text.h"
#include "pavo_security/pattern.h"

namespace pavo_runtime::codex {
using namespace pavo_runtime::core;

// Copies the stretches between matched sequences and leaves out CR on the way, so
// "\x1b[31mERR\x1b[0m\r" becomes "ERR". An escape byte that does not begin a "[" sequence matching
// the pattern stays in the text.
std::string strip_ansi(std::string_view text) {
    static const pavo_security::detail::Pattern ansi("\\x1b\\[[0-?]*[ -/]*[@-~]");
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos <= text.size()) {
        // The plain search for ESC spares the pattern run once no escape byte is left.
        const auto m = text.find('\x1b', pos) == std::string_view::npos ? std::nullopt : ansi.search(text, pos);
        const std::size_t stop = m ? m->begin() : text.size();
        for (std::size_t i = pos; i < stop; ++i)
            if (text[i] != '\r') out.push_back(text[i]);
        if (!m) break;
        pos = m->end();
    }
    return out;
}

namespace {

// take_line drops a line that contains one of these. The last entry is the beginning of the
// heading build_skill_context puts above the skill text, so the two must change together.
constexpr std::string_view kEnvelopeMarkers[] = {"[PAVO_SHARED_CONVERSATION_CONTEXT_V1]",
                                                 "[PAVO_AGENT_HANDOFF_CONTEXT_V1]", "【Pavo Skill Context"};
// Lower case, because is_codex_noise_line compares them with the lower-cased line.
constexpr std::string_view kHeaderPrefixes[] = {"reading additional input from stdin",
                                                "openai codex v",
                                                "workdir:",
                                                "model:",
                                                "provider:",
                                                "approval:",
                                                "sandbox:",
                                                "reasoning effort:",
                                                "reasoning summaries:",
                                                "session id:"};

// The end of the line break at `pos`, or 0 when none starts there: LF, VT, FF,
// FS, GS, RS, NEL (U+0085), LS (U+2028), PS (U+2029).
std::size_t break_length(std::string_view s, std::size_t pos) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == '\n' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e) return 1;
    // The size checks keep the lookahead inside the piece. A sequence cut off at the end gives 0,
    // and append then holds it back.
    if (c == 0xC2 && pos + 1 < s.size() && static_cast<unsigned char>(s[pos + 1]) == 0x85) return 2;
    if (c == 0xE2 && pos + 2 < s.size() && static_cast<unsigned char>(s[pos + 1]) == 0x80) {
        const unsigned char d = static_cast<unsigned char>(s[pos + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
}

// Cheap first test for append. 0xC2 and 0xE2 also begin ordinary characters, so a hit still has to
// be confirmed by break_length. A break added there needs its first byte here, or append will step
// over it.
bool is_break_lead(unsigned char c) {
    return c == '\n' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e || c == 0xC2 || c == 0xE2;
}

bool digits_and_commas(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(c >= '0' && c <= '9') && c != ',') return false;
    return true;
}

// The kept lines (then `tail`, then the noise notice) joined with LF, folded
// to head and tail when there are more than `max_lines`, trimmed.
std::string join_lines(const std::vector<std::string>& lines, const std::vector<std::string>& tail,
                       std::size_t max_lines, std::size_t skipped) {
    std::string notice;
    if (skipped > 0) notice = "[已隐藏 " + std::to_string(skipped) + " 条 Codex OutputTextDelta 噪音]";
    // The notice counts as a line, so it can tip the log over max_lines; being last, it survives
    // the fold.
    const std::size_t total = lines.size() + tail.size() + (skipped > 0 ? 1 : 0);
    auto at = [&](std::size_t i) -> const std::string& {
        if (i < lines.size()) return lines[i];
        i -= lines.size();
        return i < tail.size() ? tail[i] : notice;
    };
    std::string out;
    bool first = true;
    auto add = [&](const std::string& line) {
        if (!first) out.push_back('\n');
        first = false;
        out += line;
    };
    out.reserve(4096);
    if (total > max_lines) {
        for (std::size_t i = 0; i < FOLD_HEAD_LINES; ++i) add(at(i));
        const std::string fold =
            "...（中间已折叠 " + std::to_string(total - FOLD_HEAD_LINES - FOLD_TAIL_LINES) + " 行）...";
        add(fold);
        for (std::size_t i = total - FOLD_TAIL_LINES; i < total; ++i) add(at(i));
    } else {
        for (std::size_t i = 0; i < total; ++i) add(at(i));
    }
    return std::string(pavo_base::strip(out));
}

} // namespace

bool is_codex_noise_line(std::string_view line) {
    const std::string_view s = pavo_base::strip(line);
    if (s.empty()) return true;
    if (s == "--------") return true;
    const std::string low = pavo_base::lower(s);
    if (low == "user" || low == "assistant" || low == "codex" || low == "tokens used") return true;
    static const std::string error_noise = pavo_base::lower(CODEX_ERROR_NOISE);
    if (low.find(error_noise) != std::string::npos) return true;
    static const pavo_security::detail::Pattern diagnostic(
        "(?i)^\\d{4}-\\d{2}-\\d{2}T\\S+\\s+(?:TRACE|DEBUG|INFO|WARN)\\s+(?:codex_core|codex_core_plugins)::");
    // This pattern and the next run on the lower-cased line, hence the small t between date and
    // time.
    static const pavo_security::detail::Pattern error_line("^\\d{4}-\\d{2}-\\d{2}t\\S+\\s+error\\s+codex_core::");
    static const pavo_security::detail::Pattern warn_line("^\\d{4}-\\d{2}-\\d{2}t\\S+\\s+warn\\s+codex_[\\w:]+");
    if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        if (diagnostic.matches(s) || error_line.matches(low) || warn_line.matches(low)) return true;
    }
    if (low.starts_with("warning: model metadata for `")) return true;
    if (low.starts_with("error: reconnecting...")) return true;
    for (auto p : kHeaderPrefixes)
        if (low.starts_with(p)) return true;
    return digits_and_commas(s);
}

// The order of the tests matters. Streaming noise is counted first, even inside an echoed prompt;
// role lines come next because they switch the skipping state; the stateless filters run on what
// is left.
void LogCompactor::take_line(std::string_view raw, State& state, std::vector<std::string>& kept) {
    const std::string line = strip_ansi(raw);
    if (line.find(CODEX_ERROR_NOISE) != std::string::npos) {
        ++state.skipped;
        return;
    }
    const std::string_view stripped = pavo_base::strip(line);
    // Role lines are short: only those need lower-casing.
    const std::string low = stripped.size() <= 16 ? pavo_base::lower(stripped) : std::string();
    // Opens the prompt echo. Lines are dropped until the end marker or a line reading assistant or
    // codex, and that closing line is dropped as well.
    if (low == "user") {
        state.skipping_user_prompt = true;
        return;
    }
    if (state.skipping_user_prompt) {
        if (stripped == PAVO_PROMPT_END_MARKER || low == "assistant" || low == "codex")
            state.skipping_user_prompt = false;
        return;
    }
    if (low == "assistant" || low == "codex") return;
    if (is_codex_noise_line(line)) return;
    for (auto m : kEnvelopeMarkers)
        if (stripped.find(m) != std::string_view::npos) return;
    // Trailing blanks go but leading ones stay, so indented code keeps its shape.
    kept.emplace_back(pavo_base::rstrip(line));
}

// Lines may be split anywhere between calls: "ab\ncd" keeps "ab" and holds "cd"; a following "e\n"
// then yields the line "cde".
void LogCompactor::append(std::string_view more) {
    consumed_ += more.size();
    std::string_view rest = more;
    // A break may have been cut between two pieces (NEL, LS, PS are several
    // bytes): the unterminated tail is joined with what follows.
    std::string joined;
    if (!partial_.empty()) {
        joined = std::move(partial_) + std::string(more);
        partial_.clear();
        rest = joined;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (!is_break_lead(static_cast<unsigned char>(rest[i]))) continue;
        const std::size_t n = break_length(rest, i);
        if (n == 0) {
            // A lead byte whose sequence may complete in the next piece.
            if (i + 3 > rest.size()) break;
            continue;
        }
        take_line(rest.substr(start, i - start), state_, kept_);
        // The loop adds one more, so a three-byte break moves i by three in total.
        i += n - 1;
        start = i + 1;
    }
    partial_ = std::string(rest.substr(start));
}

std::string LogCompactor::text(std::size_t max_lines) const {
    // The unterminated last line counts as a line without changing the state.
    State state = state_;
    std::vector<std::string> tail;
    // The tail is judged with the copied state and its own vector, so a half-written line that
    // reads "user" so far does not switch on skipping for later appends.
    if (!partial_.empty()) take_line(partial_, state, tail);
    return join_lines(kept_, tail, max_lines, state.skipped);
}

std::string compact_execution_log(std::string_view text, std::size_t max_lines) {
    LogCompactor compactor;
    compactor.append(text);
    return compactor.text(max_lines);
}

namespace {

// Compaction states of the newest live logs, by message.
struct LiveLogs {
    // seen and compactor must describe the same text: compact_live checks raw against seen and
    // feeds the compactor what follows it.
    struct Entry {
        RunningMessage message;
        std::string seen; // the raw text compacted so far
        LogCompactor compactor;
    };
    std::mutex mutex;
    std::list<Entry> entries; // most recent first
};
LiveLogs& live_logs() {
    static LiveLogs l;
    return l;
}

// Entries are ordered by last use and limited to 16. A message pushed out loses no output: the
// caller passes the whole raw text, so its next update builds a new entry from the beginning.
std::string compact_live(const RunningMessage& message, std::string_view raw) {
    // A message known by no id: its text is compacted on its own.
    if (message.message_id.empty() && message.run_id.empty()) return compact_execution_log(raw, LIVE_LOG_LINES);
    auto& logs = live_logs();
    std::lock_guard lock(logs.mutex);
    auto it = logs.entries.begin();
    for (; it != logs.entries.end(); ++it)
        if (it->message == message) break;
    if (it == logs.entries.end()) {
        logs.entries.push_front({message, {}, {}});
        if (logs.entries.size() > 16) logs.entries.pop_back();
        it = logs.entries.begin();
    } else if (it != logs.entries.begin()) {
        // Splicing relinks the node, so neither the raw text nor the kept lines are copied.
        logs.entries.splice(logs.entries.begin(), logs.entries, it);
        it = logs.entries.begin();
    }
    // Text that continues what was seen adds only its new lines; any other
    // text starts again.
    if (raw.size() < it->seen.size() || raw.compare(0, it->seen.size(), it->seen) != 0) {
        it->compactor = LogCompactor();
        it->seen.clear();
    }
    // seen.size() is the offset of the new text, so seen may grow only after the compactor has
    // been fed.
    it->compactor.append(raw.substr(it->seen.size()));
    it->seen.append(raw.substr(it->seen.size()));
    return it->compactor.text(LIVE_LOG_LINES);
}

} // namespace

AgentEvent live_log_event(const RunningMessage& message, std::string_view raw_text) {
    // What the user reads: the kept lines as the agent wrote them.
    return AgentEvent::runner(RunLog{compact_live(message, raw_text), std::string(raw_text)});
}

} // namespace pavo_runtime::codex
