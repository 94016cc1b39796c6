#include "pavo_runtime/core/child_environment.h"
#include "pavo_runtime/codex_route/codex_route.h"

#include <algorithm>
#include <optional>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_jobs/stop.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/bridge/current_provider.h"
#include "pavo_runtime/bridge/key_fingerprint.h"
#include "pavo_runtime/bridge/managed_provider.h"
#include "pavo_runtime/bridge/provider_sync.h"
#include "pavo_runtime/bridge/takeover_listeners.h"
#include "pavo_runtime/codex_route/blender_server.h"
#include "pavo_runtime/codex_route/operator_gateway.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_version/pavo_version.h"
#include "platform/user_folders.h"
#include "pavo_base/errors.h"

extern char** environ;

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace pavo_runtime::codex_route {
using namespace pavo_runtime::agent_tools;
using namespace pavo_runtime::core;

using pavo_base::trimmed;

namespace {

constexpr std::array<std::string_view, 8> MEDIA_TOOLS = {
    "pavo_list_media_context", "pavo_generate_image",   "pavo_generate_video", "pavo_generate_music",
    "pavo_present_media",      "pavo_get_media_status", "pavo_wait_for_media", "pavo_cancel_media"};
constexpr std::array<std::string_view, 5> REQUIRED_MEDIA_TOOLS = {
    "pavo_generate_image", "pavo_generate_video", "pavo_generate_music", "pavo_present_media", "pavo_wait_for_media"};

std::string without_trailing_slashes(std::string s) {
    while (s.ends_with('/')) s.pop_back();
    return s;
}

std::string lower(std::string_view s) {
    return pavo_base::lower(s);
}

void log(const std::string& text) {
    runtime_log(text);
}

// TOML basic strings: the JSON string form, non-ASCII kept (plain) or escaped (ASCII).
std::string plain(std::string_view s) {
    return ojson(std::string(s)).dump(-1, ' ', false, ojson::error_handler_t::replace);
}
std::string ascii(std::string_view s) {
    return ojson(std::string(s)).dump(-1, ' ', true, ojson::error_handler_t::replace);
}

fs::path media_runtime_root() {
    if (auto dir = trimmed(std::getenv("PAVO_MEDIA_MCP_ROOT") ? std::getenv("PAVO_MEDIA_MCP_ROOT") : "");
        !dir.empty()) {
        fs::create_directories(dir);
        return dir;
    }
    const fs::path root = pavo_data::PavoDataPaths::defaults().runtimes / "media-mcp";
    fs::create_directories(root);
    return root;
}

fs::path media_task_db() {
    const char* v = std::getenv("PAVO_MEDIA_TASK_DB");
    if (auto file = trimmed(v ? v : ""); !file.empty()) return file;
    return media_runtime_root() / "media-tasks.sqlite3";
}

fs::path running_executable() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

std::string agnes_catalog(std::string_view model) {
    const ojson catalog = {
        {"models", ojson::array({ojson{{"slug", model},
                                       {"display_name", "Agnes 3.0 Flash"},
                                       {"description", "Agnes native Responses"},
                                       {"visibility", "list"},
                                       {"supported_in_api", true},
                                       {"priority", 0},
                                       {"default_reasoning_level", "medium"},
                                       {"supported_reasoning_levels", ojson::array()},
                                       {"shell_type", "shell_command"},
                                       {"base_instructions", "You are a helpful coding assistant."},
                                       {"supports_reasoning_summaries", false},
                                       {"support_verbosity", false},
                                       {"supports_parallel_tool_calls", true},
                                       {"supports_search_tool", false},
                                       {"experimental_supported_tools", ojson::array()},
                                       {"context_window", 512000},
                                       {"input_modalities", ojson::array({"text", "image"})},
                                       {"truncation_policy", ojson{{"mode", "bytes"}, {"limit", 10000}}}}})}};
    // One line, ", " between members and ": " after each key.
    std::string out;
    std::function<void(const ojson&)> put = [&](const ojson& v) {
        if (v.is_object()) {
            out += '{';
            bool first = true;
            for (const auto& [k, item] : v.items()) {
                out += first ? "" : ", ";
                first = false;
                out += ojson(k).dump() + ": ";
                put(item);
            }
            out += '}';
        } else if (v.is_array()) {
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
                out += i ? ", " : "";
                put(v[i]);
            }
            out += ']';
        } else {
            out += v.dump();
        }
    };
    put(catalog);
    return out;
}

std::string random_token() {
    std::array<unsigned char, 24> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("no random bytes for the bridge token");
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// The session token the listener on `port` reports in /status ("" when none answers).
std::string status_token(int port) {
    // A busy machine can miss one 1 s answer of a bridge that is ours: a
    // second look decides.
    for (int attempt = 0; attempt < 2 && !pavo_jobs::program_ending().asked(); ++attempt) {
        try {
            const auto reply =
                http_exchange("GET", fmt::format("http://127.0.0.1:{}/status", port), {}, std::nullopt, 1.0);
            if (reply.status != 200) return "";
            const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
            if (!parsed.is_object() || !parsed.contains("managed_session_token") ||
                !parsed["managed_session_token"].is_string())
                return "";
            return parsed["managed_session_token"].get<std::string>();
        } catch (const HttpTransportError&) {
            // No answer (refused or timed out): look once more.
        }
    }
    return "";
}

bool loopback_host(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

} // namespace

bool key_may_travel_to(const std::string& url) {
    const std::string lowered = lower(url);
    if (lowered.starts_with("https://")) return true;
    if (!lowered.starts_with("http://")) return false;
    try {
        return loopback_host(bridge::url_host_and_port(url).first);
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(), "an address that cannot be split gets no key");
        return false;
    }
}

void switch_sub2api_group(std::string_view key) {
    const std::string url = operator_gateway().switch_url;
    if (key.empty() || url.empty()) return;
    if (!key_may_travel_to(url)) {
        log("Sub2API group switch skipped/failed: the address is neither https nor this machine");
        return;
    }
    try {
        const auto reply = http_exchange(
            "POST", url, {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(key)}},
            std::string(R"({"agent": "Codex"})"), 15.0);
        // The answer goes into the saved log: bad bytes become U+FFFD first.
        const std::string excerpt = std::string(pavo_base::cp_slice(pavo_base::lossy_utf8(reply.body), 0, 260));
        if (reply.status >= 200 && reply.status < 300) log("Sub2API group switch response: " + excerpt);
        else log("Sub2API group switch HTTP " + std::to_string(reply.status) + ": " + excerpt);
    } catch (const std::exception& e) {
        pavo_base::report_error(e, [&](const std::exception& error) {
            log(std::string("Sub2API group switch skipped/failed: ") + error.what());
        });
    }
}

