// The answer finders: where in a gateway's JSON answer, whatever its shape,
// the task's id, status, error, media address or inline picture stands.
#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/text.h"
#include "pavo_runtime/media/media_gateway.h"

namespace pavo_runtime::media::generation {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

bool is_http_address(std::string_view text) {
    std::string lowered = pavo_base::lower(text.substr(0, 8));
    return lowered.starts_with("http://") || lowered.starts_with("https://");
}

// Whether `key` lower-cased is `lowered`; ASCII keys are compared in place,
// others through the full lower-casing.
bool same_key(std::string_view key, std::string_view lowered) {
    // Lower-casing can change the byte length of non-ASCII text, so the size comparison below
    // holds for ASCII keys only. `lowered` must be lower case already.
    bool ascii = true;
    for (char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) return pavo_base::lower(key) == lowered;
    if (key.size() != lowered.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
        if (c != lowered[i]) return false;
    }
    return true;
}

// The containers a walk has entered, by address: open addressing with linear
// probing (a node set of the standard library allocates once per entry).
class AddressSet {
public:
    // False when `address` was there already.
    bool insert(const void* address) {
        // Growing first keeps the table at most half full, so a probe always meets a free slot and
        // ends. The first insert makes 256 slots; the 129th entry (258 > 256) doubles them to 512.
        if ((count_ + 1) * 2 > slots_.size()) grow();
        if (place(slots_, address)) {
            ++count_;
            return true;
        }
        return false;
    }

private:
    static bool place(std::vector<const void*>& slots, const void* address) {
        // Works as a modulus only because the size is a power of two, which grow() keeps. Null
        // marks a free slot, so a null address cannot be stored.
        const std::size_t mask = slots.size() - 1;
        // The shift drops low bits that alignment tends to make equal; the multiplication spreads
        // the rest before the mask cuts them.
        std::size_t i = (reinterpret_cast<std::uintptr_t>(address) >> 4) * 0x9E3779B97F4A7C15ULL & mask;
        for (; slots[i]; i = (i + 1) & mask)
            if (slots[i] == address) return false;
        slots[i] = address;
        return true;
    }
    void grow() {
        std::vector<const void*> bigger(slots_.empty() ? 256 : slots_.size() * 2, nullptr);
        // Places depend on the mask, so each address is placed anew and not copied to its old
        // index.
        for (const void* a : slots_)
            if (a) place(bigger, a);
        slots_.swap(bigger);
    }
    std::vector<const void*> slots_;
    std::size_t count_ = 0;
};

} // namespace

// Walks depth first, a container before its members, and ends as soon as `visit` returns false.
// Its own stack replaces recursion, so deep nesting does not use up the call stack. The stack
// holds pointers into `root`, so `visit` must not change the tree.
void iter_nodes(const Value& root, const std::function<bool(const Value&)>& visit) {
    std::vector<const Value*> stack{&root};
    std::vector<const Value*> members;
    AddressSet seen;
    while (!stack.empty()) {
        const Value* node = stack.back();
        stack.pop_back();
        // A container is known by the address of its storage; an empty one
        // holds nothing a second visit could repeat.
        if (const Dict* d = node->if_dict(); d && !d->empty()) {
            // A container reached again, through sharing or a cycle, is skipped with everything
            // below it.
            if (!seen.insert(&(*d->begin()).first)) continue;
        } else if (const List* l = node->if_list(); l && !l->empty()) {
            if (!seen.insert(&l->items())) continue;
        }
        if (!visit(*node)) return;
        if (const Dict* d = node->if_dict()) {
            members.clear();
            for (auto [key, value] : *d) members.push_back(&value);
            // Pushed in reverse so that they are popped in order: for members a, b the stack gets
            // b, then a, and a is visited first.
            for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(*it);
        } else if (const List* l = node->if_list()) {
            for (auto it = l->items().rbegin(); it != l->items().rend(); ++it) stack.push_back(&*it);
        }
    }
}

// Position in the answer decides, not the order of `keys`: with "status" and "state" wanted, a
// dict holding "state" first gives that one. All direct members of a dict are tried before
// anything nested in it. Empty when nothing matches.
std::string find_string(const Value& payload, const std::vector<std::string_view>& keys) {
    std::vector<std::string> wanted;
    for (std::string_view k : keys) wanted.push_back(pavo_base::lower(k));
    std::string found;
    iter_nodes(payload, [&](const Value& node) {
        const Dict* d = node.if_dict();
        if (!d) return true;
        for (auto [key, value] : *d) {
            // A numeric id such as 42 is accepted as "42". A dict under a wanted key is passed
            // over here, but the walk enters it later, so {"error": {"message": "m"}} still gives
            // "m".
            if (!(value.is_string() || value.is_int() || value.is_bool())) continue;
            if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return same_key(key, w); }))
                continue;
            std::string text(pavo_base::strip(pavo_base::to_str(value)));
            // A blank value does not end the search; a later match can still fill it.
            if (!text.empty()) {
                found = std::move(text);
                return false;
            }
        }
        return true;
    });
    return found;
}

std::string find_url(const Value& payload, const std::vector<std::string_view>& preferred_keys) {
    std::string preferred = find_string(payload, preferred_keys);
    // Only the first text under the preferred keys is tried. If it is no address, such as
    // "pending", the second walk takes the first address held by any string of the answer.
    if (is_http_address(preferred)) return preferred;
    std::string found;
    iter_nodes(payload, [&](const Value& node) {
        if (const std::string* s = node.if_string()) {
            std::string_view trimmed = pavo_base::strip(*s);
            if (is_http_address(trimmed)) {
                found = std::string(trimmed);
                return false;
            }
        }
        return true;
    });
    return found;
}

// Without find_url's second walk, so an address under some other key is never returned.
std::string find_keyed_url(const Value& payload, const std::vector<std::string_view>& preferred_keys) {
    std::string hit = find_string(payload, preferred_keys);
    return is_http_address(hit) ? hit : std::string();
}

std::string find_b64(const Value& payload) {
    std::string value = find_string(payload, {"b64_json", "base64", "image_base64"});
    // Keeps only the data after the first comma: "data:image/png;base64,AAAA" gives "AAAA".
    // Without a comma the whole text is returned.
    if (value.starts_with("data:")) {
        auto comma = value.find(',');
        if (comma != std::string::npos) return value.substr(comma + 1);
    }
    return value;
}

// Brings spellings together: "In-Progress" and "in progress" both become "in_progress". Empty when
// the answer has no status.
std::string task_status(const Value& payload) {
    std::string status = pavo_base::lower(find_string(payload, {"status", "state", "task_status"}));
    for (char& c : status)
        if (c == '-' || c == ' ') c = '_';
    return status;
}

std::string task_error(const Value& payload) {
    return find_string(payload, {"error_message", "failure_reason", "error", "message", "detail"});
}

// Reduces the many final words to "completed" or "failed", with a cancelled video counted as
// failed. Other words pass lower-cased, with their blanks and hyphens kept, unlike in task_status.
// A missing status reads as "processing", so it is not taken for an end.
std::string agnes_video_status(const Value& payload) {
    std::string status = pavo_base::lower(find_string(payload, {"status", "state", "task_status"}));
    for (std::string_view done : {"success", "done", "completed", "complete", "finished", "succeeded"})
        if (status == done) return "completed";
    for (std::string_view failed : {"cancelled", "canceled", "failed", "failure", "error"})
        if (status == failed) return "failed";
    return status.empty() ? "processing" : status;
}

} // namespace pavo_runtime::media::generation
