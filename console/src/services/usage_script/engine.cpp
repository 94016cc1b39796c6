/*
 * Runs the two phases of a usage script through function pointers taken from a shared library
 * loaded at run time. Each phase fetches the one Module kept by module(), gives up if that carries
 * an error, calls into the library, and passes the raw result to outcome, which copies and
 * releases its text and maps the status to a message. The request phase returns that text as it
 * is, while the extractor phase also parses it as JSON. The first call fixes the Module for the
 * whole process, so a failed load is not tried again.
 */
#include "services/usage_script/engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "js_engine/abi.h"
#include "json/reader.h"

namespace brindle::services::usage_script {

namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleName = "libbrindle_js.so";

// The engine module, opened on the first script and kept for the life of the
// process (SpiderMonkey must not be unloaded once it has started).
struct Module {
    // The pointers may be called only while `error` is empty.
    BrindleJsRequestFn request = nullptr;
    BrindleJsExtractFn extract = nullptr;
    BrindleJsFreeFn release = nullptr;
    std::string error; // why it could not be opened; empty when it was
};

// Empty when the link cannot be read, which makes engine_module_candidates leave out the places
// relative to the program.
fs::path executable_dir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

} // namespace

std::vector<fs::path> engine_module_candidates() {
    std::vector<fs::path> out;
    if (fs::path dir = executable_dir(); !dir.empty()) {
        // For a program in /opt/app/bin this gives /opt/app/lib/brindle/libbrindle_js.so, and the
        // next line /opt/app/bin/libbrindle_js.so.
        out.push_back(dir.parent_path() / "lib" / "brindle" / kModuleName);
        out.push_back(dir / kModuleName);
    }
#ifdef BRINDLE_PLUGIN_DIR_VALUE
    // Run from the build folder, the first place is this one already.
    if (fs::path built = fs::path(BRINDLE_PLUGIN_DIR_VALUE) / kModuleName; std::ranges::find(out, built) == out.end())
        out.push_back(built);
#endif
    return out;
}

namespace {

// The first candidate that is a regular file settles the outcome. If it fails to load or does not
// fit, later candidates are not tried and its own error is returned; only missing files are
// skipped.
Module open_module(const std::vector<fs::path>& candidates) {
    Module m;
    std::string tried;
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) {
            // Collected for the final message, which lists the places searched when none held the
            // file.
            tried += (tried.empty() ? "" : ", ") + candidate.string();
            continue;
        }
        // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a script,
        // RTLD_LOCAL keeps the module's symbols out of later lookups by other libraries, and
        // RTLD_NODELETE keeps it mapped.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            const char* why = ::dlerror();
            // dlerror may return null, so the path stands in: an empty error would read as
            // success.
            m.error = why ? why : candidate.string();
            return m;
        }
        auto abi = reinterpret_cast<BrindleJsAbiFn>(::dlsym(handle, "brindle_js_abi"));
        m.request = reinterpret_cast<BrindleJsRequestFn>(::dlsym(handle, "brindle_js_request"));
        m.extract = reinterpret_cast<BrindleJsExtractFn>(::dlsym(handle, "brindle_js_extract"));
        m.release = reinterpret_cast<BrindleJsFreeFn>(::dlsym(handle, "brindle_js_free"));
        // The order matters: abi is called only after its pointer is known not to be null.
        if (!abi || !m.request || !m.extract || !m.release || abi() != kBrindleJsAbi) {
            // Resetting drops pointers already found, so a Module with an error holds none that
            // could be called.
            m = Module{};
            m.error = candidate.string() + " belongs to another version of brindle";
        }
        return m;
    }
    m.error = std::string(kModuleName) + " not found (looked in " + tried + ")";
    return m;
}

const Module& module() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the others wait for it.
    static const Module m = open_module(engine_module_candidates());
    return m;
}

// The detail is appended to both texts, so zh and en are passed with their separator at the end.
std::unexpected<Localized> fail(const char* key, const char* zh, const char* en, const std::string& detail) {
    return std::unexpected(Localized{key, std::string(zh) + detail, std::string(en) + detail});
}