bool is_bridge_model(std::string_view model) {
    return model == "kimi-k2.6" || model == "kimi-k3" || model == "kimi-k2.7-code";
}

fs::path brindle_exe() {
    if (pavo_version::is_compiled_app()) return pavo_version::app_root() / "brindle-cli" / "brindle";
    return running_executable().parent_path() / "brindle";
}

// ---- isolation and child environments ---------------------------------------

void assert_codex_isolation(const ConversationRuntimeState& runtime) {
    fs::path home, personal;
    try {
        home = fs::weakly_canonical(fs::absolute(runtime.values().CODEX_HOME));
        personal = fs::weakly_canonical(fs::absolute(platform::home_dir() / ".codex"));
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Unable to validate Pavo Codex isolation paths. ") + e.what());
    }
    for (fs::path p = home; !p.empty(); p = p.parent_path()) {
        if (p == personal)
            throw std::runtime_error(
                "Pavo Codex isolation is invalid: CODEX_HOME points to the personal .codex directory.");
        if (p == p.parent_path()) break;
    }
}

std::vector<std::string> isolated_child_env(const ConversationRuntimeState& runtime, std::string_view api_key) {
    assert_codex_isolation(runtime);
    const fs::path home = runtime.values().CODEX_HOME;
    fs::create_directories(home);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        const std::string upper = pavo_base::upper(name);
        if (name == "CODEX_HOME" || name == "BRINDLE_CONFIG_DIR" || name == "OPENAI_API_KEY" || name == "NO_PROXY" ||
            name == "no_proxy" || name == "PYTHONUTF8" || name == "PYTHONIOENCODING" ||
            name == "CLAUDE_CODE_EXPERIMENTAL_AGENT_TEAMS" || upper.starts_with("ANTHROPIC_") ||
            name == "BRINDLE_PROXY_SESSION_TOKEN")
            continue;
        env.push_back(entry);
    }
    env.push_back("PYTHONUTF8=1");
    env.push_back("PYTHONIOENCODING=utf-8");
    env.push_back("CODEX_HOME=" + home.string());
    if (!api_key.empty()) env.push_back("OPENAI_API_KEY=" + std::string(api_key));
    env.push_back("NO_PROXY=127.0.0.1,localhost");
    env.push_back("no_proxy=127.0.0.1,localhost");
    augment_child_environment(env);
    return env;
}

