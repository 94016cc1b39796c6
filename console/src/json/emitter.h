// Streaming JSON text writer used by the record writer: the same compact and
// two-space pretty forms as writer.h, without building a Value first.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "json/format.h"
#include "json/value.h"
#include "json/writer.h"

namespace brindle::json {

// Appends to a string owned by the caller, which must outlive the emitter. Calls must nest: key or
// element before each item, and one end for each begin.
class Emitter {
public:
    Emitter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Before each member of an object.
    void key(std::string_view k) {
        separate();
        append_quoted(out_, k);
        out_ += pretty_ ? ": " : ":";
    }
    // Before each element of an array.
    void element() { separate(); }

    void null() { out_ += "null"; }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    template <class I>
    void integer(I v) {
        // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so the
        // buffer always suffices for them.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    void f64(double d) {
        // JSON has no NaN or infinity, so null stands in, and an optional field reads it back as
        // empty.
        if (std::isfinite(d)) append_f64(out_, d);
        else out_ += "null";
    }
    void f32(float f) {
        if (std::isfinite(f)) append_f32(out_, f);
        else out_ += "null";
    }
    void string(std::string_view s) { append_quoted(out_, s); }
    void value(const Value& v) {
        // The current depth is passed along so that nested lines are indented to match.
        if (pretty_) write_pretty(out_, v, static_cast<int>(levels_.size()));
        else write_compact(out_, v);
    }

private:
    void open(char c) {
        out_ += c;
        levels_.push_back(false);
    }
    void close(char c) {
        bool had = levels_.back();
        // Popped before the newline, so the closing bracket gets the parent's indentation. Empty
        // containers stay on one line as {} or [].
        levels_.pop_back();
        if (had && pretty_) newline();
        out_ += c;
    }
    void separate() {
        if (levels_.back()) out_ += ',';
        levels_.back() = true;
        if (pretty_) newline();
    }
    void newline() {
        out_ += '\n';
        out_.append(levels_.size() * 2, ' ');
    }

    std::string& out_;
    bool pretty_;
    // One flag per open container, true once it has an item and the next needs a comma.
    std::vector<bool> levels_;
};

} // namespace brindle::json
