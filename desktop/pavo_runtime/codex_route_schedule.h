// Scheduling of Codex route preparations for one conversation.
//
// A request returns at once and prepares on a worker thread that carries the
// requesting conversation's runtime binding; one preparation runs at a time;
// only the newest request publishes its outcome; waiters block until it does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "pavo_runtime/codex_route.h"

namespace pavo_runtime::codex_route {

// The model key found in `text`: the whole text when it begins with "sk-" and
// key characters follow, else the leftmost "sk-" followed by at least 20 key
// characters (letters, digits, "_", "-"); "" when none. Quotes around the text
// are dropped.
std::string extract_sk(std::string_view text);

// Key, base address and model for the Codex route of `model`: the Agnes key
// for the Agnes model, else the signed-in account's gateway key, else (signed
// out only) the developer's environment. Throws with the user's message.
RouteRequest resolve_route_request(const std::string& model);

class RoutePreparation {
public:
    using Prepare = std::function<PreparedRoute(const std::string& model)>;
    // `prepare` defaults to resolve_route_request + prepare_codex_route.
    explicit RoutePreparation(Prepare prepare = {});

    // Asks for the route of `model` (never blocks; any thread).
    void schedule(const std::string& model, const std::string& reason);
    // (true, "") once the route of `model` is ready; (false, the user's text)
    // when the newest preparation failed or the time ran out.
    std::pair<bool, std::string> wait(const std::string& model, double timeout_seconds = 60.0);
    std::string prepared_model() const;

private:
    // Shared with the workers, which may outlive this object.
    struct Shared {
        Prepare prepare;
        std::mutex prepare_lock; // one preparation at a time
        std::mutex mutex;
        std::condition_variable published_cv;
        std::uint64_t request_id = 0;
        bool published = false;
        std::string prepared_model;
        std::string error;
    };
    static void run(const std::shared_ptr<Shared>& shared, std::uint64_t request, const std::string& model,
                    const std::string& reason);

    std::shared_ptr<Shared> shared_;
};

} // namespace pavo_runtime::codex_route
