/*
 * Merges a provider's values into the JSON or TOML a tool already has on disk, keeping what the
 * user wrote there. The public merge functions parse or copy the live content, start a recursive
 * walk over live and incoming values (some also over a base), and return the merged result. Where
 * the walk meets a value it can't decide alone, it builds a masked conflict and passes it to
 * settle, which asks the policy. Under Fail the walk goes on and gathers conflicts in a shared
 * list. That list has to be checked after the walk, because a non-empty one means the merged value
 * must not be used.
 */
#include "services/provider/live_merge.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "json/writer.h"
#include "live_common/live_common.h"
#include "toml_edit/document.h"
#include "text/text.h"

namespace brindle::services::provider::live_merge {

namespace {

// Stands in a conflict for the side that lacks the key. It is display text only and is never
// written as a value.
constexpr const char* kRemoved = "<removed>";

} // namespace

// A top-level key gets no leading dot: "" and "env" give "env", then "env" and "X" give "env.X".
// Dots inside a key are not escaped, so the key "a.b" yields the same path as b under a.
std::string join_path(std::string_view parent, std::string_view key) {
    if (parent.empty()) return std::string(key);
    return std::string(parent) + "." + std::string(key);
}

// The path is empty only when the two documents differ as a whole, for instance when the live root
// is an array and the incoming one an object.
std::string path_label(std::string_view path) {
    return path.empty() ? "<root>" : std::string(path);
}

// Strings come back without quotes, so the string "1" and the number 1 look alike in a conflict.
// The JSON merges therefore decide equality with json_equal and use this text for display alone.
std::string display_json_value(const json::Value& value) {
    if (value.is_string()) return value.as_string();
    // JSON text has no infinity or NaN (it would show null): they are shown
    // as the tools' files spell them in JSON5.
    if (value.is_f64() && !std::isfinite(value.as_f64()))
        return std::isnan(value.as_f64()) ? "NaN" : value.as_f64() < 0 ? "-Infinity" : "Infinity";
    return json::to_string(value);
}

bool json_equal(const json::Value& a, const json::Value& b) {
    // The type check comes first, so an Int and a UInt differ even when both hold 5, and the
    // accessors below are only called on matching types.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case json::Type::Array: {
            const auto& x = a.as_array();
            const auto& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!json_equal(x[i], y[i])) return false;
            return true;
        }
        case json::Type::Object: {
            const auto& x = a.as_object();
            const auto& y = b.as_object();
            // With equal sizes and unique keys, finding each key of x in y is enough; y can't hold
            // an extra one.
            if (x.size() != y.size()) return false;
            for (const auto& [k, v] : x) {
                const json::Value* other = y.find(k);
                if (!other || !json_equal(v, *other)) return false;
            }
            return true;
        }
        // By IEEE rules NaN is unequal to itself. Without this case an untouched NaN would look
        // like a hand edit and raise a conflict on each merge.
        case json::Type::Float:
            // The same data: a NaN read from a file is the NaN it holds.
            if (std::isnan(a.as_f64()) || std::isnan(b.as_f64()))
                return std::isnan(a.as_f64()) && std::isnan(b.as_f64());
            return a == b;
        default: return a == b;
    }
}

// Only a non-finite live number excuses an incoming null. A live 1.5 against null is still a
// difference that has to be settled.
bool record_holds_live_number(const json::Value& live, const json::Value& incoming) {
    return incoming.is_null() && live.is_f64() && !std::isfinite(live.as_f64());
}

namespace {

// A record's float that is the live entry's whole number (a record reads 1 as 1.0).
bool record_float_of(const json::Value& live, const json::Value& stored) {
    if (!stored.is_f64()) return false;
    // The live integer is rounded to double just as the record's value was, so large numbers match
    // too: a live 9007199254740993 becomes 9007199254740992.0 and equals a stored
    // 9007199254740992.0. The caller then puts the exact integer back.
    if (live.type() == json::Type::Int) return static_cast<double>(live.as_i64()) == stored.as_f64();
    if (live.type() == json::Type::UInt) return static_cast<double>(live.as_u64()) == stored.as_f64();
    return false;
}

} // namespace

