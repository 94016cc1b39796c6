// The Codex model catalog file built from a provider's compact model list, the
// pointer to it in config.toml, and reading the list back from the file.
#include <charconv>
#include <cstring>

#include <spdlog/spdlog.h>

#include "text/utf8.h"

#include "codex_config/codex_config.h"
#include "json/reader.h"
#include "process/capture.h"
#include "live_common/live_common.h"
#include "config_dir/config.h"
#include "file_layer/json_files.h"
#include "text/text.h"

namespace brindle::codex_config {

using toml_edit::Document;
using toml_edit::Item;

namespace {

constexpr unsigned long long kDefaultContextWindow = 128000;
// The bundled catalog is a few hundred kilobytes.
constexpr std::size_t kCatalogOutputCap = 16u << 20;

// Decimal text: optional "+", digits only, no overflow.
std::optional<unsigned long long> parse_u64(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    unsigned long long v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// A number written as a whole number: 200000.0 is a float and does not count.
std::optional<unsigned long long> non_negative_integer(const json::Value& v) {
    if (v.is_u64()) return v.as_u64();
    return std::nullopt;
}

unsigned long long default_context_window(std::string_view config_text) {
    auto v = read_model_context_window(config_text);
    return v.value_or(kDefaultContextWindow);
}

bool names_catalog_file(std::string_view value) {
    if (value == get_model_catalog_path().string()) return true;
    return fs::path(std::string(value)).filename() == kModelCatalogFileName;
}

// The guard alive on this thread, innermost first.
thread_local CatalogTemplateMayBeMissing* missing_template_allowed = nullptr;

struct CatalogEntry {
    std::string id, label;
    unsigned long long context_window;
};

Result<std::optional<json::Value>> template_from_cache() {
    fs::path cache = get_codex_config_dir() / "models_cache.json";
    auto text = live_common::read_text_if_exists(cache);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<json::Value>();
    auto doc = json::parse(**text);
    if (!doc) return std::unexpected(core::CoreError::json(cache.string(), doc.error()));
    return find_catalog_template(*doc);
}

Result<std::optional<json::Value>> template_from_command() {
    // The user's own Codex, with the user's environment (its home, its keys).
    auto r = process::run_captured(
        {.argv = {"codex", "debug", "models", "--bundled"}, .env_base = process::EnvBase::inherited},
        {.max_bytes = kCatalogOutputCap, .timeout = std::chrono::seconds(30)});
    if (!r) {
        spdlog::debug("[brindle_lib::codex_config] failed to run `codex debug models --bundled`: {}",
                      r.error().message());
        return std::optional<json::Value>();
    }
    if (r->timed_out || !process::succeeded(r->status)) {
        // A Codex that never answers is ended after 30 s; its error output says the rest.
        spdlog::debug("[brindle_lib::codex_config] `codex debug models --bundled` failed: {}{}",
                      r->timed_out ? "(no answer in 30 s) " : "", text::lossy_utf8(r->err));
        return std::optional<json::Value>();
    }
    if (r->out_cut)
        return std::unexpected(error::message_error("`codex debug models --bundled` 的输出超过 " +
                                                    std::to_string(kCatalogOutputCap) + " 字节")
                                   .in_english("`codex debug models --bundled` wrote more than " +
                                               std::to_string(kCatalogOutputCap) + " bytes"));
    auto doc = json::parse(r->out);
    if (!doc)
        return std::unexpected(
            error::message_error("解析 `codex debug models --bundled` 的输出失败: " + doc.error().to_string())
                .in_english("Failed to parse `codex debug models --bundled` output: " + doc.error().to_string()));
    return find_catalog_template(*doc);
}

} // namespace

std::optional<unsigned long long> read_model_context_window(std::string_view config_text) {
    auto plain = toml_edit::parse_plain(config_text);
    if (!plain) return std::nullopt;
    const json::Value* v = plain->find("model_context_window");
    if (!v || !v->is_integer() || v->as_i64() <= 0) return std::nullopt;
    return static_cast<unsigned long long>(v->as_i64());
}

Result<std::string> set_model_catalog_path_in_config_text(std::string_view config_text, bool catalog_present) {
    auto doc = Document::parse(config_text);
    if (!doc)
        return std::unexpected(error::message_error("无效的 Codex config.toml: " + doc.error().to_string())
                                   .in_english("Invalid Codex config.toml: " + doc.error().to_string()));
    if (catalog_present) {
        doc->root().set("model_catalog_json", Item::string(kModelCatalogFileName));
    } else if (const Item* v = doc->root().get("model_catalog_json");
               v && v->as_string() && names_catalog_file(*v->as_string())) {
        doc->root().remove("model_catalog_json");
    }
    return doc->to_string();
}

std::optional<json::Value> find_catalog_template(const json::Value& models_document) {
    const json::Value* models = models_document.find("models");
    if (!models || !models->is_array()) return std::nullopt;
    for (const auto& m : models->as_array()) {
        const json::Value* slug = m.find("slug");
        if (slug && slug->is_string() && slug->as_string() == "gpt-5.5") return m;
    }
    return std::nullopt;
}

Result<CatalogPlan> build_model_catalog(const json::Value& settings, std::string_view config_text) {
    std::optional<json::Value> catalog;
    const json::Value* list = settings.is_object() ? settings.find("modelCatalog") : nullptr;
    const json::Value* models = list && list->is_object() ? list->find("models") : nullptr;
    if (models && models->is_array()) {
        unsigned long long fallback = default_context_window(config_text);
        std::vector<CatalogEntry> entries;
        for (const auto& m : models->as_array()) {
            const json::Value* model = m.is_object() ? m.find("model") : nullptr;
            if (!model || !model->is_string() || text::is_blank(model->as_string())) continue;
            std::string id(text::trim(model->as_string()));
            bool seen = false;
            for (const auto& e : entries) seen = seen || e.id == id;
            if (seen) continue;
            const json::Value* label_value = m.find("displayName") ? m.find("displayName") : m.find("display_name");
            std::string label = label_value && label_value->is_string() && !text::is_blank(label_value->as_string())
                                    ? std::string(text::trim(label_value->as_string()))
                                    : id;
            const json::Value* cw = m.find("contextWindow") ? m.find("contextWindow") : m.find("context_window");
            std::optional<unsigned long long> window;
            if (cw && cw->is_string()) window = parse_u64(text::trim(cw->as_string()));
            else if (cw) window = non_negative_integer(*cw);
            if (!window || *window == 0) window = fallback;
            entries.push_back(CatalogEntry{id, label, *window});
        }
        std::optional<json::Value> template_found;
        if (!entries.empty()) {
            auto tmpl = template_from_cache();
            if (!tmpl) return std::unexpected(tmpl.error());
            if (!*tmpl) {
                auto from_cmd = template_from_command();
                if (!from_cmd) return std::unexpected(from_cmd.error());
                *tmpl = std::move(*from_cmd);
            }
            template_found = std::move(*tmpl);
            if (!template_found) {
                auto missing = error::core_error_localized(
                    "codex.catalog.template_missing",
                    "未找到 Codex 模型目录模板 `gpt-5.5`。请先启动一次 Codex 以生成 models_cache.json，或确保 `codex` "
                    "命令在 PATH 中。",
                    "Codex model catalog template `gpt-5.5` not found. Please start Codex once so models_cache.json "
                    "is available, or ensure the `codex` CLI is on PATH.");
                if (!missing_template_allowed) return std::unexpected(std::move(missing));
                missing_template_allowed->left_out_ = std::move(missing);
                entries.clear();
            }
        }
        if (!entries.empty()) {
            const json::Value& tmpl = *template_found;
            json::Array out;
            for (std::size_t k = 0; k < entries.size(); ++k) {
                json::Value m = tmpl;
                const CatalogEntry& e = entries[k];
                m["slug"] = json::Value(e.id);
                m["display_name"] = json::Value(e.label);
                m["description"] = json::Value(e.label);
                m["context_window"] = json::Value(e.context_window);
                m["max_context_window"] = json::Value(e.context_window);
                m["priority"] = json::Value(static_cast<unsigned long long>(1000 + k));
                m["additional_speed_tiers"] = json::Value(json::Array{});
                m["service_tiers"] = json::Value(json::Array{});
                m["availability_nux"] = json::Value();
                m["upgrade"] = json::Value();
                out.push_back(std::move(m));
            }
            catalog = json::Value::object({{"models", json::Value(std::move(out))}});
        }
    }
    auto text = set_model_catalog_path_in_config_text(config_text, catalog.has_value());
    if (!text) return std::unexpected(text.error());
    return CatalogPlan{std::move(*text), std::move(catalog)};
}

CatalogTemplateMayBeMissing::CatalogTemplateMayBeMissing() : outer_(missing_template_allowed) {
    missing_template_allowed = this;
}

CatalogTemplateMayBeMissing::~CatalogTemplateMayBeMissing() {
    missing_template_allowed = outer_;
}

Status write_model_catalog_if_present(const CatalogPlan& plan) {
    if (!plan.second) return {};
    return live_common::write_json_file(get_model_catalog_path(), *plan.second);
}

Result<std::string> apply_model_catalog(const json::Value& settings, std::string_view config_text) {
    auto plan = build_model_catalog(settings, config_text);
    if (!plan) return std::unexpected(plan.error());
    if (auto st = write_model_catalog_if_present(*plan); !st) return std::unexpected(st.error());
    return std::move(plan->first);
}

std::optional<json::Value> read_model_catalog_back(std::string_view config_text) {
    if (text::is_blank(config_text)) return std::nullopt;
    auto plain = toml_edit::parse_plain(config_text);
    if (!plain) return std::nullopt;
    const json::Value* pointer = plain->find("model_catalog_json");
    if (!pointer || !pointer->is_string() || text::is_blank(pointer->as_string())) return std::nullopt;
    std::string value(text::trim(pointer->as_string()));
    if (!names_catalog_file(value)) return std::nullopt;
    fs::path file = fs::path(value).is_absolute() ? fs::path(value) : get_model_catalog_path();
    auto text = live_common::read_text_if_exists(file);
    if (!text || !*text) return std::nullopt;
    auto doc = json::parse(**text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const json::Value* models = doc->find("models");
    if (!models || !models->is_array()) return std::nullopt;
    unsigned long long fallback = default_context_window(config_text);
    json::Array out;
    for (const auto& m : models->as_array()) {
        const json::Value* slug = m.is_object() ? m.find("slug") : nullptr;
        if (!slug || !slug->is_string() || text::is_blank(slug->as_string())) continue;
        std::string id(text::trim(slug->as_string()));
        json::Object entry;
        entry.push_back_unique("model", json::Value(id));
        if (const json::Value* name = m.find("display_name");
            name && name->is_string() && !text::is_blank(name->as_string())) {
            std::string label(text::trim(name->as_string()));
            if (label != id) entry.push_back_unique("displayName", json::Value(label));
        }
        if (const json::Value* cw = m.find("context_window")) {
            if (auto w = non_negative_integer(*cw); w && *w != 0 && *w != fallback)
                entry.push_back_unique("contextWindow", json::Value(*w));
        }
        out.push_back(json::Value(std::move(entry)));
    }
    if (out.empty()) return std::nullopt;
    return json::Value::object({{"models", json::Value(std::move(out))}});
}

} // namespace brindle::codex_config