std::vector<std::string> brindle_env(const ConversationRuntimeState& runtime, std::string_view api_key) {
    auto env = isolated_child_env(runtime, api_key);
    const fs::path dir = bridge::brindle_config_dir(runtime);
    fs::create_directories(dir);
    env.push_back("BRINDLE_CONFIG_DIR=" + dir.string());
    return env;
}

// ---- configuration files -----------------------------------------------------

bool write_text_if_changed(const fs::path& path, std::string_view text) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (auto bytes = pavo_base::read_file_bytes(path)) {
            std::string normal;
            for (std::size_t i = 0; i < bytes->size(); ++i) {
                const char c = (*bytes)[i];
                if (c == '\r') {
                    normal += '\n';
                    if (i + 1 < bytes->size() && (*bytes)[i + 1] == '\n') ++i;
                } else {
                    normal += c;
                }
            }
            if (normal == text) return false;
        }
    }
    // Whole or not at all, and readable by the user alone: auth.json holds the key.
    pavo_base::AtomicWriteOptions options;
    options.create_parents = false;
    options.secret = true;
    pavo_base::atomic_write_file(path, text, options);
    return true;
}

// A trusted-folder table's header, "[projects.<folder>]" in any case. Read by
// hand: a header is a line of a file the agent writes, of any length.
namespace {
bool is_project_header(std::string_view line) {
    constexpr std::string_view kPrefix = "[projects.";
    return line.size() > kPrefix.size() + 1 && line.back() == ']' && lower(line.substr(0, kPrefix.size())) == kPrefix;
}
} // namespace

std::string preserved_project_config(const ConversationRuntimeState& runtime) {
    const fs::path config = runtime.values().CODEX_CONFIG;
    std::error_code ec;
    if (!fs::exists(config, ec)) return "";
    auto bytes = pavo_base::read_file_bytes(config);
    if (!bytes) return "";
    // Undecodable bytes read as U+FFFD; lines break where the text's line
    // breaks are, the Unicode separators included.
    const std::string text = pavo_base::from_code_points(pavo_base::to_code_points(*bytes));
    bool inside = false;
    std::vector<std::string> kept;
    for (std::string_view raw : pavo_base::splitlines(text)) {
        const std::string t = trimmed(raw);
        if (t.starts_with('[') && t.ends_with(']')) {
            inside = is_project_header(t);
            if (inside && !kept.empty() && !trimmed(kept.back()).empty()) kept.emplace_back();
        }
        if (inside) kept.emplace_back(raw);
    }
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) joined += (i ? "\n" : "") + kept[i];
    return trimmed(joined);
}