// Walks both values in step and changes stored only where the two agree on the path. It adds and
// removes nothing: keys the live entry lacks keep their stored value, and so does a number that
// really differs, such as a stored 2.0 against a live 1.
void take_live_numbers(json::Value& stored, const json::Value& live) {
    if (record_holds_live_number(live, stored) || record_float_of(live, stored)) {
        stored = live;
    } else if (stored.is_object() && live.is_object()) {
        for (auto& [k, v] : stored.as_object())
            if (const json::Value* l = live.find(k)) take_live_numbers(v, *l);
    } else if (stored.is_array() && live.is_array()) {
        // Array elements are paired by index and the walk stops at the shorter array, so extra
        // stored elements stay as they are.
        for (std::size_t i = 0; i < stored.as_array().size() && i < live.as_array().size(); ++i)
            take_live_numbers(stored.as_array()[i], live.as_array()[i]);
    }
}

bool is_secret_field(std::string_view field) {
    // The last component decides ("env.ANTHROPIC_AUTH_TOKEN"); "<root>" of auth.json
    // is handled by the caller.
    std::size_t dot = field.rfind('.');
    // The match is a lower-case substring search: "env.ANTHROPIC_AUTH_TOKEN" is tested as
    // "anthropic_auth_token" and hits "token". A field like "max_tokens" hits as well, which costs
    // only a masked display, since the merged value itself is untouched.
    std::string last = text::ascii_lower(dot == std::string_view::npos ? field : field.substr(dot + 1));
    for (std::string_view word :
         {"key", "token", "secret", "password", "passwd", "credential", "auth", "bearer", "cookie"})
        if (last.find(word) != std::string::npos) return true;
    return false;
}

std::string mask_secret(std::string_view value) {
    // The removal marker must stay readable, or the user couldn't tell a deletion from a changed
    // credential. An empty value stays empty for the same reason.
    if (value == kRemoved || value.empty()) return std::string(value);
    // Showing four leading and two trailing bytes of a short value would reveal nearly all of it,
    // so up to 8 bytes are hidden whole. With 9 bytes, "abcdefghi" becomes "abcd****hi".
    if (value.size() <= 8) return "****";
    return std::string(value.substr(0, 4)) + "****" + std::string(value.substr(value.size() - 2));
}

