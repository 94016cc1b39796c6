#include "cli/base/local_env_check.h"
#include "text/text.h"
#include "text/utf8.h"
#include "process/capture.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace brindle::cli::base::local_env_check {

namespace {

struct Tool {
    core::AppType app;
    const char* program;
    const char* display;
    std::vector<const char*> args;
};

const std::vector<Tool>& tools() {
    static const std::vector<Tool> t{
        {core::AppType::Claude, "claude", "Claude", {"--version", "version"}},
        {core::AppType::Codex, "codex", "Codex", {"--version"}},
        {core::AppType::Gemini, "gemini", "Gemini", {"--version", "-v"}},
        {core::AppType::OpenCode, "opencode", "OpenCode", {"--version", "version"}},
        {core::AppType::Hermes, "hermes", "Hermes", {"--version", "version"}},
        {core::AppType::OpenClaw, "openclaw", "OpenClaw", {"--version", "version"}},
    };
    return t;
}

// Keeps the first n characters (code points) and adds "…" when there were more.
std::string cut(std::string_view text, std::size_t n) {
    std::size_t count = 0, i = 0;
    while (i < text.size()) {
        if (count == n) return std::string(text.substr(0, i)) + "…";
        unsigned char c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    return std::string(text);
}

// The pattern is compiled once and only matched after: constant all through.
const pcre2_code* version_re() {
    static const pcre2_code* const re = [] {
        int code = 0;
        PCRE2_SIZE offset = 0;
        auto* compiled =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"((?i)\bv?(\d+\.\d+\.\d+(?:[-+][0-9A-Za-z.-]+)*))"),
                          PCRE2_ZERO_TERMINATED, PCRE2_UTF, &code, &offset, nullptr);
        if (!compiled) {
            std::fputs("VERSION_RE must compile\n", stderr);
            std::abort();
        }
        return compiled;
    }();
    return re;
}

constexpr const char* kNoOutput = "no output";

struct Attempt {
    bool ok = false;
    std::string text;
};

Attempt run_version(const char* program, const char* arg) {
    // A version check needs no key of ours: the scrubbed environment.
    auto r = process::run_captured(
        {.argv = {program, arg}},
        {.max_bytes = 64 * 1024, .timeout = std::chrono::seconds(2), .grace = std::chrono::milliseconds(0)});
    if (!r) return {false, std::strerror(r.error().code)};
    // The attempt's own texts are the same in both languages, like the tools' output around them.
    if (r->timed_out) return {false, "version check timed out after 2s"};
    // Tools print UTF-8; a stray byte reads as U+FFFD rather than breaking the
    // version pattern's match.
    std::string text = text::trimmed(text::lossy_utf8(r->out));
    if (text.empty()) text = text::trimmed(text::lossy_utf8(r->err));
    if (!process::succeeded(r->status)) return {false, text.empty() ? std::string(kNoOutput) : cut(text, 48)};
    if (text.empty()) return {false, kNoOutput};
    return {true, version_from_output(text)};
}

} // namespace

std::string version_from_output(std::string_view output) {
    auto* data = pcre2_match_data_create_from_pattern(version_re(), nullptr);
    int rc = pcre2_match(version_re(), reinterpret_cast<PCRE2_SPTR>(output.data()), output.size(), 0, 0, data, nullptr);
    std::string result;
    if (rc >= 2) {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        result = std::string(output.substr(ov[2], ov[3] - ov[2]));
    } else {
        result = cut(output, 32);
    }
    pcre2_match_data_free(data);
    return result;
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string_view::npos) {
        if (access(std::string(program).c_str(), X_OK) == 0) return std::filesystem::path(program);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::filesystem::path candidate(dir.empty() ? std::string_view(".") : dir);
        candidate /= program;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::vector<LocalToolStatus> check_local_tools() {
    std::vector<LocalToolStatus> results;
    for (const auto& tool : tools()) {
        LocalToolStatus s{tool.app, tool.display, LocalToolStatus::Status::NotInstalled, {}};
        if (find_on_path(tool.program)) {
            for (const char* arg : tool.args) {
                auto attempt = run_version(tool.program, arg);
                s.status = attempt.ok ? LocalToolStatus::Status::Ok : LocalToolStatus::Status::Error;
                s.text = attempt.text;
                if (attempt.ok) break;
            }
        }
        results.push_back(std::move(s));
    }
    return results;
}

} // namespace brindle::cli::base::local_env_check