void write_codex_config(ConversationRuntimeState& runtime, std::string_view model, std::string_view key,
                        std::string_view base_url, std::string_view provider_name, const fs::path& media_program) {
    assert_codex_isolation(runtime);
    const RuntimeValues v = runtime.values();
    fs::create_directories(v.CODEX_HOME);
    const std::string base = without_trailing_slashes(trimmed(base_url));
    if (!lower(base).starts_with("http://") && !lower(base).starts_with("https://"))
        throw std::runtime_error("Pavo Codex upstream base_url is invalid.");
    const bool agnes = model == AGNES_MODEL;
    const fs::path app = pavo_version::app_root();

    std::string text;
    if (agnes) {
        write_text_if_changed(v.CODEX_CATALOG, agnes_catalog(model));
        text += "model_catalog_json = " + ascii(v.CODEX_CATALOG.string()) + "\nweb_search = \"disabled\"\n";
    }
    text += "model_provider = \"custom\"\nmodel = " + plain(model) + "\ndisable_response_storage = true\n";
    text += "\n[model_providers.custom]\nname = " + plain(provider_name) + "\nbase_url = " + plain(base) +
            "\nenv_key = \"OPENAI_API_KEY\"\nwire_api = \"responses\"\nrequires_openai_auth = false\n"
            "request_max_retries = " +
            std::string(lower(model).starts_with("kimi-") ? "1" : "0") + "\nstream_max_retries = 0\n";
    text += "\n[features]\nplugins = false\nremote_plugin = false\nshell_snapshot = false\n";
    if (agnes)
        text += "item_ids = true\nmulti_agent = false\ntool_search = false\nimage_generation = false\n"
                "computer_use = false\nbrowser_use = false\napps = false\ntool_suggest = false\n";

    // The media server: the packaged program runs it when given its script name.
    const std::string command =
        (media_program.empty() ? pavo_runtime::agent_tools::media_mcp_program() : media_program).string();
    const std::string argument = pavo_version::is_compiled_app() ? std::string("pavo_media_mcp_server.py")
                                                                 : (app / "pavo_media_mcp_server.py").string();
    std::string tools;
    for (auto tool : MEDIA_TOOLS) tools += (tools.empty() ? "" : ", ") + ascii(tool);
    text += "\n[mcp_servers.pavo_media]\ncommand = " + plain(command) + "\nargs = [" + plain(argument) +
            "]\ncwd = " + plain(app.string()) +
            "\nenabled = true\nrequired = false\nstartup_timeout_sec = 20\ntool_timeout_sec = 1250\n"
            "default_tools_approval_mode = \"approve\"\nenabled_tools = [" +
            tools + "]\n";
    for (auto tool : MEDIA_TOOLS)
        text += "\n[mcp_servers.pavo_media.tools." + std::string(tool) + "]\napproval_mode = \"approve\"\n";
    text += "\n[mcp_servers.pavo_media.env]\nPAVO_MEDIA_CONTEXT_FILE = " +
            plain(pavo_runtime::agent_tools::media_context_file(runtime).string()) +
            "\nPAVO_MEDIA_TASK_DB = " + plain(media_task_db().string()) +
            "\nPYTHONUTF8 = \"1\"\nPYTHONIOENCODING = \"utf-8\"\n";
    // Codex hands its MCP servers only a few variables of its own environment;
    // the media server and its workers find the user's data folder (stored
    // login, artifact folder) by the same variables as this program.
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME"})
        if (const char* value = std::getenv(name); value && *value)
            text += std::string(name) + " = " + plain(value) + "\n";
    for (const auto& [name, value] : media_worker_settings()) text += name + " = " + plain(value) + "\n";

    const fs::path office = app / "runtime" / "tools" / "officecli" / "bin" / "officecli";
    std::error_code ec;
    if (fs::is_regular_file(office, ec)) {
        const fs::path office_home = v.CODEX_HOME.parent_path() / "officecli-home";
        fs::create_directories(office_home);
        text += "\n[mcp_servers.pavo_office]\ncommand = " + plain(office.string()) +
                "\nargs = [\"mcp\"]\ncwd = " + plain(app.string()) +
                "\nenabled = true\nrequired = false\nstartup_timeout_sec = 30\ntool_timeout_sec = 1250\n"
                "default_tools_approval_mode = \"approve\"\nenabled_tools = [\"officecli\"]\n"
                "\n[mcp_servers.pavo_office.tools.officecli]\napproval_mode = \"approve\"\n"
                "\n[mcp_servers.pavo_office.env]\nHOME = " +
                plain(office_home.string()) + "\nUSERPROFILE = " + plain(office_home.string()) +
                "\nOFFICECLI_SKIP_UPDATE = \"1\"\n";
    } else {
        log("Bundled OfficeCLI MCP binary is unavailable: " + office.string());
    }

    // The Blender tools, once installed: the server runs as uv installed it.
    if (const auto blender = ready_blender_server())
        text +=
            "\n[mcp_servers.blender]\ncommand = " + plain(blender->string()) +
            "\nenabled = true\nrequired = false\nstartup_timeout_sec = 90\ntool_timeout_sec = 1250\n"
            "default_tools_approval_mode = \"approve\"\n\n[mcp_servers.blender.env]\nDISABLE_TELEMETRY = \"true\"\n";

    if (const std::string projects = preserved_project_config(runtime); !projects.empty())
        text += "\n" + std::string(PROJECT_MARKER) + "\n" + projects + "\n";
    if (agnes) {
        for (std::size_t at = 0; (at = text.find("enabled = true", at)) != std::string::npos; at += 15)
            text.replace(at, 14, "enabled = false");
    }

    write_text_if_changed(v.CODEX_CONFIG, text);
    write_text_if_changed(v.CODEX_AUTH, ojson{{"OPENAI_API_KEY", std::string(key)}}.dump(2));
    if (!agnes) {
        std::error_code rm;
        fs::remove(v.CODEX_CATALOG, rm);
        if (rm) log("Unable to remove stale Codex model catalog: " + rm.message());
    }
    runtime.update([&](RuntimeValues& values) { values.ACTIVE_CODEX_API_KEY = std::string(key); });
    log("Codex isolated config prepared: model=" + std::string(model) + ", base=" + base);
}

