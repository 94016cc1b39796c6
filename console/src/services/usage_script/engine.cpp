#include "services/usage_script/engine.h"

#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/JSON.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <jsapi.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "json/reader.h"

namespace brindle::services::usage_script {

namespace {

std::unexpected<Localized> fail(const char* key, const char* zh, const char* en, const std::string& detail) {
    return std::unexpected(Localized{key, std::string(zh) + detail, std::string(en) + detail});
}

void engine_init() {
    static std::once_flag once;
    // The engine's own static locks must be released before the library's
    // destructors run at exit, or the process crashes on its way out.
    std::call_once(once, [] {
        if (JS_Init()) std::atexit([] { JS_ShutDown(); });
    });
}

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

std::string utf16_to_utf8(const char16_t* data, std::size_t len) {
    std::string out;
    for (std::size_t i = 0; i < len; ++i) {
        char32_t c = data[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (data[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The process's resident memory in bytes (0 when it cannot be read).
std::uint64_t resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    const bool ok = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
    std::fclose(f);
    return ok ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Memory a script may add to the process: the engine's own heap limit does not
// count the element storage of arrays and strings, which a script can grow
// without end.
constexpr std::uint64_t kScriptMemoryCap = 256ull * 1024 * 1024;

// One engine instance: a context (with its runtime) and a global object. A
// watchdog thread asks the engine to check in every few milliseconds; the check
// stops the running script once its time limit has passed or it has made the
// process grow by more than the memory cap.
class Engine {
public:
    explicit Engine(std::chrono::milliseconds limit)
        : deadline_(std::chrono::steady_clock::now() + limit), limit_(limit), memory_base_(resident_bytes()) {
        engine_init();
        cx_ = JS_NewContext(JS::DefaultHeapMaxBytes);
        if (!cx_) return;
        if (!JS::InitSelfHostedCode(cx_)) {
            JS_DestroyContext(cx_);
            cx_ = nullptr;
            return;
        }
        JS_SetContextPrivate(cx_, this);
        JS_AddInterruptCallback(cx_, &Engine::on_interrupt);
        watchdog_ = std::thread([this] {
            std::unique_lock lk(mutex_);
            while (!done_) {
                if (wake_.wait_for(lk, std::chrono::milliseconds(5), [this] { return done_; })) break;
                JS_RequestInterruptCallback(cx_);
            }
        });
    }
    ~Engine() {
        {
            std::lock_guard lk(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        if (cx_) {
            global_.reset();
            JS_DestroyContext(cx_);
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    JSContext* cx() const { return cx_; }

    bool make_global() {
        JS::RealmOptions options;
        JSObject* g = JS_NewGlobalObject(cx_, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
        if (!g) return false;
        global_ = std::make_unique<JS::PersistentRootedObject>(cx_, g);
        return true;
    }
    JS::HandleObject global() const { return *global_; }

    // The pending exception as text (and cleared).
    std::string take_exception() {
        JS::RootedValue exc(cx_);
        if (!JS_GetPendingException(cx_, &exc)) return "unknown error";
        JS_ClearPendingException(cx_);
        JSString* s = JS::ToString(cx_, exc);
        if (!s) {
            JS_ClearPendingException(cx_);
            return "unknown error";
        }
        JS::RootedString str(cx_, s);
        JS::UniqueChars utf8 = JS_EncodeStringToUTF8(cx_, str);
        return utf8 ? std::string(utf8.get()) : std::string("unknown error");
    }

    std::string error_text() {
        if (timed_out_) return "script timed out after " + std::to_string(limit_.count()) + " ms";
        if (over_memory_)
            return "script exceeded its memory limit (" + std::to_string(kScriptMemoryCap >> 20) + " MiB)";
        return JS_IsExceptionPending(cx_) ? take_exception() : std::string("unknown error");
    }

private:
    static bool on_interrupt(JSContext* cx) {
        auto* self = static_cast<Engine*>(JS_GetContextPrivate(cx));
        if (!self) return true;
        if (std::chrono::steady_clock::now() >= self->deadline_) self->timed_out_ = true;
        else if (self->memory_base_ != 0 && resident_bytes() > self->memory_base_ + kScriptMemoryCap)
            self->over_memory_ = true;
        else return true;
        return false; // ends the script with an uncatchable error
    }

    JSContext* cx_ = nullptr;
    std::unique_ptr<JS::PersistentRootedObject> global_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds limit_;
    std::uint64_t memory_base_;
    bool timed_out_ = false; // written and read on the engine's thread only
    bool over_memory_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watchdog_;
};

// A fresh runtime and a global object to evaluate in.
std::optional<Localized> start(Engine& e) {
    if (!e.cx())
        return fail("usage_script.runtime_create_failed",
                    "创建 JS 运行时失败: ", "Failed to create JS runtime: ", "out of memory")
            .error();
    if (!e.make_global())
        return fail("usage_script.context_create_failed",
                    "创建 JS 上下文失败: ", "Failed to create JS context: ", e.error_text())
            .error();
    return std::nullopt;
}

bool append_utf16(const char16_t* buf, uint32_t len, void* data) {
    static_cast<std::u16string*>(data)->append(buf, len);
    return true;
}

// Evaluates the script as strict global code; its completion value must be an object.
bool evaluate(Engine& e, const std::string& script, JS::MutableHandleObject out, std::string& error) {
    std::string code = "'use strict';" + script;
    JS::CompileOptions opts(e.cx());
    opts.setFileAndLine("usage_script", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    if (!source.init(e.cx(), code.data(), code.size(), JS::SourceOwnership::Borrowed)) {
        error = e.error_text();
        return false;
    }
    JS::RootedValue result(e.cx());
    if (!JS::Evaluate(e.cx(), opts, source, &result)) {
        error = e.error_text();
        return false;
    }
    if (!result.isObject()) {
        error = "script did not evaluate to an object";
        return false;
    }
    out.set(&result.toObject());
    return true;
}

// JSON.stringify of a value; none for undefined.
std::expected<std::optional<std::string>, std::string> stringify(Engine& e, JS::HandleValue value) {
    JS::RootedValue v(e.cx(), value);
    // JSON.stringify gives undefined for these; the engine would write nothing.
    if (v.isUndefined() || v.isSymbol() || (v.isObject() && JS::IsCallable(&v.toObject())))
        return std::optional<std::string>{};
    std::u16string text;
    bool wrote = false;
    struct Sink {
        std::u16string* text;
        bool* wrote;
    } sink{&text, &wrote};
    auto cb = [](const char16_t* buf, uint32_t len, void* data) -> bool {
        auto* s = static_cast<Sink*>(data);
        *s->wrote = true;
        return append_utf16(buf, len, s->text);
    };
    if (!JS_Stringify(e.cx(), &v, nullptr, JS::NullHandleValue, cb, &sink)) return std::unexpected(e.error_text());
    if (!wrote) return std::optional<std::string>{};
    return std::optional<std::string>(utf16_to_utf8(text.data(), text.size()));
}

} // namespace

std::expected<std::string, Localized> run_request_phase(const std::string& script, std::chrono::milliseconds limit) {
    Engine e(limit);
    if (auto failed = start(e)) return std::unexpected(*failed);
    JSAutoRealm realm(e.cx(), e.global());
    JS::RootedObject config(e.cx());
    std::string error;
    if (!evaluate(e, script, &config, error))
        return fail("usage_script.config_parse_failed", "解析配置失败: ", "Failed to parse config: ", error);
    JS::RootedValue request(e.cx());
    if (!JS_GetProperty(e.cx(), config, "request", &request) || !request.isObject())
        return fail("usage_script.request_missing", "缺少 request 配置: ", "Missing request config: ",
                    JS_IsExceptionPending(e.cx()) ? e.take_exception() : std::string("request is not an object"));
    auto text = stringify(e, request);
    if (!text)
        return fail("usage_script.request_serialize_failed",
                    "序列化 request 失败: ", "Failed to serialize request: ", text.error());
    if (!*text)
        return std::unexpected(
            Localized{"usage_script.serialize_none", "序列化返回 None", "Serialization returned None"});
    return **text;
}

std::expected<json::Value, Localized> run_extractor_phase(const std::string& script, const std::string& body,
                                                          std::chrono::milliseconds limit) {
    Engine e(limit);
    if (auto failed = start(e)) return std::unexpected(*failed);
    JSAutoRealm realm(e.cx(), e.global());
    JS::RootedObject config(e.cx());
    std::string error;
    if (!evaluate(e, script, &config, error))
        return fail("usage_script.config_reparse_failed", "重新解析配置失败: ", "Failed to re-parse config: ", error);
    JS::RootedValue extractor(e.cx());
    if (!JS_GetProperty(e.cx(), config, "extractor", &extractor) || !extractor.isObject() ||
        !JS::IsCallable(&extractor.toObject()))
        return fail("usage_script.extractor_missing", "缺少 extractor 函数: ", "Missing extractor function: ",
                    JS_IsExceptionPending(e.cx()) ? e.take_exception() : std::string("extractor is not a function"));
    JS::RootedString source(e.cx(), JS_NewStringCopyUTF8N(e.cx(), JS::UTF8Chars(body.data(), body.size())));
    JS::RootedValue parsed(e.cx());
    if (!source || !JS_ParseJSON(e.cx(), source, &parsed))
        return fail("usage_script.response_parse_failed",
                    "解析响应 JSON 失败: ", "Failed to parse response JSON: ", e.error_text());
    JS::RootedValue result(e.cx());
    JS::RootedValueArray<1> args(e.cx());
    args[0].set(parsed);
    if (!JS_CallFunctionValue(e.cx(), e.global(), extractor, args, &result))
        return fail("usage_script.extractor_exec_failed",
                    "执行 extractor 失败: ", "Failed to execute extractor: ", e.error_text());
    auto text = stringify(e, result);
    if (!text)
        return fail("usage_script.result_serialize_failed",
                    "序列化结果失败: ", "Failed to serialize result: ", text.error());
    if (!*text)
        return std::unexpected(
            Localized{"usage_script.serialize_none", "序列化返回 None", "Serialization returned None"});
    auto value = json::parse(**text);
    if (!value)
        return fail("usage_script.json_parse_failed",
                    "JSON 解析失败: ", "JSON parse failed: ", value.error().to_string());
    return std::move(*value);
}

} // namespace brindle::services::usage_script