namespace {

// Builds the conflict that callbacks and messages see. Masking is applied to these display strings
// only; the walks write the real incoming value, never the text held here.
LiveConflict make_conflict(core::AppType app, std::string_view target, std::string_view path, std::string local,
                           std::string incoming) {
    std::string field = path_label(path);
    // A root conflict in auth.json would print the whole file, and "<root>" matches no secret
    // word, so it is named here. The bearer token test searches the full path and so also catches
    // keys nested below that name.
    bool secret = is_secret_field(field) || (target == "auth.json" && field == "<root>") ||
                  field.find("experimental_bearer_token") != std::string::npos;
    if (secret) {
        local = mask_secret(local);
        incoming = mask_secret(incoming);
    }
    return LiveConflict{std::string(target), std::move(field), std::move(local), std::move(incoming), app};
}

// Records under Fail, otherwise settles at once. Returns whether to use incoming.
error::Result<bool> settle(LiveConflict conflict, const LiveConflictPolicy& policy, std::vector<LiveConflict>& found) {
    // Answering false keeps the live value and lets the walk continue, so that one error can list
    // the conflicts together instead of stopping at the first.
    if (policy.kind == LiveConflictPolicy::Kind::Fail) {
        found.push_back(std::move(conflict));
        return false;
    }
    return resolve_conflict(conflict, policy);
}

bool null_or_empty_object(const json::Value& v) {
    return v.is_null() || (v.is_object() && v.as_object().empty());
}

// Two values that are not both objects: equal, or one conflict settled by the policy.
error::Status settle_leaf(json::Value& live, const json::Value& incoming, const std::string& path, core::AppType app,
                          std::string_view target, const LiveConflictPolicy& policy, std::vector<LiveConflict>& found) {
    if (json_equal(live, incoming) || record_holds_live_number(live, incoming)) return {};
    // Hermes' config.yaml is YAML, where an empty value (`m1:`) reads as null
    // and is how an empty mapping is written back: the live null and the
    // provider's empty object say the same, and the live text stays.
    if (app == core::AppType::Hermes && null_or_empty_object(live) && null_or_empty_object(incoming)) return {};
    auto use =
        settle(make_conflict(app, target, path, display_json_value(live), display_json_value(incoming)), policy, found);
    // An error here comes from the policy's callback and ends the merge at once, unlike a conflict
    // recorded under Fail.
    if (!use) return std::unexpected(use.error());
    if (*use) live = incoming;
    return {};
}

// Two-way merge. Objects are merged key by key and other values, arrays included, are compared and
// replaced whole. Keys found only in live stay: live {"a":1,"b":2} with incoming {"a":1,"c":3}
// gives {"a":1,"b":2,"c":3} and no conflict.
error::Status merge_json_node(json::Value& live, const json::Value& incoming, const std::string& path,
                              core::AppType app, std::string_view target, const LiveConflictPolicy& policy,
                              std::vector<LiveConflict>& found) {
    if (live.is_object() && incoming.is_object()) {
        for (const auto& [k, v] : incoming.as_object()) {
            std::string child = join_path(path, k);
            if (json::Value* existing = live.as_object().find(k)) {
                if (auto st = merge_json_node(*existing, v, child, app, target, policy, found); !st) return st;
            } else {
                // A key the file lacks overwrites nothing, so it is added without asking the
                // policy.
                live.as_object().push_back_unique(k, v);
            }
        }
        return {};
    }
    return settle_leaf(live, incoming, path, app, target, policy, found);
}

} // namespace

// Builds the same list twice, in Chinese and in English, one line per conflict. The values are
// printed as they stand, so they must already be masked, as make_conflict does.
core::CoreError conflicts_error(const std::vector<LiveConflict>& conflicts) {
    std::string text = "Live 配置存在本地冲突修改:", english = "Live configuration has conflicting local changes:";
    for (const auto& c : conflicts) {
        const std::string where = "\n- " + std::string(core::app_id(c.app)) + " " + c.target + " " + c.field;
        text += where + "（本地: " + c.local_value + "，brindle: " + c.incoming_value + "）";
        english += where + " (local: " + c.local_value + ", brindle: " + c.incoming_value + ")";
    }
    return error::message_error(std::move(text)).in_english(std::move(english));
}

error::Result<bool> resolve_conflict(const LiveConflict& conflict, const LiveConflictPolicy& policy) {
    switch (policy.kind) {
        // Walks that go through settle don't get here under Fail, because settle records the
        // conflict first. A direct call turns its single conflict into an error.
        case LiveConflictPolicy::Kind::Fail: return std::unexpected(conflicts_error({conflict}));
        case LiveConflictPolicy::Kind::KeepLocal: return false;
        case LiveConflictPolicy::Kind::UseIncoming: return true;
        case LiveConflictPolicy::Kind::Ask:
            // Ask without a usable callback falls back to the live value, so nothing of the user's
            // is overwritten unasked.
            if (!policy.ask || !*policy.ask) return false;
            return (*policy.ask)(conflict);
    }
    return false;
}

error::Result<bool> resolve_single_conflict(LiveConflict conflict, const LiveConflictPolicy& policy) {
    return resolve_conflict(conflict, policy);
}

ConflictCallback record_conflict(std::shared_ptr<std::vector<LiveConflict>> into) {
    // The lambda holds its own shared_ptr, so the list outlives the caller's copy for as long as
    // the callback exists.
    return [into](const LiveConflict& c) -> error::Result<bool> {
        into->push_back(c);
        return false;
    };
}