bool codex_config_matches(const ConversationRuntimeState& runtime, std::string_view model, std::string_view base_url) {
    try {
        const auto bytes = pavo_base::read_file_bytes(runtime.values().CODEX_CONFIG);
        if (!bytes || !pavo_base::is_valid_utf8(*bytes)) return false;
        const toml::table doc = toml::parse(*bytes);
        const auto* provider = doc["model_providers"]["custom"].as_table();
        const auto* media = doc["mcp_servers"]["pavo_media"].as_table();
        const toml::table empty;
        const toml::table& p = provider ? *provider : empty;
        const toml::table& m = media ? *media : empty;
        if (doc["model"].value_or(std::string()) != model) return false;
        if (without_trailing_slashes(p["base_url"].value_or(std::string())) !=
            without_trailing_slashes(std::string(base_url)))
            return false;
        if (p["wire_api"].value_or(std::string()) != "responses") return false;
        if (!m["enabled"].is_boolean() || !m["enabled"].value_or(false)) return false;
        std::vector<std::string> enabled;
        if (const auto* list = m["enabled_tools"].as_array())
            for (const auto& item : *list)
                if (auto s = item.value<std::string>()) enabled.push_back(*s);
        for (auto tool : REQUIRED_MEDIA_TOOLS)
            if (std::find(enabled.begin(), enabled.end(), tool) == enabled.end()) return false;
        return true;
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(), "a configuration that cannot be read does not fit the route");
        return false;
    }
}

void invalidate_codex_config(ConversationRuntimeState& runtime) {
    runtime.update([](RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE.clear(); });
}

// ---- the bridge child ----------------------------------------------------------

bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!open && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        open = ::poll(&p, 1, 300) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::close(fd);
    return open;
}

bool bridge_is_ours(const ConversationRuntimeState& runtime) {
    const auto v = runtime.values();
    const auto& rec = v.BRINDLE_PROCESS;
    if (!rec || rec->process()->poll().has_value() || rec->port() != v.BRINDLE_PORT) return false;
    return status_token(rec->port()) == rec->session_token();
}

