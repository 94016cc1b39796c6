// The desktop program's whole boundary to a local Toonflow adapter program:
// detection and version, start with its token in the environment, the health
// probe, stop, and the content operations that are not connected yet.
//
// "Honest local boundary for a future authenticated Toonflow adapter." The
// adapter `toonflow-adapter` lives in <data>/runtimes/toonflow; it is started
// as `toonflow-adapter --host 127.0.0.1 --port N` in its folder with
// PAVO_TOONFLOW_ADAPTER_TOKEN set from the secret store, its streams on the
// null device, and stopped as one process (SIGTERM, 3 s, SIGKILL): what the
// adapter started itself is the adapter's to end.
//
// Kept as the boundary a Toonflow integration will start from; nothing in the
// program constructs it yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"
#include "pavo_runtime/media/music_events.h"
#include "pavo_security/secret_store.h"

namespace pavo_process {
class OwnedProcess;
}

namespace pavo_runtime::media::toonflow {

inline constexpr std::string_view ADAPTER_EXECUTABLE = "toonflow-adapter";
inline constexpr std::string_view TOKEN_VARIABLE = "PAVO_TOONFLOW_ADAPTER_TOKEN";

enum class ToonflowInstallationState { NOT_INSTALLED, INVALID_INSTALLATION, AVAILABLE };
std::string_view to_text(ToonflowInstallationState state);

struct ToonflowInstallation {
    ToonflowInstallationState state;
    std::string root;
    std::string version;
    std::string adapter_executable;
    std::string message;
    pavo_base::Dict as_dict() const;
    friend bool operator==(const ToonflowInstallation&, const ToonflowInstallation&) = default;
};

class ToonflowCapabilityUnavailable : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};

using ToonflowEventCallback = pavo_runtime::media::music::MusicEventCallback;

struct ToonflowOptions {
    std::string adapter_token_reference;
    std::shared_ptr<pavo_security::SecretStore> secret_store; // default: the data folder's
    std::int64_t port = 0;
};

class ToonflowProvider {
public:
    // The recorded upstream: version "1.1.8", transports HTTP and Socket.IO, adapter required.
    static pavo_base::Dict recorded_upstream_capabilities();

    // An empty root: <data>/runtimes/toonflow.
    explicit ToonflowProvider(std::filesystem::path root = {}, ToonflowOptions options = {});
    ~ToonflowProvider();
    ToonflowProvider(const ToonflowProvider&) = delete;
    ToonflowProvider& operator=(const ToonflowProvider&) = delete;

    const std::filesystem::path root;
    const std::string adapter_token_reference;
    const std::shared_ptr<pavo_security::SecretStore> secret_store;
    const std::int64_t port;

    ToonflowInstallation detect_installation() const;
    // "version" of manifest.json, else of package.json, trimmed; "" when none. Never throws.
    std::string get_version() const;
    // (true, "") once the adapter runs; (false, message) otherwise. Secret
    // store errors pass to the caller.
    std::pair<bool, std::string> start_service();
    void stop_service();
    bool health_check() const;
    // The pid of the running adapter, or 0.
    int process_id() const;

    [[noreturn]] static void unavailable(std::string_view capability);
    template <typename... Args>
    [[noreturn]] void create_project(Args&&...) {
        unavailable("create_project");
    }
    template <typename... Args>
    [[noreturn]] void import_novel(Args&&...) {
        unavailable("import_novel");
    }
    template <typename... Args>
    [[noreturn]] void index_novel(Args&&...) {
        unavailable("index_novel");
    }
    template <typename... Args>
    [[noreturn]] void generate_episode_script(Args&&...) {
        unavailable("generate_episode_script");
    }
    template <typename... Args>
    [[noreturn]] void generate_storyboard(Args&&...) {
        unavailable("generate_storyboard");
    }
    template <typename... Args>
    [[noreturn]] void get_task(Args&&...) {
        unavailable("get_task");
    }
    template <typename... Args>
    [[noreturn]] void cancel_task(Args&&...) {
        unavailable("cancel_task");
    }

    // ArgumentError "event callback must be callable" for an empty callback.
    std::function<void()> subscribe_events(ToonflowEventCallback callback);

private:
    void emit(const std::string& event, const pavo_base::Dict& payload);
    bool running() const;

    std::shared_ptr<pavo_process::OwnedProcess> process_;
    pavo_runtime::media::music::MusicEventChannel events_{
        pavo_runtime::media::music::MusicEventChannel::Masking::top_level_text};
};

} // namespace pavo_runtime::media::toonflow