// Takes live by value and edits that copy. On an error or a recorded conflict the half-merged copy
// is dropped and the caller's value is unchanged.
error::Result<json::Value> merge_provider_into_live(core::AppType app, std::string_view target, json::Value live,
                                                    const json::Value& incoming, const LiveConflictPolicy& policy) {
    std::vector<LiveConflict> found;
    if (auto st = merge_json_node(live, incoming, "", app, target, policy, found); !st)
        return std::unexpected(st.error());
    if (!found.empty()) return std::unexpected(conflicts_error(found));
    return live;
}

namespace {

// Three-way: what `incoming` changed of `base` goes into `live`; a value the
// file holds by hand against such a change is a conflict for the policy, and
// everything the change leaves alone stays as the file has it.
error::Status merge_three_way(json::Value& live, const json::Value* base, const json::Value& incoming,
                              const std::string& path, core::AppType app, std::string_view target,
                              const LiveConflictPolicy& policy, std::vector<LiveConflict>& found) {
    // This test comes before live is looked at: whatever the edit left alone is never a conflict.
    // With base {"a":1,"b":2}, incoming {"a":1,"b":3} and live {"a":9,"b":2}, a stays 9 and b
    // becomes 3.
    if (base && json_equal(*base, incoming)) return {};
    if (!live.is_object() || !incoming.is_object()) {
        if (json_equal(live, incoming) || record_holds_live_number(live, incoming)) return {};
        // The file still holds the value from before the edit, so the user has not touched it and
        // the new value goes in without a question.
        if (base && json_equal(live, *base)) {
            live = incoming;
            return {};
        }
        auto use = settle(make_conflict(app, target, path, display_json_value(live), display_json_value(incoming)),
                          policy, found);
        if (!use) return std::unexpected(use.error());
        if (*use) live = incoming;
        return {};
    }
    // A missing or non-object base leaves this null. Each incoming key then counts as new to the
    // edit, and the removal pass below is skipped.
    const json::Object* base_obj = base ? base->if_object() : nullptr;
    for (const auto& [k, v] : incoming.as_object()) {
        std::string child = join_path(path, k);
        const json::Value* base_child = base_obj ? base_obj->find(k) : nullptr;
        if (json::Value* existing = live.as_object().find(k)) {
            if (auto st = merge_three_way(*existing, base_child, v, child, app, target, policy, found); !st) return st;
        } else if (base_child) {
            // The key was in base but is gone from the file, so it was removed there. If the edit
            // didn't change it, it stays removed; if it did, the policy decides whether it comes
            // back.
            if (json_equal(*base_child, v)) continue;
            auto use = settle(make_conflict(app, target, child, kRemoved, display_json_value(v)), policy, found);
            if (!use) return std::unexpected(use.error());
            if (*use) live.as_object().push_back_unique(k, v);
        } else {
            live.as_object().push_back_unique(k, v);
        }
    }
    if (base_obj) {
        // Second pass, for keys the edit deleted. It walks base and not live, so erasing from live
        // doesn't disturb the loop, and keys unknown to base are never considered for removal.
        for (const auto& [k, bv] : *base_obj) {
            if (incoming.as_object().contains(k)) continue;
            const json::Value* lv = live.as_object().find(k);
            if (!lv) continue;
            // Still the value from before the edit, so the deletion applies directly. A live value
            // that differs was changed by hand and is only erased if the policy says so.
            if (json_equal(*lv, bv)) {
                live.as_object().erase(k);
                continue;
            }
            auto use = settle(make_conflict(app, target, join_path(path, k), display_json_value(*lv), kRemoved), policy,
                              found);
            if (!use) return std::unexpected(use.error());
            if (*use) live.as_object().erase(k);
        }
    }
    return {};
}

} // namespace