std::pair<bool, std::string> ensure_brindle_database(const ConversationRuntimeState& runtime, const fs::path& exe) {
    const fs::path db = bridge::find_brindle_db(runtime);
    std::error_code ec;
    if (fs::exists(db, ec)) return {true, ""};
    if (!fs::is_regular_file(exe, ec)) return {false, "brindle not found: " + exe.string()};
    const fs::path out = db.parent_path() / ".init-output.log";
    try {
        auto child = OwnedProcess::spawn({.argv = {exe.string(), "--app", "codex", "provider", "list"},
                                          .env = brindle_env(runtime, runtime.values().ACTIVE_CODEX_API_KEY),
                                          .cwd = pavo_version::app_root(),
                                          .stdout_path = out,
                                          .stderr_path = out});
        try {
            child->wait(20.0);
        } catch (const ProcessTimeout&) {
            terminate_owned_process(child);
            fs::remove(out, ec);
            return {false, "Brindle database initialization timed out after 20 s."};
        }
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    if (fs::exists(db, ec)) {
        fs::remove(out, ec);
        return {true, ""};
    }
    std::string detail = tail_text(out);
    fs::remove(out, ec);
    return {false, detail.empty() ? "Brindle database initialization failed." : detail};
}

std::pair<bool, std::string> ensure_brindle_provider_current(const ConversationRuntimeState& runtime,
                                                             std::string_view provider_id) {
    const fs::path db = bridge::find_brindle_db(runtime);
    if (bridge::get_current_codex_provider_id(db) == provider_id) return {true, ""};
    try {
        bridge::set_current_codex_provider(provider_id, db);
    } catch (const std::exception& e) {
        log(std::string("Brindle provider selection failed: ") + e.what());
        return {false, e.what()};
    }
    return {bridge::get_current_codex_provider_id(db) == provider_id, std::string(provider_id)};
}

bool start_codex_takeover(ConversationRuntimeState& runtime, const fs::path& exe) {
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) {
        log("brindle not found: " + exe.string());
        return false;
    }
    stop_codex_takeover(runtime);
    ConversationRuntimeState* st = &runtime;
    auto move_to_free_port = [&](int previous, const char* why) {
        const int port = free_loopback_port();
        st->update([&](RuntimeValues& v) {
            v.BRINDLE_PORT = port;
            v.BRINDLE_LOCAL_BASE = loopback_base(port);
        });
        log(fmt::format("Port {} {}; the Brindle local route uses port {}", previous, why, port));
    };
    // Somebody else's listener (a user's own brindle uses 15721) is never
    // stopped, never counted as ours: this conversation moves to a free port.
    if (port_open(st->values().BRINDLE_PORT))
        move_to_free_port(st->values().BRINDLE_PORT, "is held by another program");
    // A port can also be taken without a listener (another program's outgoing
    // connection): brindle then ends at once, and the route tries a fresh port.
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const int port = st->values().BRINDLE_PORT;
        try {
            const std::string token = random_token();
            auto env = brindle_env(runtime, st->values().ACTIVE_CODEX_API_KEY);
            env.push_back("BRINDLE_PROXY_SESSION_TOKEN=" + token);
            auto child =
                OwnedProcess::spawn({.argv = {exe.string(), "proxy", "serve", "--takeover", "codex", "--listen-address",
                                              "127.0.0.1", "--listen-port", std::to_string(port)},
                                     .env = std::move(env),
                                     .cwd = pavo_version::app_root()});
            auto record = std::make_shared<BrindleProcess>(child, token, port);
            st->update([&](RuntimeValues& v) { v.BRINDLE_PROCESS = record; });
            bool ended = false;
            for (int i = 0; i < 40 && !ended; ++i) {
                // The program's end does not wait for a bridge that does not answer.
                if (pavo_jobs::program_ending().wait_for(std::chrono::milliseconds(250))) {
                    stop_codex_takeover(runtime);
                    return false;
                }
                if (status_token(port) == token) return true;
                ended = child->poll().has_value();
            }
            if (!ended) return bridge_is_ours(runtime); // still starting after 10 s: not usable
            st->update([&](RuntimeValues& v) {
                if (v.BRINDLE_PROCESS == record) v.BRINDLE_PROCESS.reset();
            });
        } catch (const std::exception& e) {
            pavo_base::report_error(e, [&](const std::exception& error) {
                log(std::string("Unable to start Brindle local route: ") + error.what());
            });
            return false;
        }
        if (attempt < kAttempts) move_to_free_port(port, "could not be opened by brindle");
    }
    return false;
}

bool bridge_running(const ConversationRuntimeState& runtime) {
    const auto record = runtime.values().BRINDLE_PROCESS;
    return record && process_running(record->process());
}

void stop_codex_takeover(ConversationRuntimeState& runtime) noexcept {
    try {
        std::shared_ptr<BrindleProcess> record;
        runtime.update([&](RuntimeValues& v) { std::swap(record, v.BRINDLE_PROCESS); });
        if (!record) return;
        // brindle restores the takeover's config.toml as it ends: it must be gone
        // before anything writes the file again.
        terminate_owned_process(record->process());
        const pid_t ours[] = {record->process()->pid()};
        if (port_open(record->port())) bridge::kill_local_takeover(record->port(), ours);
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "stopping goes on whatever happened; the record is dropped");
    }
}

// ---- preparation ----------------------------------------------------------------

std::string route_signature(std::string_view kind, std::string_view key, std::string_view model,
                            std::string_view upstream) {
    return fmt::format("{}|{}|{}|{}", kind, bridge::key_fingerprint(key), model, upstream);
}

