/*
 * Runs one download in a child process of the program's own executable and turns what the child
 * prints into job progress, a result record or an error. The request travels to the child as
 * environment variables; each line that comes back goes through take_line, which reports progress
 * samples at once and collects events and other text in GatewayLines. After the child ends, the
 * partial file is removed, cancellation is checked, and only then are exit code and file size
 * judged. The collected lines then supply the failure text or the method and final address.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <deque>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_security/redaction.h"
#include "pavo_runtime/core/own_program.h"
#include "pavo_runtime/installs/agents/hermes/hermes_names.h"

namespace pavo_runtime::installs::agents::hermes {

namespace {

// Reads a whole decimal number. std::from_chars takes a minus sign but no plus sign, hence the
// handling of "+" by hand. Trailing characters ("12x"), an empty item and a value beyond long long
// all give nothing.
std::optional<long long> integer(std::string_view item) {
    item = pavo_base::strip(item);
    // One optional sign: "+-5" is no number.
    if (!item.empty() && item.front() == '+') {
        item.remove_prefix(1);
        if (!item.empty() && item.front() == '-') return std::nullopt;
    }
    long long n = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
    return n;
}

// Counts 1048576 bytes to the megabyte, so 1572864 bytes read "1.5".
std::string megabytes(long long bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

std::vector<std::string> cleaned(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    for (const std::string& raw : urls) {
        std::string url(pavo_base::strip(raw));
        if (!url.empty() && std::find(out.begin(), out.end(), url) == out.end()) out.push_back(std::move(url));
    }
    return out;
}

// Cuts off the fraction and never goes below 1, because the child reads its limits as whole
// seconds: 20.9 becomes "20" and 0.4 becomes "1".
std::string decimal(double seconds) {
    return std::to_string(std::max(1LL, static_cast<long long>(seconds)));
}

// A value that is no dictionary, such as a default Value, gives "", so callers need not check the
// kind first.
std::string member(const Value& event, std::string_view key) {
    return event.is_dict() ? member_text(event.as_dict(), key) : std::string();
}

} // namespace

std::optional<DownloadSample> parse_hermes_download_progress(std::string_view line) {
    std::vector<std::string_view> items;
    constexpr std::string_view kMarker = "PAVO_HERMES_DOWNLOAD_PROGRESS|";
    if (line.starts_with("PAVO_PROGRESS ")) {
        for (std::string_view w : pavo_base::split_whitespace(line)) items.push_back(w);
        items.erase(items.begin());
        if (items.size() != 3) return std::nullopt;
        // This form carries no remaining time; -1 marks it unknown, and the formatter works it out
        // from size and speed.
        items.push_back("-1");
    } else if (line.starts_with(kMarker)) {
        std::string_view rest = line.substr(kMarker.size());
        for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1))
            items.push_back(rest.substr(0, bar));
        items.push_back(rest);
        if (items.size() != 4) return std::nullopt;
    } else {
        return std::nullopt;
    }
    long long n[4];
    for (int i = 0; i < 4; ++i) {
        const auto v = integer(items[i]);
        if (!v) return std::nullopt;
        n[i] = *v;
    }
    // Received bytes and speed must not be negative. Total and remaining time may be, since
    // negative values there mean unknown.
    if (n[0] < 0 || n[2] < 0) return std::nullopt;
    return DownloadSample{n[0], n[1], n[2], n[3]};
}

std::string format_hermes_download_progress(const DownloadSample& s) {
    long long eta = s.eta_seconds;
    // Estimates the remaining time only when the total is known, not yet reached, and data is
    // flowing, which also keeps the divisor above zero. The division rounds up: 60 bytes left at
    // 25 a second give (60 + 24) / 25 = 3 seconds.
    if (eta < 0 && s.total > s.received && s.speed_bps > 0)
        eta = (s.total - s.received + s.speed_bps - 1) / s.speed_bps;
    std::string first;
    if (s.total > 0) {
        // The clamp holds the display at 100% when more bytes arrive than were announced.
        const double percent = std::nearbyint(static_cast<double>(s.received) / static_cast<double>(s.total) * 100.0);
        first = megabytes(s.received) + " MB / " + megabytes(s.total) + " MB · " +
                std::to_string(static_cast<long long>(std::clamp(percent, 0.0, 100.0))) + "%";
    } else {
        first = "已下载 " + megabytes(s.received) + " MB";
    }
    std::string second = megabytes(s.speed_bps) + " MB/s";
    if (eta >= 0) second += " · 预计剩余 " + std::to_string(eta) + " 秒";
    return first + "\n" + second;
}

Dict sample_dict(const DownloadSample& s) {
    return Dict{
        {"received", s.received}, {"total", s.total}, {"speed_bps", s.speed_bps}, {"eta_seconds", s.eta_seconds}};
}

namespace {

// What one run keeps of the child's output. take_line drops the oldest entries beyond 200 events
// and 100 text lines, so a talkative child cannot grow it without bound.
struct GatewayLines {
    std::deque<Value> events;
    std::deque<std::string> output;
};

void take_line(InstallJob& job, const GatewayRequest& r, GatewayLines& lines, const std::string& raw) {
    const std::string line(pavo_base::strip(raw));
    if (line.empty()) return;
    if (const auto sample = parse_hermes_download_progress(line)) {
        // Maps the download onto the request's part of the progress bar: with start 0.2, end 0.6
        // and 50 of 200 bytes, the ratio is 0.25 and the bar stands at 0.3. An unknown total shows
        // the middle of the range.
        const double ratio =
            sample->total > 0 ? std::min(static_cast<double>(sample->received) / sample->total, 1.0) : 0.5;
        job.progress(r.start + (r.end - r.start) * ratio, r.status, format_hermes_download_progress(*sample));
        return;
    }
    if (line.starts_with("PAVO_DOWNLOAD_EVENT ")) {
        const auto parsed = pavo_base::parse_json(line.substr(line.find(' ') + 1));
        if (parsed && parsed->is_dict()) {
            lines.events.push_back(*parsed);
            if (lines.events.size() > 200) lines.events.pop_front();
            // The next source starts from nothing, so the bar is reported at the start of the
            // range again.
            if (member(*parsed, "phase") == "failure")
                job.progress(r.start, r.status, "当前下载源失败，正在自动重试或切换备用源…");
            return;
        }
        if (parsed) return; // JSON of another kind
    }
    // Reached by plain text and by event lines whose JSON cannot be parsed. Redaction comes before
    // storing because these lines end up in the record and in error messages.
    lines.output.push_back(pavo_security::redact_sensitive_text(line));
    if (lines.output.size() > 100) lines.output.pop_front();
}

// Picks the most telling reason: the deadline first, then the last four text lines, then the error
// of the newest failure event, then a general sentence. With a total limit of 300 the deadline
// text says 315 seconds.
std::string failure_detail(const GatewayLines& lines, const GatewayRequest& r, bool watchdog) {
    if (watchdog) return "超过 " + decimal(r.total_timeout + 15) + " 秒的强制截止时间";
    std::string detail = last_lines(lines.output, 4);
    if (!detail.empty()) return detail;
    for (auto it = lines.events.rbegin(); it != lines.events.rend(); ++it)
        if (member(*it, "phase") == "failure") {
            const std::string error = member(*it, "error");
            return error.empty() ? "下载网关退出异常" : error;
        }
    return "下载网关退出异常";
}

} // namespace

Dict run_hermes_download_gateway(InstallJob& job, const std::vector<std::string>& urls, const fs::path& target,
                                 const GatewayRequest& r) {
    const fs::path program = pavo_runtime::core::own_program();
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) throw InstallError("Hermes 下载网关缺失：" + program.string());
    const std::vector<std::string> list = cleaned(urls);
    if (list.empty()) throw InstallError("Hermes 下载网关没有可用下载地址。");
    // This overload throws std::filesystem::filesystem_error, not InstallError, when the folder
    // cannot be made.
    fs::create_directories(target.parent_path());
    List url_values;
    for (const std::string& u : list) url_values.push_back(u);
    const std::vector<std::string> env = environment_with({
        {"PAVO_DOWNLOAD_URLS_JSON", pavo_base::to_json(Value(url_values))},
        {"PAVO_DOWNLOAD_TARGET", target.string()},
        {"PAVO_DOWNLOAD_VALIDATION", r.validation},
        {"PAVO_DOWNLOAD_SHA256", r.expected_sha256},
        {"PAVO_DOWNLOAD_MIN_BYTES", std::to_string(std::max(1LL, r.minimum_bytes))},
        {"PAVO_DOWNLOAD_CONNECT_TIMEOUT", decimal(r.connect_timeout)},
        {"PAVO_DOWNLOAD_READ_TIMEOUT", decimal(r.read_timeout)},
        {"PAVO_DOWNLOAD_TOTAL_TIMEOUT", decimal(r.total_timeout)},
    });
    GatewayLines lines;
    // The child enforces the total limit itself. The extra 15 seconds let it stop on its own and
    // print its reason before it is killed.
    ChildDeadline deadline{r.total_timeout + 15};
    // A killed gateway leaves its partial file; the run removes it on every way out.
    const fs::path part = target.string() + ".part";
    int code = 0;
    try {
        code = run_job_child(
            job, {program.string(), HERMES_DOWNLOAD_GATEWAY_TASK}, env,
            [&](const std::string& raw) { take_line(job, r, lines, raw); }, &deadline);
    } catch (...) {
        fs::remove(part, ec);
        throw;
    }
    fs::remove(part, ec);
    // Must come before the exit code is judged, or a download stopped by the user would be
    // reported as failed.
    if (job.cancelled()) throw InstallCancelled("Hermes 下载已取消。");
    List output, events;
    for (const std::string& line : lines.output) output.push_back(line);
    for (const Value& e : lines.events) events.push_back(e);
    const long long size = fs::is_regular_file(target, ec) ? static_cast<long long>(fs::file_size(target, ec)) : 0;
    Dict record{{"urls", url_values},
                {"target", target.string()},
                {"return_code", code},
                {"watchdog_fired", deadline.fired},
                {"events", events},
                {"output", output},
                {"final_size", size},
                {"timeouts", Dict{{"connect_seconds", r.connect_timeout},
                                  {"read_seconds", r.read_timeout},
                                  {"total_seconds", r.total_timeout}}}};
    // Exit code 0 alone is not enough: a missing or empty target has size 0 and fails too. A
    // target left from an earlier run does not hide a nonzero exit code.
    if (code != 0 || size == 0) throw InstallError("Hermes 下载失败：" + failure_detail(lines, r, deadline.fired));
    // Stays a non-dictionary when no "complete" event was kept; the method then reads "unknown"
    // and the final address is empty.
    Value complete;
    for (const Value& e : lines.events)
        if (member(e, "phase") == "complete") complete = e;
    const std::string method = member(complete, "method");
    record.set("method", method.empty() ? "unknown" : method);
    record.set("final_url", member(complete, "url"));
    job.progress(r.end, r.status, "下载完成：" + megabytes(size) + " MB");
    return record;
}

} // namespace pavo_runtime::installs::agents::hermes
