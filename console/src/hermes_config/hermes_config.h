// Hermes' config.yaml and memory files. Brindle changes only a few top-level
// sections (`model`, `custom_providers`, `memory`, `mcp_servers`); a section is
// written by replacing its lines in the file text, after the previous text has
// been copied to a timestamped backup, so comments and every other section stay
// as they were. YAML values are handled as brindle JSON values (core-schema
// typing, mappings in file order).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/hermes.h"
#include "json/value.h"
#include "error/errors.h"
#include "yaml_section/yaml_section.h"

namespace brindle::hermes_config {

namespace fs = std::filesystem;
using error::Result;
using error::Status;
// The display text of the backup made by a write, none when none was made.
using BackupResult = Result<std::optional<std::string>>;

fs::path get_hermes_dir();
fs::path get_hermes_config_path();
fs::path get_memories_dir();

// Serialises every read-modify-write of config.yaml in this process.
std::mutex& hermes_write_lock();

// The document; an empty mapping when the file is missing or blank.
Result<json::Value> read_config_mapping();
Result<json::Value> read_config_json();
// The members of `mcp_servers` in file order (none when the file or the
// section is missing or the section is not a mapping): each with its id when
// the key is a text, and its value or why it could not be converted.
Result<std::vector<yaml_section::SectionMember>> read_mcp_servers();

// Replaces (or appends) one top-level section. The caller holds the write lock.
// The items a list section gains are written in the forms given for them.
BackupResult write_section(std::string_view key, const json::Value& value,
                           const std::vector<yaml_section::ItemForm>& added = {});
BackupResult write_section_locked(std::string_view key, const json::Value& value,
                                  const std::vector<yaml_section::ItemForm>& added = {});

// Raw text snapshot and restore (rollback of multi-file changes).
Result<std::optional<std::string>> read_config_text();
Status write_config_text(std::string_view text);

// Upsert and removal of one `mcp_servers` entry (under the write lock). An
// existing entry keeps the user's own switches (`enabled`, `timeout`, ...).
Status merge_mcp_server(std::string_view id, const json::Value& entry);
Status delete_mcp_server(std::string_view id);

// ---- Providers and the model section ---------------------------------------------
// Provider entries by name: `custom_providers` first (list order), then the
// entries of Hermes' own `providers` mapping that the list does not name.
// Read `WithForms::Yes` (for a record made from an entry), a
// `custom_providers` entry holding values that only the way they are written
// tells apart for Hermes (a plain `on` or `017`, a date, a tag such as
// `!!set`) carries that writing in `kWrittenForm`, so the record writes them
// back as they were wherever it is written again.
inline constexpr std::string_view kWrittenForm = "_br_yaml";
enum class WithForms : bool { No, Yes };
Result<json::Object> read_custom_providers(WithForms forms = WithForms::No);
void normalize_provider_entry(json::Value& entry);
void models_object_to_list(json::Value& entry);
Status ensure_not_providers_dict(const json::Value& document, std::string_view name, std::string_view action);
// Merges the desired entry into the live one (the provider service's conflict
// policy decides); returns the merged value.
using EntryMerge = std::function<Result<json::Value>(json::Value live, const json::Value& desired)>;
// The new `custom_providers` list with the provider merged in (not written).
// An entry the list gains takes the written form its settings carry, put in
// `added` for the write.
Result<json::Value> upsert_custom_provider(std::string_view name, const json::Value& settings, const EntryMerge& merge,
                                           std::vector<yaml_section::ItemForm>* added = nullptr);
BackupResult remove_custom_provider(std::string_view name);

// The `model` mapping, read and written by its record (keys it does not name
// are kept and written back after the named ones).
using HermesModelConfig = core::HermesModelConfig;
Result<std::optional<HermesModelConfig>> read_model_section();
BackupResult write_model_section(const HermesModelConfig& model);
// The `custom_providers` names written on more than one entry, in file order.
// brindle reads, writes and removes the first entry of such a name.
std::vector<std::string> repeated_custom_provider_names(const json::Value& document);
BackupResult apply_provider_to_model_section(std::string_view name, const json::Value& settings);
// The provider the model section makes current, when it names a known one.
Result<std::optional<std::string>> read_live_settings();

struct HermesMemorySettings {
    std::uint64_t memory_char_limit = 2200;
    std::uint64_t user_char_limit = 1375;
    bool memory_enabled = true;
    bool user_profile_enabled = true;
    friend bool operator==(const HermesMemorySettings&, const HermesMemorySettings&) = default;
};
enum class HermesMemoryKind { Memory, User };

Result<HermesMemorySettings> read_memory_settings();
BackupResult set_memory_enabled(HermesMemoryKind kind, bool enabled);
Result<std::string> read_memory_file(HermesMemoryKind kind);
Status write_memory_file(HermesMemoryKind kind, std::string_view text);

} // namespace brindle::hermes_config