// Changes live in place and returns success even when Fail has recorded conflicts. The caller must
// look at found before using live.
error::Status merge_json_node_with_base(json::Value& live, const json::Value* base, const json::Value& incoming,
                                        const std::string& path, std::string_view target,
                                        const LiveConflictPolicy& policy, std::vector<LiveConflict>& found) {
    return merge_three_way(live, base, incoming, path, core::AppType::OpenCode, target, policy, found);
}

error::Result<json::Value> merge_edit_into_live(core::AppType app, std::string_view target, json::Value live,
                                                const json::Value& base, const json::Value& incoming,
                                                const LiveConflictPolicy& policy) {
    std::vector<LiveConflict> found;
    if (auto st = merge_three_way(live, &base, incoming, "", app, target, policy, found); !st)
        return std::unexpected(st.error());
    if (!found.empty()) return std::unexpected(conflicts_error(found));
    return live;
}

namespace {

// Replaces one provider by another. Unlike merge_three_way it has no early exit for incoming equal
// to base: a value edited by hand is a conflict even when both providers agree on it. Shared keys
// are merged first, then departing keys are chosen, and last the object is rebuilt with the
// arriving ones.
error::Status merge_json_over_base(json::Value& live, const json::Value* base, const json::Value& incoming,
                                   const std::string& path, core::AppType app, std::string_view target,
                                   const OwnedPath& owned, const LiveConflictPolicy& policy,
                                   std::vector<LiveConflict>& found) {
    if (live.is_object() && incoming.is_object()) {
        const json::Object* base_obj = base ? base->if_object() : nullptr;
        for (const auto& [k, v] : incoming.as_object()) {
            if (json::Value* existing = live.as_object().find(k)) {
                const json::Value* base_child = base_obj ? base_obj->find(k) : nullptr;
                if (auto st = merge_json_over_base(*existing, base_child, v, join_path(path, k), app, target, owned,
                                                   policy, found);
                    !st)
                    return st;
            }
        }
        // Provider keys the incoming provider does not define leave the file.
        std::vector<std::string> leaving;
        for (const auto& [k, v] : live.as_object()) {
            // Keys that are not owned belong to the user and stay even though the incoming
            // provider doesn't know them.
            if (incoming.as_object().contains(k) || !owned(join_path(path, k))) continue;
            const json::Value* bv = base_obj ? base_obj->find(k) : nullptr;
            // With no base, or none for this key, its origin is unknown, so removal needs the
            // policy's consent just as for a value edited by hand.
            if (!(bv && json_equal(v, *bv))) {
                auto use = settle(make_conflict(app, target, join_path(path, k), display_json_value(v), kRemoved),
                                  policy, found);
                if (!use) return std::unexpected(use.error());
                if (!*use) continue;
            }
            leaving.push_back(k);
        }
        // Rebuilt in the live order: a provider key that arrives takes the place
        // of one that left, so switching back gives the file its old order.
        std::vector<std::optional<std::pair<std::string, json::Value>>> slots;
        // A departing key leaves an empty slot that marks its place. Live {"A":1,"x":2} with A
        // leaving and an owned B arriving is rebuilt as B, x instead of x, B.
        for (const auto& [k, v] : live.as_object()) {
            if (std::find(leaving.begin(), leaving.end(), k) != leaving.end()) slots.emplace_back();
            else slots.emplace_back(std::pair<std::string, json::Value>(k, v));
        }
        for (const auto& [k, v] : incoming.as_object()) {
            // live still holds its departing keys here, but those are by definition absent from
            // incoming, so this skips exactly the shared keys already merged above.
            if (live.as_object().contains(k)) continue;
            auto free = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return !s; });
            // Only owned keys may fill a gap, the first free one first. Other new keys go to the
            // end, and gaps left over are dropped in the rebuild.
            if (owned(join_path(path, k)) && free != slots.end()) *free = std::pair<std::string, json::Value>(k, v);
            else slots.emplace_back(std::pair<std::string, json::Value>(k, v));
        }
        json::Object rebuilt;
        for (auto& s : slots)
            if (s) rebuilt.push_back_unique(std::move(s->first), std::move(s->second));
        live = json::Value(std::move(rebuilt));
        return {};
    }
    // Reached when at least one side is not an object. With base "u1", live "u1" and incoming "u2"
    // the result is "u2"; had live been "u9", the policy would decide.
    if (base && json_equal(live, *base)) {
        live = incoming;
        return {};
    }
    return settle_leaf(live, incoming, path, app, target, policy, found);
}

} // namespace

