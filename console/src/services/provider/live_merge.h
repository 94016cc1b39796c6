// Merging a provider's values into a tool's live file without overwriting what
// the user changed there: two-way JSON merge, three-way JSON merge with a base,
// and a TOML merge that keeps the document's formatting. Every place where the
// file already holds a different value is a conflict, settled by the caller's
// policy. Values of secret-looking keys are masked in conflicts and messages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "json/value.h"
#include "error/errors.h"

namespace brindle::services::provider {

struct LiveConflict {
    std::string target;
    std::string field;
    std::string local_value;
    std::string incoming_value;
    core::AppType app = core::AppType::Claude;
    friend bool operator==(const LiveConflict&, const LiveConflict&) = default;
};

// The Ask callback: true = use the incoming value, false = keep the live one.
using ConflictCallback = std::function<error::Result<bool>(const LiveConflict&)>;

struct LiveConflictPolicy {
    enum class Kind { Fail, KeepLocal, UseIncoming, Ask };
    Kind kind = Kind::Fail;
    std::shared_ptr<ConflictCallback> ask;

    static LiveConflictPolicy fail() { return {Kind::Fail, nullptr}; }
    static LiveConflictPolicy keep_local() { return {Kind::KeepLocal, nullptr}; }
    static LiveConflictPolicy use_incoming() { return {Kind::UseIncoming, nullptr}; }
    static LiveConflictPolicy ask_with(ConflictCallback cb) {
        return {Kind::Ask, std::make_shared<ConflictCallback>(std::move(cb))};
    }
};

namespace live_merge {

std::string join_path(std::string_view parent, std::string_view key);
std::string path_label(std::string_view path);
std::string display_json_value(const json::Value& value);
// Deep equality: number kinds must match (1 is not 1.0), object key order ignored.
bool json_equal(const json::Value& a, const json::Value& b);
// The provider's record is JSON, which holds no infinity and no NaN: a number
// the live file holds that way comes back from the record as null, and the
// file keeps it as written.
bool record_holds_live_number(const json::Value& live, const json::Value& incoming);
// Puts back into a provider's settings each such number of its live entry, and
// each whole number of it that a typed record turned into a float (1 as 1.0).
void take_live_numbers(json::Value& stored, const json::Value& live);
// Whether a conflict field names a credential; its values are then masked.
bool is_secret_field(std::string_view field);
std::string mask_secret(std::string_view value);

core::CoreError conflicts_error(const std::vector<LiveConflict>& conflicts);
error::Result<bool> resolve_conflict(const LiveConflict& conflict, const LiveConflictPolicy& policy);
error::Result<bool> resolve_single_conflict(LiveConflict conflict, const LiveConflictPolicy& policy);
// An Ask callback that lists every conflict once and keeps the live values.
ConflictCallback record_conflict(std::shared_ptr<std::vector<LiveConflict>> into);

error::Result<json::Value> merge_provider_into_live(core::AppType app, std::string_view target, json::Value live,
                                                    const json::Value& incoming, const LiveConflictPolicy& policy);
// Three-way step (app opencode); conflicts under Fail are appended to the list.
error::Status merge_json_node_with_base(json::Value& live, const json::Value* base, const json::Value& incoming,
                                        const std::string& path, std::string_view target,
                                        const LiveConflictPolicy& policy, std::vector<LiveConflict>& conflicts);
// An edit of the provider the file holds: only what `incoming` changed of
// `base` (the provider as stored before the edit) reaches the file; every
// value the edit left alone stays as the file has it, even where the user
// changed it by hand. A changed value the file holds by hand otherwise is a
// conflict for the policy.
error::Result<json::Value> merge_edit_into_live(core::AppType app, std::string_view target, json::Value live,
                                                const json::Value& base, const json::Value& incoming,
                                                const LiveConflictPolicy& policy);
error::Result<std::string> merge_toml_edit_into_live(std::string_view target, std::string_view live_text,
                                                     std::string_view base_text, std::string_view incoming_text,
                                                     const LiveConflictPolicy& policy);
error::Result<std::string> merge_toml_into_live(std::string_view target, std::string_view live_text,
                                                std::string_view incoming_text, const LiveConflictPolicy& policy);

// Whether a key path ("env.ANTHROPIC_AUTH_TOKEN", "model_providers.p") holds a
// value that belongs to one provider rather than to the user.
using OwnedPath = std::function<bool(std::string_view path)>;

// Writing a provider over the file of the provider it replaces. `base` is what
// brindle last wrote there (the outgoing provider's values; none when unknown):
// a live value still equal to it was not touched by hand and takes the incoming
// value without a question, and a provider key the incoming provider does not
// define leaves the file. Only values edited by hand (live differs from base)
// and provider keys of unknown origin are conflicts for the policy.
error::Result<json::Value> merge_provider_over_base(core::AppType app, std::string_view target, json::Value live,
                                                    const json::Value* base, const json::Value& incoming,
                                                    const OwnedPath& owned, const LiveConflictPolicy& policy);
error::Result<std::string> merge_toml_over_base(std::string_view target, std::string_view live_text,
                                                const std::string* base_text, std::string_view incoming_text,
                                                const OwnedPath& owned, const LiveConflictPolicy& policy);

} // namespace live_merge
} // namespace brindle::services::provider
