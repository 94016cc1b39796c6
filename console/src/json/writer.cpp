#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "json/format.h"

namespace brindle::json {

namespace {
void append_number(std::string& out, const Value& v, bool words) {
    char buf[24];
    if (v.type() == Type::UInt) {
        auto r = std::to_chars(buf, buf + sizeof buf, v.as_u64());
        out.append(buf, r.ptr);
    } else if (v.type() == Type::Int) {
        auto r = std::to_chars(buf, buf + sizeof buf, v.as_i64());
        out.append(buf, r.ptr);
    } else {
        double d = v.as_f64();
        if (std::isfinite(d)) append_f64(out, d);
        else if (!words) out += "null";
        else out += std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity";
    }
}

void newline(std::string& out, int indent) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
}
} // namespace

namespace {

void compact(std::string& out, const Value& v, bool words) {
    switch (v.type()) {
        case Type::Null: out += "null"; return;
        case Type::Bool: out += v.as_bool() ? "true" : "false"; return;
        case Type::UInt:
        case Type::Int:
        case Type::Float: append_number(out, v, words); return;
        case Type::String: append_quoted(out, v.as_string()); return;
        case Type::Array: {
            out += '[';
            bool first = true;
            for (const Value& item : v.as_array()) {
                if (!first) out += ',';
                first = false;
                compact(out, item, words);
            }
            out += ']';
            return;
        }
        case Type::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.as_object()) {
                if (!first) out += ',';
                first = false;
                append_quoted(out, key);
                out += ':';
                compact(out, item, words);
            }
            out += '}';
            return;
        }
    }
}

} // namespace

void write_compact(std::string& out, const Value& v) {
    compact(out, v, false);
}

std::string to_record_string(const Value& v) {
    std::string out;
    compact(out, v, true);
    return out;
}

void write_pretty(std::string& out, const Value& v, int indent) {
    switch (v.type()) {
        case Type::Array: {
            const Array& items = v.as_array();
            if (items.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const Value& item : items) {
                if (!first) out += ',';
                first = false;
                newline(out, indent + 1);
                write_pretty(out, item, indent + 1);
            }
            newline(out, indent);
            out += ']';
            return;
        }
        case Type::Object: {
            const Object& members = v.as_object();
            if (members.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, item] : members) {
                if (!first) out += ',';
                first = false;
                newline(out, indent + 1);
                append_quoted(out, key);
                out += ": ";
                write_pretty(out, item, indent + 1);
            }
            newline(out, indent);
            out += '}';
            return;
        }
        default: write_compact(out, v); return;
    }
}

std::string to_string(const Value& v) {
    std::string out;
    write_compact(out, v);
    return out;
}

std::string to_pretty_string(const Value& v) {
    std::string out;
    write_pretty(out, v, 0);
    return out;
}

} // namespace brindle::json
