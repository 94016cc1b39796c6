// Scheduling of Codex route preparations for one conversation.
//
// A request returns at once and prepares on a worker thread, on the runtime
// state of the conversation the preparation belongs to; one preparation runs at a time;
// only the newest request publishes its outcome; waiters block until it does.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "pavo_base/value.h"
#include "pavo_jobs/stop.h"
#include "pavo_runtime/codex_route/codex_route.h"

namespace pavo_runtime::codex_route {

// What a wait for the route answers when the turn that waits was stopped.
inline constexpr std::string_view ROUTE_WAIT_STOPPED_TEXT = "已停止生成。";

// The variables a developer's model key may come from while nobody is signed
// in, in lookup order; the only names a .env line may use.
inline constexpr std::array<std::string_view, 6> KEY_VARIABLES = {
    "SUB2API_KEY", "PAVO_API_KEY", "CUSTOM_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY"};

// The model key found in `text`: the whole text when it begins with "sk-" and
// key characters follow, else the leftmost "sk-" followed by at least 20 key
// characters (letters, digits, "_", "-"); "" when none. Quotes around the text
// are dropped.
std::string extract_sk(std::string_view text);
// The same for a value: a text as above, a map by its key-like entries first
// (the six variables, "api_key", "apiKey", "key", "token", "service_key") and
// then every entry, a list element by element; "" for anything else.
std::string extract_sk_from(const pavo_base::Value& value);

// The first key of a KEY_VARIABLES line in <program folder>/.env, then in
// ./.env; "" when none. Unreadable files are skipped.
std::string read_dotenv_key();
// The model key for the Codex route: the signed-in account's bound key, else
// (signed out only) the first KEY_VARIABLES variable holding one, else the
// .env files. Records where it came from in LAST_API_KEY_SOURCE and, when none
// was found for a reason, why in LAST_API_KEY_ERROR (of `runtime`): signed
// out, a variable set to something that is no "sk-" key is named there.
std::string read_api_key(core::ConversationRuntimeState& runtime);

struct ResolvedRequest {
    bool ok = false;
    std::string detail; // the user's message when not ok
    RouteRequest request;
};
// Key, base address and key source for the Codex route of `model`: the Agnes
// key for the Agnes model, else the signed-in account's gateway credentials,
// else (signed out only) read_api_key() and PAVO_MODEL_BASE_URL,
// SUB2API_BASE_URL or OPENAI_BASE_URL. Never throws for these failures.
ResolvedRequest resolve_route_request(core::ConversationRuntimeState& runtime, const std::string& model);
// The default preparation: isolation check, resolve_route_request,
// prepare_codex_route with `brindle_program` as the bridge's program and
// `media_program` as the media server (empty: the program's own).
PreparedRoute prepare_route_for_model(core::ConversationRuntimeState& runtime, const std::string& model,
                                      const std::filesystem::path& brindle_program = {},
                                      const std::filesystem::path& media_program = {});

class RoutePreparation {
public:
    using Prepare = std::function<PreparedRoute(core::ConversationRuntimeState& runtime, const std::string& model)>;
    // Prepares on `runtime` (the conversation's; never null) with `prepare`,
    // prepare_route_for_model by default.
    explicit RoutePreparation(core::RuntimeStatePtr runtime, Prepare prepare = {});

    // Asks for the route of `model` (never blocks; any thread).
    void schedule(const std::string& model, const std::string& reason);
    // (true, "") once the route of `model` is ready; (false, the user's text)
    // when the newest preparation failed or the time ran out, or as soon as
    // `stopped` (when given) answers true: the user stopped the turn that
    // waits. A stop ends the preparation too (its account request is cut
    // short) and what it would have prepared is dropped: the next turn
    // prepares anew.
    std::pair<bool, std::string> wait(const std::string& model, double timeout_seconds = 60.0,
                                      const std::function<bool()>& stopped = {});
    std::string prepared_model() const;
    // No preparation starts from now on (one asked for later, or waiting for
    // the one that runs, does nothing); returns once the one that runs has
    // ended. Any thread but a preparation's own: a conversation's next host,
    // which prepares on the same folders, starts after this.
    void retire();

private:
    // Shared with the workers, which may outlive this object.
    struct Shared {
        core::RuntimeStatePtr runtime;
        Prepare prepare;
        std::mutex prepare_lock; // one preparation at a time
        pavo_jobs::Stop stop;    // asked at the program's end: no further preparation starts
        std::mutex mutex;
        std::condition_variable published_cv;
        std::uint64_t request_id = 0;
        bool retired = false;
        bool published = false;
        std::string prepared_model;
        std::string error;
        // Set to end the preparation that runs (its account requests stop).
        std::shared_ptr<std::atomic<bool>> running_ended;
    };
    static void run(const std::shared_ptr<Shared>& shared, std::uint64_t request, const std::string& model,
                    const std::string& reason);

    std::shared_ptr<Shared> shared_;
};

} // namespace pavo_runtime::codex_route