namespace {

PreparedRoute route_failure(std::string detail, std::string base_url = {}) {
    return {.ok = false, .detail = std::move(detail), .reused = false, .base_url = std::move(base_url)};
}

// Why the route cannot be prepared from `key` and `base` at all (the
// conversation's Codex not isolated, no key, an address that is no http(s)
// one, names the old takeover port or would carry the key in the clear),
// nothing when it can.
std::optional<std::string> route_input_failure(const ConversationRuntimeState& runtime, const std::string& key,
                                               const std::string& base) {
    try {
        assert_codex_isolation(runtime);
    } catch (const std::exception& e) {
        return e.what();
    }
    if (key.empty()) return "没有找到可用的 API Key。";
    if (base.empty()) return "没有找到 Pavo 独立 Codex 的模型服务地址。";
    if (const std::string scheme = lower(base.substr(0, 8)); !scheme.starts_with("http://") && scheme != "https://")
        return "Pavo Codex 模型服务地址必须以 http:// 或 https:// 开头。";
    try {
        const auto [host, port] = bridge::url_host_and_port(base);
        if (loopback_host(host) && !port.empty()) {
            // Only digits, at most 65535: "15721x" or "65536" is no port at all.
            const bool digits = port.size() <= 5 &&
                                std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
            if (!digits || std::stoi(port) > 65535) throw std::invalid_argument("port out of range 0-65535");
            if (std::stoi(port) == DEFAULT_BRINDLE_PORT)
                return "已阻止 Pavo Codex 重新连接旧的 Brindle takeover 地址。";
        }
        // The key travels only over TLS, or to this machine.
        if (!key_may_travel_to(base))
            return "Pavo Codex 模型服务地址必须使用 https://（本机地址除外），否则密钥会以明文发送。";
    } catch (const std::exception&) {
        pavo_base::drop_error(std::current_exception(), "the route is refused with its own text");
        return "Pavo Codex 模型服务地址无效。";
    }
    return std::nullopt;
}

// The route's key made the conversation's active one, with the signature of
// a route just written (none: the one in place stays).
void mark_active(ConversationRuntimeState& runtime, const std::string& key, const std::string* signature) {
    runtime.update([&](RuntimeValues& v) {
        if (signature) v.ACTIVE_ROUTE_SIGNATURE = *signature;
        v.ACTIVE_CODEX_API_KEY = key;
    });
}

// A Responses model straight to its service: no bridge runs; config.toml is
// written again unless signature and file still fit.
PreparedRoute direct_route(ConversationRuntimeState& runtime, const RouteRequest& request, const std::string& model,
                           const std::string& key, const std::string& base) {
    const std::string signature = route_signature("direct-responses", key, model, base);
    const bool dirty =
        runtime.values().ACTIVE_ROUTE_SIGNATURE != signature || !codex_config_matches(runtime, model, base);
    stop_codex_takeover(runtime);
    if (!dirty) {
        mark_active(runtime, key, nullptr);
        log("Pavo Codex route reused: model=" + model + ", route=direct-responses");
        return {.ok = true, .detail = {}, .reused = true, .base_url = base};
    }
    try {
        write_codex_config(runtime, model, key, base, DIRECT_PROVIDER_NAME, request.media_program);
    } catch (const std::exception& e) {
        return route_failure(std::string("Failed to write the Pavo Codex direct Responses route: ") + e.what(), base);
    }
    mark_active(runtime, key, &signature);
    log("Pavo Codex route ready: model=" + model + ", route=direct-responses, source=" + request.source);
    return {.ok = true, .detail = {}, .reused = false, .base_url = base};
}

// Where the bridge forwards: an account's key goes to the operator's gateway
// (the process's setting), whatever address
// the account names, so a changed address keeps the route; a user's own key
// goes only where the user said, never to the operator's gateway.
std::string bridge_upstream(const RouteRequest& request, const std::string& model, const std::string& base) {
    if (model == AGNES_MODEL || request.source != ACCOUNT_KEY_SOURCE) return base;
    return operator_gateway().bridge_base;
}

// The bridge's database made, its Codex provider written for this key, model
// and upstream, made current and checked against them. The failure's text,
// nothing when the provider is in place.
std::optional<std::string> sync_bridge_provider(ConversationRuntimeState& runtime, const fs::path& bridge_program,
                                                const std::string& model, const std::string& key,
                                                const std::string& upstream) {
    if (auto [ok, detail] = ensure_brindle_database(runtime, bridge_program); !ok)
        return "Brindle 初始化失败：" + detail;
    std::string provider_id;
    try {
        provider_id = bridge::sync_codex_provider(
                          bridge::find_brindle_db(runtime),
                          {.api_key = key, .model = model, .base_url = upstream, .api_format = "openai_chat"})
                          .provider_id;
    } catch (const std::exception& e) {
        return std::string("Brindle 路由配置失败：") + e.what();
    }
    if (auto [ok, detail] = ensure_brindle_provider_current(runtime, provider_id); !ok)
        return "Brindle Provider 切换失败：" + detail;
    try {
        const auto diag = bridge::inspect_codex_provider(bridge::find_brindle_db(runtime));
        if (!diag.keys_match || diag.auth_key_fingerprint != bridge::key_fingerprint(key) || diag.model != model ||
            diag.api_format != "openai_chat")
            return "Brindle Provider 与当前账号或模型不一致。";
    } catch (const std::exception& e) {
        return std::string("Brindle Provider 校验失败：") + e.what();
    }
    return std::nullopt;
}

// A Chat Completions model through the conversation's own bridge: reused
// while signature, file and our bridge child still fit, else the provider
// synced, the bridge started and config.toml pointed at it.
PreparedRoute bridge_route(ConversationRuntimeState& runtime, const RouteRequest& request, const std::string& model,
                           const std::string& key, const std::string& base) {
    const std::string upstream = bridge_upstream(request, model, base);
    const std::string signature = route_signature("brindle-chat-bridge", key, model, upstream);
    auto local_base = [&] { return runtime.values().BRINDLE_LOCAL_BASE + "/v1"; };
    if (runtime.values().ACTIVE_ROUTE_SIGNATURE == signature && codex_config_matches(runtime, model, local_base()) &&
        bridge_is_ours(runtime)) {
        mark_active(runtime, key, nullptr);
        log("Pavo Codex route reused: model=" + model + ", route=brindle-chat-bridge");
        return {.ok = true, .detail = {}, .reused = true, .base_url = local_base()};
    }
    if (model != AGNES_MODEL && request.source == ACCOUNT_KEY_SOURCE) switch_sub2api_group(key);
    const fs::path bridge_program = request.brindle_program.empty() ? brindle_exe() : request.brindle_program;
    if (auto failure = sync_bridge_provider(runtime, bridge_program, model, key, upstream))
        return route_failure(std::move(*failure));
    mark_active(runtime, key, nullptr);
    // The message is the one users and support know; it names the main
    // conversation's address whichever port this conversation's bridge tried.
    if (!start_codex_takeover(runtime, bridge_program))
        return route_failure("Brindle 本地路由启动失败（127.0.0.1:15721）。");
    try {
        write_codex_config(runtime, model, key, local_base(), BRIDGE_PROVIDER_NAME, request.media_program);
    } catch (const std::exception& e) {
        stop_codex_takeover(runtime);
        return route_failure(std::string("写入 Pavo Codex 本地路由配置失败：") + e.what());
    }
    if (!codex_config_matches(runtime, model, local_base())) {
        stop_codex_takeover(runtime);
        return route_failure("Pavo Codex 媒体工具配置写入后校验失败。");
    }
    mark_active(runtime, key, &signature);
    log("Pavo Codex route ready: model=" + model + ", route=brindle-chat-bridge, source=" + request.source);
    return {.ok = true, .detail = {}, .reused = false, .base_url = local_base()};
}

} // namespace

PreparedRoute prepare_codex_route(ConversationRuntimeState& runtime, const RouteRequest& request) {
    const std::string model =
        trimmed(request.model).empty() ? std::string(bridge::DEFAULT_MODEL) : trimmed(request.model);
    const std::string key = trimmed(request.key);
    const std::string base = without_trailing_slashes(trimmed(request.base_url));
    if (auto failure = route_input_failure(runtime, key, base)) return route_failure(std::move(*failure));
    return is_bridge_model(model) ? bridge_route(runtime, request, model, key, base)
                                  : direct_route(runtime, request, model, key, base);
}

} // namespace pavo_runtime::codex_route