// A null base is allowed and means that the last written state is unknown. Differences and
// departing owned keys then all go to the policy.
error::Result<json::Value> merge_provider_over_base(core::AppType app, std::string_view target, json::Value live,
                                                    const json::Value* base, const json::Value& incoming,
                                                    const OwnedPath& owned, const LiveConflictPolicy& policy) {
    std::vector<LiveConflict> found;
    if (auto st = merge_json_over_base(live, base, incoming, "", app, target, owned, policy, found); !st)
        return std::unexpected(st.error());
    if (!found.empty()) return std::unexpected(conflicts_error(found));
    return live;
}

namespace {

using toml_edit::Item;

// The trimmed text serves both for display and for comparing values, so spaces around a value
// don't count as a change.
std::string toml_display(const Item& item) {
    return std::string(text::trim(item.value_text()));
}

// The TOML form of the two-way merge. It edits the parsed live document in place and leaves
// entries it doesn't replace alone, which is how the user's layout survives. Tables recurse, other
// items are compared by their text, and keys only live has stay.
error::Status merge_toml_table(Item& live, const Item& incoming, const std::string& path, std::string_view target,
                               const LiveConflictPolicy& policy, std::vector<LiveConflict>& found) {
    for (const auto& e : incoming.entries()) {
        std::string child = join_path(path, e.key);
        Item* existing = live.get(e.key);
        if (!existing) {
            Item copy = e.item;
            // The item was parsed from the incoming document, so the positions it had there are
            // cleared before it joins the live one.
            copy.clear_positions();
            live.set(e.key, std::move(copy));
            continue;
        }
        if (existing->is_table_like() && e.item.is_table_like()) {
            if (auto st = merge_toml_table(*existing, e.item, child, target, policy, found); !st) return st;
            continue;
        }
        std::string a = toml_display(*existing), b = toml_display(e.item);
        if (a == b) continue;
        auto use = settle(make_conflict(core::AppType::Codex, target, child, a, b), policy, found);
        if (!use) return std::unexpected(use.error());
        if (*use) {
            Item copy = e.item;
            copy.clear_positions();
            live.set(e.key, std::move(copy));
        }
    }
    return {};
}

error::Result<toml_edit::Document> parse_toml_document(std::string_view target, std::string_view text) {
    auto doc = toml_edit::Document::parse(text);
    if (!doc)
        return std::unexpected(
            error::config_error("TOML 解析错误（" + std::string(target) + "）: " + doc.error().to_string())
                .in_english("TOML parse error in " + std::string(target) + ": " + doc.error().to_string()));
    return std::move(*doc);
}

// TOML counterpart of merge_json_over_base with the same rules: an untouched value is replaced
// silently, one edited by hand goes to the policy, and owned keys the incoming provider lacks
// leave. Here new keys are set at once and no slots are kept for their order.
error::Status merge_toml_over_base_table(Item& live, const Item* base, const Item& incoming, const std::string& path,
                                         std::string_view target, const OwnedPath& owned,
                                         const LiveConflictPolicy& policy, std::vector<LiveConflict>& found) {
    auto replace = [&](const std::string& key, const Item& with) {
        Item copy = with;
        copy.clear_positions();
        live.set(key, std::move(copy));
    };
    for (const auto& e : incoming.entries()) {
        std::string child = join_path(path, e.key);
        Item* existing = live.get(e.key);
        const Item* base_child = base && base->is_table_like() ? base->get(e.key) : nullptr;
        if (!existing) {
            replace(e.key, e.item);
            continue;
        }
        if (existing->is_table_like() && e.item.is_table_like()) {
            if (auto st =
                    merge_toml_over_base_table(*existing, base_child, e.item, child, target, owned, policy, found);
                !st)
                return st;
            continue;
        }
        std::string a = toml_display(*existing), b = toml_display(e.item);
        if (a == b) continue;
        // The live text is what was last written, so the user didn't edit it and no question is
        // needed.
        if (base_child && toml_display(*base_child) == a) {
            replace(e.key, e.item);
            continue;
        }
        auto use = settle(make_conflict(core::AppType::Codex, target, child, a, b), policy, found);
        if (!use) return std::unexpected(use.error());
        if (*use) replace(e.key, e.item);
    }
    // The names are collected first because removing entries while walking live.entries() would
    // change the list under the loop. Keys just added from incoming can't be picked, since
    // incoming contains them.
    std::vector<std::string> leaving;
    for (const auto& e : live.entries())
        if (!incoming.contains(e.key) && owned(join_path(path, e.key))) leaving.push_back(e.key);
    for (const auto& key : leaving) {
        const Item* lv = live.get(key);
        const Item* bv = base && base->is_table_like() ? base->get(key) : nullptr;
        if (!(bv && toml_display(*bv) == toml_display(*lv))) {
            auto use =
                settle(make_conflict(core::AppType::Codex, target, join_path(path, key), toml_display(*lv), kRemoved),
                       policy, found);
            if (!use) return std::unexpected(use.error());
            if (!*use) continue;
        }
        live.remove(key);
    }
    return {};
}

} // namespace

