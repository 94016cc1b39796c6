/*
 * Finds a WeChat payment method in a decoded checkout reply, takes the wrappers off an order
 * reply, and turns an expiry time into whole seconds left. method_info runs a fresh MethodSearch
 * for each reply, whose walk and walk_object call each other down the tree and share the set of
 * containers already entered. seconds_until rewrites the time text, has parse_iso_time read it
 * through a Reader, and clamps the result. Input that can't be used leads to an empty result or
 * the caller's fallback.
 */
#include "pavo_app/account/recharge_helpers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <set>
#include <string_view>

namespace pavo_app::account {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

std::string trimmed(std::string_view text) {
    // The cast matters: std::isspace is undefined for negative char values, which UTF-8 bytes can
    // be.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Compared with normalized names, so entries must be lower case with underscores; "WeChat-Pay"
// matches as "wechat_pay".
constexpr std::array<std::string_view, 5> kWanted = {"wxpay", "wechat", "wechat_pay", "weixin", "wxpay_direct"};
// Keys searched before the rest of an object, in this order, so a hit under "methods" beats one
// under "data".
constexpr std::array<std::string_view, 8> kPreferred = {"methods",   "payment_methods", "available_methods", "channels",
                                                        "providers", "config",          "checkout",          "data"};
constexpr std::array<std::string_view, 6> kNameKeys = {"payment_type", "type", "code", "name", "provider", "channel"};
constexpr int kDepthLimit = 6;

bool wanted(const std::string& name) {
    return std::find(kWanted.begin(), kWanted.end(), name) != kWanted.end();
}

// Only the boolean false switches a method off; "available" wins over "enabled".
bool available(const Dict& record) {
    const Value* flag = record.find("available");
    if (flag == nullptr) flag = record.find("enabled");
    return flag == nullptr || !(flag->is_bool() && !flag->as_bool());
}

// One search over a reply; `seen` holds the containers of this reply already
// entered (by their place in the decoded document, not by content).
class MethodSearch {
public:
    // Depth-first, first hit wins. The root is depth 0, so containers down to depth 6 are entered
    // and deeper ones ignored. Scalars never match by themselves; walk_object judges them through
    // their key.
    std::optional<Value> walk(const Value& value, int depth) {
        if (depth > kDepthLimit) return std::nullopt;
        if (const Dict* object = value.if_dict()) {
            // walk_object reaches the same child by preferred key and again in its full pass; a
            // failed insert ends the second visit at once. Addresses work as identities because
            // the search only follows references into the caller's value.
            if (!seen_.insert(object).second) return std::nullopt;
            return walk_object(value, *object, depth);
        }
        if (const List* list = value.if_list()) {
            if (!seen_.insert(list).second) return std::nullopt;
            for (const Value& item : *list)
                if (auto found = walk(item, depth + 1)) return found;
        }
        return std::nullopt;
    }

private:
    // Tries four things in order: a key that names the method, the object's own name, the
    // preferred keys, then every child. A method that is switched off doesn't end the search, so a
    // later usable entry can still be found.
    std::optional<Value> walk_object(const Value& value, const Dict& object, int depth) {
        for (const auto& [key, item] : object) {
            if (!wanted(normalize_method_name(Value(key)))) continue;
            // A plain value becomes a record, so {"wxpay": true} yields {"available": true} and
            // {"wxpay": 0} is passed over.
            Value info = item.is_dict() ? item : Value(Dict{{"available", pavo_base::truthy(item)}});
            if (available(*info.if_dict())) return info;
        }
        std::string item_name;
        // Only the first truthy name key counts: {"type": "qr", "code": "wxpay"} is named "qr" and
        // doesn't match.
        for (auto key : kNameKeys) {
            const Value* named = object.find(key);
            if (named != nullptr && pavo_base::truthy(*named)) {
                item_name = normalize_method_name(*named);
                break;
            }
        }
        if (wanted(item_name) && available(object)) return value;
        for (auto key : kPreferred)
            if (const Value* nested = object.find(key))
                if (auto found = walk(*nested, depth + 1)) return found;
        for (const auto& [key, item] : object)
            if (auto found = walk(item, depth + 1)) return found;
        return std::nullopt;
    }

    std::set<const void*> seen_;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last. For 1970-01-01, y becomes 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted to round down; January of year
    // 0 arrives here as -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Cursor over text it doesn't own, so the string must outlive it. pos_ never passes the end, which
// keeps the subtraction in digits from wrapping.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return pos_ == text_.size(); }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    // Reads exactly count digits or nothing: on failure the cursor stays where it was.
    std::optional<int> digits(std::size_t count) {
        if (text_.size() - pos_ < count) return std::nullopt;
        int n = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        pos_ += count;
        return n;
    }
    void skip_digits() {
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    std::size_t pos() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Seconds since the epoch of "YYYY-MM-DD[(T| )HH:MM[:SS[.fff]]][Z|±HH[:MM]]";
// no offset means UTC. The fraction is dropped (the caller truncates anyway).
std::optional<double> parse_iso_time(const std::string& text) {
    Reader r(text);
    auto year = r.digits(4);
    if (!year || !r.take('-')) return std::nullopt;
    auto month = r.digits(2);
    if (!month || !r.take('-')) return std::nullopt;
    auto day = r.digits(2);
    // The month is checked before it indexes kMonthDays.
    if (!day || *month < 1 || *month > 12) return std::nullopt;
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month_days = kMonthDays[*month - 1] + (*month == 2 && is_leap(*year) ? 1 : 0);
    if (*day < 1 || *day > month_days) return std::nullopt;
    double seconds =
        static_cast<double>(days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day))) *
        86400.0;
    // A bare date means midnight UTC.
    if (r.done()) return seconds;
    if (!r.take('T') && !r.take(' ')) return std::nullopt;
    auto hour = r.digits(2);
    if (!hour || !r.take(':')) return std::nullopt;
    auto minute = r.digits(2);
    if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
    int second = 0;
    double fraction = 0;
    if (r.take(':')) {
        auto s = r.digits(2);
        // A leap second written as 60 is rejected, which makes the whole time unreadable.
        if (!s || *s > 59) return std::nullopt;
        second = *s;
        if (r.take('.') || r.take(',')) {
            const std::size_t start = r.pos();
            r.skip_digits();
            if (r.pos() == start) return std::nullopt;
            const std::string frac = "0." + text.substr(start, r.pos() - start);
            fraction = std::stod(frac);
        }
    }
    seconds += *hour * 3600.0 + *minute * 60.0 + second + fraction;
    if (r.done()) return seconds;
    // Peeked first, because the take below consumes the sign.
    const bool east = r.peek('+');
    if (!r.take('+') && !r.take('-')) return std::nullopt;
    auto off_hour = r.digits(2);
    if (!off_hour || *off_hour > 23) return std::nullopt;
    int off_minute = 0;
    // Accepts +08, +0800 and +08:00; a colon with no minutes after it fails.
    if (r.take(':') || !r.done()) {
        auto m = r.digits(2);
        if (!m || *m > 59) return std::nullopt;
        off_minute = *m;
    }
    if (!r.done()) return std::nullopt;
    const double offset = *off_hour * 3600.0 + off_minute * 60.0;
    // Local time east of UTC is ahead, so 08:00+08:00 is 00:00 UTC.
    return east ? seconds - offset : seconds + offset;
}

} // namespace

std::string normalize_method_name(const Value& value) {
    std::string name = trimmed(pavo_base::text_form(value));
    for (char& c : name) {
        if (c == '-') c = '_';
        else c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

MethodInfo method_info(const Value& checkout) {
    MethodInfo result;
    MethodSearch search;
    // A usable method that was found wins before payment_enabled is even looked at.
    if (auto found = search.walk(checkout, 0)) {
        result.info = std::move(*found);
        return result;
    }
    if (const Dict* object = checkout.if_dict()) {
        const Value* enabled = object->find("payment_enabled");
        // With no method found, an object still gets an empty dict unless payment_enabled is the
        // boolean false; a reply that isn't an object leaves info at its default.
        if (enabled == nullptr || !(enabled->is_bool() && !enabled->as_bool())) result.info = Value(Dict{});
    }
    return result;
}

// Peels at most four wrappers, so {"data": {"order": {"id": 7}}} gives {"id": 7}. At each level
// the first of the three keys holding a dict is followed; a payload that isn't a dict gives an
// empty one.
Value unwrap_order(const Value& payload) {
    Value value = payload;
    for (int level = 0; level < 4; ++level) {
        const Dict* object = value.if_dict();
        if (object == nullptr) return Value(Dict{});
        const Value* inner = nullptr;
        for (auto key : {"data", "order", "payment_order"}) {
            const Value* candidate = object->find(key);
            if (candidate != nullptr && candidate->is_dict()) {
                inner = candidate;
                break;
            }
        }
        if (inner == nullptr) return value;
        // inner points into value, so it is copied out before value is overwritten.
        Value next = *inner;
        value = std::move(next);
    }
    return value;
}

// fallback is both the answer for a missing or unreadable time and the upper limit. With fallback
// 300, 90.7 seconds left gives 90, 1000 gives 300, and a time already past gives 0.
int seconds_until(const Value& value, int fallback, std::chrono::system_clock::time_point now) {
    std::string text = pavo_base::truthy(value) ? trimmed(pavo_base::to_str(value)) : std::string();
    if (text.empty()) return fallback;
    std::string replaced;
    for (char c : text) {
        // parse_iso_time reads only signed numeric offsets, so Z must be rewritten first; a
        // lower-case z is left alone and ends in the fallback.
        if (c == 'Z') replaced += "+00:00";
        else replaced += c;
    }
    const auto when = parse_iso_time(replaced);
    if (!when) return fallback;
    const double now_seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    const double left = *when - now_seconds;
    const auto seconds = static_cast<std::int64_t>(left); // truncates toward zero
    // Clamped while still 64-bit, so a far-off expiry can't overflow the int.
    return static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(fallback, seconds)));
}

} // namespace pavo_app::account
