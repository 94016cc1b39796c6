// The JavaScript engine module: each call evaluates a usage script on a fresh
// SpiderMonkey context. The engine gets no globals of ours, so a script can
// reach neither the network nor files. Each evaluation stops at its time limit
// (a script that loops forever fails instead of hanging its command) and once
// it has made the process grow by more than a fixed cap.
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

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "js_engine/abi.h"
#include "text/utf8.h"
#include "threads/threads.h"

namespace {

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
        brindle::text::append_utf8(out, c);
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
        watchdog_ = brindle::threads::start("brindle-js-watch", [this] {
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
    brindle::threads::Thread watchdog_;
};

BrindleJsResult result(int status, const std::string& text) {
    BrindleJsResult r{status, static_cast<char*>(std::malloc(text.size() + 1)), text.size()};
    if (!r.text) return {BRINDLE_JS_RUNTIME_CREATE_FAILED, nullptr, 0};
    std::memcpy(r.text, text.data(), text.size());
    r.text[text.size()] = '\0';
    return r;
}

// A fresh runtime and a global object to evaluate in; a failure's result otherwise.
std::optional<BrindleJsResult> start(Engine& e) {
    if (!e.cx()) return result(BRINDLE_JS_RUNTIME_CREATE_FAILED, "out of memory");
    if (!e.make_global()) return result(BRINDLE_JS_CONTEXT_CREATE_FAILED, e.error_text());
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

// A call's common start: an engine within the time limit, the script evaluated
// in its realm, and its config object handed to `use`. A failed start or a
// script that does not evaluate ends the call before `use` runs.
template <class Use>
BrindleJsResult with_config(const char* script_text, std::size_t script_length, unsigned long long limit_ms,
                            Use&& use) {
    const std::string script(script_text, script_length);
    Engine e{std::chrono::milliseconds(limit_ms)};
    if (auto failed = start(e)) return *failed;
    JSAutoRealm realm(e.cx(), e.global());
    JS::RootedObject config(e.cx());
    std::string error;
    if (!evaluate(e, script, &config, error)) return result(BRINDLE_JS_CONFIG_PARSE_FAILED, error);
    return use(e, config);
}

// A call's answer: the value as JSON text, `failed` where stringifying throws,
// and "none" where JSON has no text for it.
BrindleJsResult stringified(Engine& e, JS::HandleValue value, int failed) {
    auto text = stringify(e, value);
    if (!text) return result(failed, text.error());
    if (!*text) return result(BRINDLE_JS_SERIALIZE_NONE, "");
    return result(BRINDLE_JS_OK, **text);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int brindle_js_abi() {
    return kBrindleJsAbi;
}

__attribute__((visibility("default"))) BrindleJsResult
brindle_js_request(const char* script_text, std::size_t script_length, unsigned long long limit_ms) {
    return with_config(script_text, script_length, limit_ms, [](Engine& e, JS::HandleObject config) {
        JS::RootedValue request(e.cx());
        if (!JS_GetProperty(e.cx(), config, "request", &request) || !request.isObject())
            return result(BRINDLE_JS_REQUEST_MISSING,
                          JS_IsExceptionPending(e.cx()) ? e.take_exception() : std::string("request is not an object"));
        return stringified(e, request, BRINDLE_JS_REQUEST_SERIALIZE_FAILED);
    });
}

__attribute__((visibility("default"))) BrindleJsResult
brindle_js_extract(const char* script_text, std::size_t script_length, const char* body_text, std::size_t body_length,
                   unsigned long long limit_ms) {
    return with_config(script_text, script_length, limit_ms, [&](Engine& e, JS::HandleObject config) {
        JS::RootedValue extractor(e.cx());
        if (!JS_GetProperty(e.cx(), config, "extractor", &extractor) || !extractor.isObject() ||
            !JS::IsCallable(&extractor.toObject()))
            return result(BRINDLE_JS_EXTRACTOR_MISSING, JS_IsExceptionPending(e.cx())
                                                            ? e.take_exception()
                                                            : std::string("extractor is not a function"));
        JS::RootedString source(e.cx(), JS_NewStringCopyUTF8N(e.cx(), JS::UTF8Chars(body_text, body_length)));
        JS::RootedValue parsed(e.cx());
        if (!source || !JS_ParseJSON(e.cx(), source, &parsed))
            return result(BRINDLE_JS_RESPONSE_PARSE_FAILED, e.error_text());
        JS::RootedValue value(e.cx());
        JS::RootedValueArray<1> args(e.cx());
        args[0].set(parsed);
        if (!JS_CallFunctionValue(e.cx(), e.global(), extractor, args, &value))
            return result(BRINDLE_JS_EXTRACTOR_EXEC_FAILED, e.error_text());
        return stringified(e, value, BRINDLE_JS_RESULT_SERIALIZE_FAILED);
    });
}

__attribute__((visibility("default"))) void brindle_js_free(char* text) {
    std::free(text);
}
}