// Live and incoming text must both parse, otherwise the merge ends with an error naming the
// target. The result is the live document written back as text, not a newly built one.
error::Result<std::string> merge_toml_over_base(std::string_view target, std::string_view live_text,
                                                const std::string* base_text, std::string_view incoming_text,
                                                const OwnedPath& owned, const LiveConflictPolicy& policy) {
    auto live = parse_toml_document(target, live_text);
    if (!live) return std::unexpected(live.error());
    auto incoming = parse_toml_document(target, incoming_text);
    if (!incoming) return std::unexpected(incoming.error());
    std::optional<toml_edit::Document> base;
    if (base_text) {
        // A base that does not parse counts as unknown: every difference is asked.
        if (auto parsed = toml_edit::Document::parse(*base_text)) base = std::move(*parsed);
    }
    std::vector<LiveConflict> found;
    if (auto st = merge_toml_over_base_table(live->root(), base ? &base->root() : nullptr, incoming->root(), "", target,
                                             owned, policy, found);
        !st)
        return std::unexpected(st.error());
    if (!found.empty()) return std::unexpected(conflicts_error(found));
    return live->to_string();
}

namespace {

bool same_toml(const Item& a, const Item& b) {
    // Two table-like items are equal when their entries are, whatever the order of the keys or the
    // kind of table they are written as. Comparing their text would report such differences as
    // edits.
    if (a.is_table_like() && b.is_table_like()) {
        if (a.size() != b.size()) return false;
        for (const auto& e : a.entries()) {
            const Item* other = b.get(e.key);
            if (!other || !same_toml(e.item, *other)) return false;
        }
        return true;
    }
    // Unlike keys, the tables of an array are matched by position, so a changed order counts as a
    // difference.
    if (a.is_array_of_tables() && b.is_array_of_tables()) {
        if (a.tables().size() != b.tables().size()) return false;
        for (std::size_t i = 0; i < a.tables().size(); ++i)
            if (!same_toml(a.tables()[i], b.tables()[i])) return false;
        return true;
    }
    return a.kind() == b.kind() && toml_display(a) == toml_display(b);
}

// Three-way merge for an edit of the provider the file already holds. It first applies what
// incoming changed against base, then removes what incoming dropped from base. No ownership test
// is needed, because only keys known to base can be removed.
error::Status merge_toml_edit_table(Item& live, const Item* base, const Item& incoming, const std::string& path,
                                    std::string_view target, const LiveConflictPolicy& policy,
                                    std::vector<LiveConflict>& found) {
    auto replace = [&](const std::string& key, const Item& with) {
        Item copy = with;
        copy.clear_positions();
        live.set(key, std::move(copy));
    };
    const Item* base_table = base && base->is_table_like() ? base : nullptr;
    for (const auto& e : incoming.entries()) {
        const Item* base_child = base_table ? base_table->get(e.key) : nullptr;
        // Skipping before live is read keeps hand edits to entries the edit didn't touch. It also
        // keeps such an entry deleted if the user deleted it.
        if (base_child && same_toml(*base_child, e.item)) continue;
        std::string child = join_path(path, e.key);
        Item* existing = live.get(e.key);
        if (!existing) {
            replace(e.key, e.item);
            continue;
        }
        if (existing->is_table_like() && e.item.is_table_like()) {
            if (auto st = merge_toml_edit_table(*existing, base_child, e.item, child, target, policy, found); !st)
                return st;
            continue;
        }
        if (same_toml(*existing, e.item)) continue;
        // Live still matches the state before the edit, so the change goes in directly; only a
        // third, differing value leads to a conflict.
        if (base_child && same_toml(*base_child, *existing)) {
            replace(e.key, e.item);
            continue;
        }
        auto use =
            settle(make_conflict(core::AppType::Codex, target, child, toml_display(*existing), toml_display(e.item)),
                   policy, found);
        if (!use) return std::unexpected(use.error());
        if (*use) replace(e.key, e.item);
    }
    // Without a base table, a key missing from incoming can't be told from one the user added, so
    // nothing is removed.
    if (!base_table) return {};
    for (const auto& e : base_table->entries()) {
        if (incoming.contains(e.key)) continue;
        const Item* lv = live.get(e.key);
        // The file has already lost the entry that the edit deletes, so both sides agree.
        if (!lv) continue;
        if (!same_toml(*lv, e.item)) {
            auto use =
                settle(make_conflict(core::AppType::Codex, target, join_path(path, e.key), toml_display(*lv), kRemoved),
                       policy, found);
            if (!use) return std::unexpected(use.error());
            if (!*use) continue;
        }
        live.remove(e.key);
    }
    return {};
}

} // namespace

