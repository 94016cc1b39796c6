/*
 * Starts, watches and stops one local adapter process, and refuses the content operations that
 * have no adapter interface yet. Detection looks at the files under root, and start_service builds
 * on it: it checks the port and the stored token, then spawns the adapter with that token in its
 * environment. The process handle is the shared state: process_id and health_check ask through
 * running whether it is alive, and stop_service gives it up. A start reports only that the process
 * was spawned, so whether the adapter answers has to be asked with health_check.
 */
#include "pavo_runtime/media/toonflow/toonflow_provider.h"

#include <algorithm>
#include <cstring>

#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_download/download.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_security/redaction.h"

// Declared at global scope on purpose: inside the namespace it would name a different variable
// from the C library's environment.
extern char** environ;

namespace pavo_runtime::media::toonflow {

using pavo_base::Dict;
using pavo_base::List;
namespace fs = std::filesystem;

namespace {

// A missing or unreadable file, invalid UTF-8, broken JSON and a root that is not an object all
// end as an empty text, so get_version can simply go on to its next candidate.
std::string version_in(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return {};
    auto bytes = pavo_base::read_file_bytes(file);
    if (!bytes || !pavo_base::is_valid_utf8(*bytes)) return {};
    auto parsed = pavo_base::parse_json(*bytes);
    if (!parsed || !parsed->is_dict()) return {};
    return std::string(pavo_base::strip(pavo_base::text_form(parsed->as_dict().get("version"))));
}

// The environment with the token set (replacing an inherited value).
std::vector<std::string> environment_with(const std::string& token) {
    std::vector<std::string> env;
    const std::string prefix = std::string(TOKEN_VARIABLE) + "=";
    // The prefix includes "=", so an inherited PAVO_TOONFLOW_ADAPTER_TOKEN=old is dropped while a
    // longer name that merely begins the same way is kept. The child therefore sees one value for
    // the variable.
    for (char** entry = environ; entry && *entry; ++entry)
        if (!std::string_view(*entry).starts_with(prefix)) env.emplace_back(*entry);
    env.push_back(prefix + token);
    return env;
}

void wipe(std::vector<std::string>& env) {
    for (std::string& entry : env) std::fill(entry.begin(), entry.end(), '\0');
    env.clear();
}

} // namespace

std::string_view to_text(ToonflowInstallationState state) {
    switch (state) {
        case ToonflowInstallationState::NOT_INSTALLED: return "NOT_INSTALLED";
        case ToonflowInstallationState::INVALID_INSTALLATION: return "INVALID_INSTALLATION";
        case ToonflowInstallationState::AVAILABLE: return "AVAILABLE";
    }
    return "";
}

Dict ToonflowInstallation::as_dict() const {
    return Dict{{"state", std::string(to_text(state))},
                {"root", root},
                {"version", version},
                {"adapter_executable", adapter_executable},
                {"message", message}};
}

// Fixed values, not read from root, so this version can differ from what get_version finds in the
// folder.
Dict ToonflowProvider::recorded_upstream_capabilities() {
    return Dict{
        {"version", "1.1.8"}, {"transports", List{"HTTP", "Socket.IO"}}, {"integration_state", "adapter_required"}};
}

ToonflowProvider::ToonflowProvider(fs::path given_root, ToonflowOptions options)
    : root(given_root.empty() ? pavo_data::PavoDataPaths::defaults().runtimes / "toonflow" : std::move(given_root)),
      adapter_token_reference(std::move(options.adapter_token_reference)),
      secret_store(options.secret_store ? options.secret_store : std::make_shared<pavo_security::SecretStore>()),
      port(options.port) {}

// Leaving the provider does not stop the adapter: only stop_service does.
ToonflowProvider::~ToonflowProvider() = default;

std::string ToonflowProvider::get_version() const {
    // The order decides: package.json is consulted only when manifest.json yields no version,
    // which includes a manifest that exists but cannot be parsed.
    for (std::string_view name : {"manifest.json", "package.json"})
        if (std::string v = version_in(root / name); !v.empty()) return v;
    return {};
}

ToonflowInstallation ToonflowProvider::detect_installation() const {
    // With the error_code overloads a path that cannot be examined counts as absent instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return {ToonflowInstallationState::NOT_INSTALLED, root.string(), "", "", "Toonflow runtime 尚未安装。"};
    const fs::path executable = root / ADAPTER_EXECUTABLE;
    // Read before the executable check so that an incomplete installation still reports its
    // version. An empty version does not make an installation unavailable.
    std::string version = get_version();
    if (!fs::is_regular_file(executable, ec))
        return {ToonflowInstallationState::INVALID_INSTALLATION, root.string(), version, "",
                "目录存在，但缺少 Pavo Toonflow 薄 Adapter。"};
    // The path is made absolute because start_service runs the child with root as its folder,
    // where a relative path could be resolved a second time beneath root.
    return {ToonflowInstallationState::AVAILABLE, root.string(), version, fs::absolute(executable).string(),
            "检测到 Toonflow 薄 Adapter。"};
}

// An empty poll result means the child has not ended. An adapter that exits by itself leaves its
// handle in process_ but counts as not running, so start_service can replace it.
bool ToonflowProvider::running() const {
    return process_ && !process_->poll().has_value();
}

int ToonflowProvider::process_id() const {
    return running() ? process_->pid() : 0;
}

std::pair<bool, std::string> ToonflowProvider::start_service() {
    const ToonflowInstallation installation = detect_installation();
    if (installation.state != ToonflowInstallationState::AVAILABLE) return {false, installation.message};
    if (port <= 0) return {false, "尚未配置 Toonflow Adapter 端口。"};
    if (adapter_token_reference.empty()) return {false, "尚未配置 Toonflow Adapter 的 Secret Store 令牌引用。"};
    if (!secret_store->has_secret(adapter_token_reference)) return {false, "Toonflow Adapter 认证令牌尚未保存。"};
    // Comes after the configuration checks, so a running adapter whose token has since been
    // removed from the store still gets the refusal. A repeated start spawns nothing and emits no
    // event.
    if (running()) return {true, ""};
    std::string token = secret_store->load_secret(adapter_token_reference);
    pavo_runtime::core::SpawnOptions options;
    options.env = environment_with(token);
    std::fill(token.begin(), token.end(), '\0');
    options.argv = {installation.adapter_executable, "--host", "127.0.0.1", "--port", std::to_string(port)};
    options.cwd = root;
    // Declared outside the try so that the environment is wiped on both the success and the
    // failure path before the outcome is looked at.
    std::shared_ptr<pavo_process::OwnedProcess> started;
    std::string failure;
    try {
        started = pavo_process::OwnedProcess::spawn(options);
    } catch (const std::exception& e) {
        failure = pavo_security::redact_sensitive_text(e);
    }
    wipe(*options.env);
    if (!started) return {false, failure};
    process_ = std::move(started);
    emit("toonflow.service.started", Dict{{"host", "127.0.0.1"}});
    return {true, ""};
}

void ToonflowProvider::stop_service() {
    // Taking the handle out first makes running() false at once, and a second stop finds nothing
    // to do.
    std::shared_ptr<pavo_process::OwnedProcess> child = std::move(process_);
    process_.reset();
    if (!child || child->poll().has_value()) return;
    // The adapter's own process, not a tree: what it started is its to end.
    try {
        // The return is reached only if neither call throws; an exception from either leads to the
        // kill below. The two waits together are bounded by about 8 s (3 + 5).
        child->terminate();
        child->wait(3.0);
        return;
    } catch (const std::exception& caught) {
        // It is killed instead.
        pavo_base::drop_error(caught, "a service that does not end when asked is killed");
    }
    try {
        child->kill();
        child->wait(5.0);
    } catch (const std::exception& caught) {
        // The provider has let go of the child either way; the reaper
        // collects it once it ends.
        pavo_base::drop_error(caught, "the reaper collects the child once it ends");
    }
}

bool ToonflowProvider::health_check() const {
    // Only the child started by this provider is probed; another process listening on the same
    // port does not count as healthy.
    if (!running() || port <= 0) return false;
    pavo_download::TransferRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    request.headers = {{"Accept", "application/json"}};
    request.use_proxy = false;
    request.max_redirects = 0;
    // An error status comes back as a result, so the comparison with 200 below decides. With
    // redirects off, a 302 or a 204 counts as unhealthy too.
    request.fail_on_error = false;
    request.connect_seconds = request.stall_seconds = request.total_seconds = 1.5;
    // The adapter's health is its status: the little it says is not kept.
    request.max_body = 1U << 20;
    const pavo_download::TransferResult result =
        pavo_download::transfer(request, {{}, [](std::string_view) { return true; }, {}});
    return result.ok() && result.status == 200;
}

void ToonflowProvider::unavailable(std::string_view capability) {
    throw ToonflowCapabilityUnavailable("Toonflow " + std::string(capability) +
                                        " 需要尚未提供的、经过验证的本地 Adapter 接口。");
}

std::function<void()> ToonflowProvider::subscribe_events(ToonflowEventCallback callback) {
    if (!callback) throw pavo_base::ArgumentError("event callback must be callable");
    return events_.subscribe(std::move(callback));
}

void ToonflowProvider::emit(const std::string& event, const Dict& payload) {
    events_.emit(event, payload);
}

} // namespace pavo_runtime::media::toonflow