// What each failure status of the module says, with its message key.
struct StatusText {
    int status;
    const char* key;
    const char* zh;
    const char* en;
};
// Searched by status in outcome. A status with no row here ends in the serialize_none message.
constexpr StatusText kStatusTexts[] = {
    {BRINDLE_JS_RUNTIME_CREATE_FAILED, "usage_script.runtime_create_failed",
     "创建 JS 运行时失败: ", "Failed to create JS runtime: "},
    {BRINDLE_JS_CONTEXT_CREATE_FAILED, "usage_script.context_create_failed",
     "创建 JS 上下文失败: ", "Failed to create JS context: "},
    {BRINDLE_JS_CONFIG_PARSE_FAILED, "usage_script.config_parse_failed", "解析配置失败: ", "Failed to parse config: "},
    {BRINDLE_JS_REQUEST_MISSING, "usage_script.request_missing", "缺少 request 配置: ", "Missing request config: "},
    {BRINDLE_JS_REQUEST_SERIALIZE_FAILED, "usage_script.request_serialize_failed",
     "序列化 request 失败: ", "Failed to serialize request: "},
    {BRINDLE_JS_EXTRACTOR_MISSING, "usage_script.extractor_missing",
     "缺少 extractor 函数: ", "Missing extractor function: "},
    {BRINDLE_JS_RESPONSE_PARSE_FAILED, "usage_script.response_parse_failed",
     "解析响应 JSON 失败: ", "Failed to parse response JSON: "},
    {BRINDLE_JS_EXTRACTOR_EXEC_FAILED, "usage_script.extractor_exec_failed",
     "执行 extractor 失败: ", "Failed to execute extractor: "},
    {BRINDLE_JS_RESULT_SERIALIZE_FAILED, "usage_script.result_serialize_failed",
     "序列化结果失败: ", "Failed to serialize result: "},
};

// The module's result as text on success, else its status turned into our
// message (`reparse` names the extractor phase's second evaluation).
std::expected<std::string, Localized> outcome(const Module& m, BrindleJsResult r, bool reparse) {
    std::string text = r.text ? std::string(r.text, r.length) : std::string();
    // The text belongs to the module and goes back through its own free function, after the copy
    // above. Copying by length means a zero byte does not cut it short. On failure the same text
    // serves as the detail.
    if (r.text) m.release(r.text);
    if (r.status == BRINDLE_JS_OK) return text;
    // Must come before the table search, which has a row for this status and would report it as a
    // first-phase parse failure.
    if (r.status == BRINDLE_JS_CONFIG_PARSE_FAILED && reparse)
        return fail("usage_script.config_reparse_failed", "重新解析配置失败: ", "Failed to re-parse config: ", text);
    for (const auto& s : kStatusTexts)
        if (s.status == r.status) return fail(s.key, s.zh, s.en, text);
    return std::unexpected(Localized{"usage_script.serialize_none", "序列化返回 None", "Serialization returned None"});
}

std::optional<Localized> missing_engine(const Module& m) {
    if (m.error.empty()) return std::nullopt;
    return fail("usage_script.engine_unavailable",
                "无法加载 JavaScript 引擎: ", "Cannot load the JavaScript engine: ", m.error)
        .error();
}

// The time limit as the module takes it: whole milliseconds, none below zero.
unsigned long long limit_ms(std::chrono::milliseconds limit) {
    // A negative limit becomes 0, since casting it directly would wrap: -1 ms would turn into
    // 18446744073709551615.
    return limit.count() > 0 ? static_cast<unsigned long long>(limit.count()) : 0;
}

} // namespace

// Really opens the library, and separately from module(): the Module kept for running scripts is
// neither used nor changed.
std::string engine_module_problem(const std::vector<fs::path>& candidates) {
    return open_module(candidates).error;
}

std::expected<std::string, Localized> run_request_phase(const std::string& script, std::chrono::milliseconds limit) {
    const Module& m = module();
    if (auto missing = missing_engine(m)) return std::unexpected(*missing);
    return outcome(m, m.request(script.data(), script.size(), limit_ms(limit)), false);
}

// Three kinds of failure come back the same way: no engine, a failed evaluation, and result text
// that is not valid JSON. The shape of the value is not checked here; validate_script_result does
// that.
std::expected<json::Value, Localized> run_extractor_phase(const std::string& script, const std::string& body,
                                                          std::chrono::milliseconds limit) {
    const Module& m = module();
    if (auto missing = missing_engine(m)) return std::unexpected(*missing);
    auto text = outcome(m, m.extract(script.data(), script.size(), body.data(), body.size(), limit_ms(limit)), true);
    if (!text) return std::unexpected(text.error());
    auto value = json::parse(*text);
    if (!value)
        return fail("usage_script.json_parse_failed",
                    "JSON 解析失败: ", "JSON parse failed: ", value.error().to_string());
    return std::move(*value);
}

} // namespace brindle::services::usage_script