error::Result<std::string> merge_toml_edit_into_live(std::string_view target, std::string_view live_text,
                                                     std::string_view base_text, std::string_view incoming_text,
                                                     const LiveConflictPolicy& policy) {
    auto live = parse_toml_document(target, live_text);
    if (!live) return std::unexpected(live.error());
    auto incoming = parse_toml_document(target, incoming_text);
    if (!incoming) return std::unexpected(incoming.error());
    // The base must parse here, while merge_toml_over_base carries on without one. An edit is
    // defined by its difference from base, and with no base unchanged values would look like
    // changes.
    auto base = parse_toml_document(target, base_text);
    if (!base) return std::unexpected(base.error());
    std::vector<LiveConflict> found;
    if (auto st = merge_toml_edit_table(live->root(), &base->root(), incoming->root(), "", target, policy, found); !st)
        return std::unexpected(st.error());
    if (!found.empty()) return std::unexpected(conflicts_error(found));
    return live->to_string();
}

// Two-way merge without a base: a differing value always goes to the policy, since nothing tells
// whether the user or an earlier write put it there.
error::Result<std::string> merge_toml_into_live(std::string_view target, std::string_view live_text,
                                                std::string_view incoming_text, const LiveConflictPolicy& policy) {
    auto live = parse_toml_document(target, live_text);
    if (!live) return std::unexpected(live.error());
    auto incoming = parse_toml_document(target, incoming_text);
    if (!incoming) return std::unexpected(incoming.error());
    std::vector<LiveConflict> found;
    if (auto st = merge_toml_table(live->root(), incoming->root(), "", target, policy, found); !st)
        return std::unexpected(st.error());
    if (!found.empty()) return std::unexpected(conflicts_error(found));
    return live->to_string();
}

} // namespace brindle::services::provider::live_merge
