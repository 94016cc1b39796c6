#include "proxy/request/chat_request_text.h"

#include <vector>

#include "json/format.h"
#include "json/reader.h"
#include "proxy/wire/body_text.h"
#include "proxy_transform/json_canonical.h"
#include "proxy_transform/transform.h"

namespace brindle::proxy::request {

using wire::BodyLayout;

namespace {

// A value's text as laid out: a string keeps its quotes.
using Text = std::string_view;

// A walk over a laid-out text (already checked as the writer writes it).
class Walk {
public:
    Walk(const BodyLayout& layout, std::string_view text) : layout_(layout), text_(text) {}

    std::uint32_t at(Text v) const { return static_cast<std::uint32_t>(v.data() - text_.data()); }
    Text value_at(const char* p) const {
        const std::uint32_t begin = static_cast<std::uint32_t>(p - text_.data());
        return text_.substr(begin, layout_.value_end(text_, begin) - begin);
    }
    // Calls f(key, value) for each member of the object `v`, keys without their quotes.
    template <class F>
    void members(Text v, F&& f) const {
        // An object the layout noted is read from its notes, its long texts not passed over again.
        if (auto noted = layout_.noted_members(at(v))) {
            for (const auto* m = noted->first; m != noted->second; ++m)
                f(text_.substr(m->key_begin + 1, m->key_end - m->key_begin - 2),
                  text_.substr(m->value_begin, m->value_end - m->value_begin));
            return;
        }
        const char* p = v.data() + 1;
        if (*p == '}') return;
        for (;;) {
            const char* key_end = p + 1;
            while (*key_end != '"') ++key_end; // a laid-out key has no escape
            const Text key(p + 1, static_cast<std::size_t>(key_end - p - 1));
            const Text value = value_at(key_end + 2);
            f(key, value);
            p = value.data() + value.size();
            if (*p != ',') return;
            ++p;
        }
    }
    template <class F>
    void items(Text v, F&& f) const {
        if (auto noted = layout_.noted_members(at(v))) {
            for (const auto* m = noted->first; m != noted->second; ++m)
                f(text_.substr(m->value_begin, m->value_end - m->value_begin));
            return;
        }
        const char* p = v.data() + 1;
        if (*p == ']') return;
        for (;;) {
            const Text value = value_at(p);
            f(value);
            p = value.data() + value.size();
            if (*p != ',') return;
            ++p;
        }
    }
    // The member `key` of `v` when `v` is an object; empty when absent.
    Text find(Text v, std::string_view key) const {
        Text found;
        if (!is_object(v)) return found;
        members(v, [&](Text k, Text value) {
            if (found.empty() && k == key) found = value;
        });
        return found;
    }
    void write(std::string& out, Text v) const { layout_.write_value(out, text_, at(v), at(v) + v.size()); }

    static bool is_object(Text v) { return !v.empty() && v.front() == '{'; }
    static bool is_array(Text v) { return !v.empty() && v.front() == '['; }
    static bool is_string(Text v) { return !v.empty() && v.front() == '"'; }
    // A string's text between its quotes, as written (escapes and all).
    static Text inner(Text v) { return v.substr(1, v.size() - 2); }
    // A string member's value compared with a name that needs no escape.
    bool str_is(Text v, std::string_view key, std::string_view want) const {
        const Text s = find(v, key);
        return is_string(s) && inner(s) == want;
    }

private:
    const BodyLayout& layout_;
    std::string_view text_;
};

json::Value read(Text v) {
    auto parsed = json::parse_bytes(v);
    return parsed ? std::move(*parsed) : json::Value();
}

// Writes a string member as a string, or "" when it is absent or another kind.
void string_or_empty(std::string& out, Text v) {
    if (Walk::is_string(v)) out.append(v);
    else out += "\"\"";
}

class ChatWriter {
public:
    ChatWriter(const BodyLayout& layout, std::string_view text, std::string& out) : w_(layout, text), out_(out) {}

    // False when the body's shape is the value's road's.
    bool body(Text root, const ChatRequestAsk& ask);

private:
    void system_message(Text system);
    void message(Text msg);
    void tool_call(Text block);
    void tool_result(Text block);
    void part(Text block);
    void tool(Text tool);
    void parameters(Text schema);
    void tool_choice(Text choice);
    void next_message() {
        if (!first_message_) out_ += ',';
        first_message_ = false;
    }

    Walk w_;
    std::string& out_;
    bool first_message_ = true;
    bool refused_ = false;
    std::vector<Text> parts_, calls_; // the message's parts and tool calls, as message() reads them
};

// A system text without a leading billing header line (and one blank line after
// it), as transform::strip_billing_header leaves it, taken from the text as written:
// a line end is the escape \n or \r there.
Text without_billing_header(Text written) {
    constexpr std::string_view kPrefix = "x-anthropic-billing-header:";
    if (!written.starts_with(kPrefix)) return written;
    std::size_t i = kPrefix.size();
    while (i < written.size() && !(written[i] == '\\' && (written[i + 1] == 'n' || written[i + 1] == 'r')))
        i += written[i] != '\\' ? 1 : written[i + 1] == 'u' ? 6 : 2;
    if (i >= written.size()) return {};
    std::size_t next = i + 2;
    if (written[i + 1] == 'r' && written.substr(next).starts_with("\\n")) next += 2;
    Text rest = written.substr(next);
    if (rest.starts_with("\\r\\n")) rest.remove_prefix(4);
    else if (rest.starts_with("\\n") || rest.starts_with("\\r")) rest.remove_prefix(2);
    return rest;
}

void ChatWriter::system_message(Text system) {
    if (system.empty()) return;
    std::vector<Text> texts;
    auto take = [&](Text t) {
        if (!Walk::is_string(t)) return;
        if (const Text kept = without_billing_header(Walk::inner(t)); !kept.empty()) texts.push_back(kept);
    };
    if (Walk::is_string(system)) take(system);
    else if (Walk::is_array(system)) w_.items(system, [&](Text e) { take(w_.find(e, "text")); });
    if (texts.empty()) return;
    // Several system texts are one message, joined by line ends.
    next_message();
    out_ += R"({"content":")";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out_ += "\\n";
        out_.append(texts[i]);
    }
    out_ += R"(","role":"system"})";
}

void ChatWriter::part(Text block) {
    if (w_.str_is(block, "type", "text")) {
        out_ += R"({"text":)";
        out_.append(w_.find(block, "text"));
        out_ += R"(,"type":"text"})";
        return;
    }
    const Text source = w_.find(block, "source");
    const Text media = w_.find(source, "media_type"), data = w_.find(source, "data");
    out_ += R"({"image_url":{"url":"data:)";
    out_.append(Walk::is_string(media) ? Walk::inner(media) : Text("image/png"));
    out_ += ";base64,";
    if (Walk::is_string(data)) out_.append(Walk::inner(data));
    out_ += R"("},"type":"image_url"})";
}

void ChatWriter::tool_call(Text block) {
    out_ += R"({"function":{"arguments":)";
    const Text input = w_.find(block, "input");
    json::append_quoted(out_, input.empty() ? std::string("{}")
                                            : proxy_transform::json_canonical::canonical_json(read(input)));
    out_ += R"(,"name":)";
    string_or_empty(out_, w_.find(block, "name"));
    out_ += R"(},"id":)";
    string_or_empty(out_, w_.find(block, "id"));
    out_ += R"(,"type":"function"})";
}

void ChatWriter::tool_result(Text block) {
    next_message();
    out_ += R"({"content":)";
    const Text content = w_.find(block, "content");
    if (content.empty()) out_ += "\"\"";
    else if (Walk::is_string(content)) out_.append(content);
    else json::append_quoted(out_, proxy_transform::json_canonical::canonical_json(read(content)));
    out_ += R"(,"role":"tool","tool_call_id":)";
    string_or_empty(out_, w_.find(block, "tool_use_id"));
    out_ += '}';
}

// One Anthropic message: its tool results first (a message each), then its text,
// images and tool calls as one message.
void ChatWriter::message(Text msg) {
    const Text role_value = w_.find(msg, "role");
    const Text role = Walk::is_string(role_value) ? role_value : Text(R"("user")");
    if (role == R"("system")") refused_ = true; // gathered with the others at the front
    const Text content = w_.find(msg, "content");
    if (!Walk::is_array(content)) {
        next_message();
        out_ += R"({"content":)";
        if (content.empty()) out_ += "null";
        else w_.write(out_, content);
        out_ += R"(,"role":)";
        out_.append(role);
        out_ += '}';
        return;
    }
    // One pair of lists for the request's messages, each message's read into them afresh.
    std::vector<Text>& parts = parts_;
    std::vector<Text>& calls = calls_;
    parts.clear();
    calls.clear();
    w_.items(content, [&](Text block) {
        const Text type = w_.find(block, "type");
        if (!Walk::is_string(type)) return;
        const Text name = Walk::inner(type);
        if (name == "text") {
            if (Walk::is_string(w_.find(block, "text"))) parts.push_back(block);
        } else if (name == "image") {
            if (!w_.find(block, "source").empty()) parts.push_back(block);
        } else if (name == "tool_use") {
            calls.push_back(block);
        } else if (name == "tool_result") {
            tool_result(block);
        }
    });
    if (parts.empty() && calls.empty()) return;
    next_message();
    out_ += R"({"content":)";
    if (parts.size() == 1 && w_.str_is(parts[0], "type", "text")) {
        out_.append(w_.find(parts[0], "text"));
    } else if (parts.empty()) {
        out_ += "null";
    } else {
        out_ += '[';
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) out_ += ',';
            part(parts[i]);
        }
        out_ += ']';
    }
    out_ += R"(,"role":)";
    out_.append(role);
    if (!calls.empty()) {
        out_ += R"(,"tool_calls":[)";
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (i) out_ += ',';
            tool_call(calls[i]);
        }
        out_ += ']';
    }
    out_ += '}';
}

void ChatWriter::tool(Text tool) {
    if (!Walk::is_object(tool)) {
        refused_ = true;
        return;
    }
    const Text schema = w_.find(tool, "input_schema");
    out_ += R"({"function":{"description":)";
    const Text description = w_.find(tool, "description");
    if (description.empty()) out_ += "null";
    else w_.write(out_, description);
    out_ += R"(,"name":)";
    string_or_empty(out_, w_.find(tool, "name"));
    out_ += R"(,"parameters":)";
    if (schema.empty()) out_ += "{}";
    else parameters(schema);
    out_ += R"(},"type":"function"})";
}

// A tool's schema without a "uri" format, in it, its properties and its items (as
// transform::strip_uri_format leaves it); an object without one is written as it is.
void ChatWriter::parameters(Text schema) {
    if (!Walk::is_object(schema) || schema.find(R"("format":"uri")") == Text::npos) return w_.write(out_, schema);
    // The members come in their upstream order (sorted, the private ones left out).
    out_ += '{';
    bool first = true;
    w_.members(schema, [&](Text key, Text value) {
        if (key == "format" && value == R"("uri")") return;
        if (!first) out_ += ',';
        first = false;
        out_ += '"';
        out_ += key;
        out_ += "\":";
        if (key == "items") return parameters(value);
        if (key != "properties" || !Walk::is_object(value)) return w_.write(out_, value);
        out_ += '{';
        bool first_property = true;
        w_.members(value, [&](Text name, Text property) {
            if (!first_property) out_ += ',';
            first_property = false;
            out_ += '"';
            out_ += name;
            out_ += "\":";
            parameters(property);
        });
        out_ += '}';
    });
    out_ += '}';
}

void ChatWriter::tool_choice(Text choice) {
    if (Walk::is_string(choice)) {
        if (choice == R"("any")") out_ += R"("required")";
        else out_.append(choice);
        return;
    }
    const Text type = w_.find(choice, "type");
    if (!Walk::is_string(type)) return w_.write(out_, choice);
    const Text name = Walk::inner(type);
    if (name == "auto" || name == "none") out_.append(type);
    else if (name == "any") out_ += R"("required")";
    else if (name == "tool") {
        out_ += R"({"function":{"name":)";
        string_or_empty(out_, w_.find(choice, "name"));
        out_ += R"(},"type":"function"})";
    } else {
        w_.write(out_, choice);
    }
}

bool model_uses_completion_tokens(std::string_view model) {
    return model.size() >= 2 && model[0] == 'o' && model[1] >= '0' && model[1] <= '9';
}

bool ChatWriter::body(Text root, const ChatRequestAsk& ask) {
    Text max_tokens, messages, model_text, stop, stream, system, temperature, choice, tools, top_p, thinking,
        output_config;
    w_.members(root, [&](Text key, Text value) {
        if (key == "max_tokens") max_tokens = value;
        else if (key == "messages") messages = value;
        else if (key == "model") model_text = value;
        else if (key == "output_config") output_config = value;
        else if (key == "stop_sequences") stop = value;
        else if (key == "stream") stream = value;
        else if (key == "system") system = value;
        else if (key == "temperature") temperature = value;
        else if (key == "thinking") thinking = value;
        else if (key == "tool_choice") choice = value;
        else if (key == "tools") tools = value;
        else if (key == "top_p") top_p = value;
    });
    // The model as the mapping leaves it, and whether it has one.
    std::string_view model;
    bool has_model = false;
    if (ask.model && ask.model->is_string()) {
        model = ask.model->as_string();
        has_model = true;
    } else if (Walk::is_string(model_text)) {
        if (model_text.find('\\') != Text::npos) return false;
        model = Walk::inner(model_text);
        has_model = true;
    }
    // Members in ascending order of their keys, as the upstream text has them.
    out_ += '{';
    if (!max_tokens.empty()) {
        out_ += model_uses_completion_tokens(model) ? R"("max_completion_tokens":)" : R"("max_tokens":)";
        w_.write(out_, max_tokens);
        out_ += ',';
    }
    out_ += R"("messages":[)";
    system_message(system);
    if (Walk::is_array(messages)) w_.items(messages, [&](Text m) { message(m); });
    out_ += ']';
    if (has_model) {
        out_ += R"(,"model":)";
        json::append_quoted(out_, model);
    }
    if (ask.prompt_cache_key && *ask.prompt_cache_key) {
        out_ += R"(,"prompt_cache_key":)";
        json::append_quoted(out_, **ask.prompt_cache_key);
    }
    if (proxy_transform::transform::supports_reasoning_effort(model)) {
        json::Object asked;
        if (!output_config.empty()) asked.push_back_unique("output_config", read(output_config));
        if (!thinking.empty()) asked.push_back_unique("thinking", read(thinking));
        if (auto effort = proxy_transform::transform::resolve_reasoning_effort(json::Value(std::move(asked)))) {
            out_ += R"(,"reasoning_effort":)";
            json::append_quoted(out_, *effort);
        }
    }
    auto member = [&](std::string_view key, Text value) {
        if (value.empty()) return;
        out_ += ",\"";
        out_ += key;
        out_ += "\":";
        w_.write(out_, value);
    };
    member("stop", stop);
    member("stream", stream);
    member("temperature", temperature);
    if (!choice.empty()) {
        out_ += R"(,"tool_choice":)";
        tool_choice(choice);
    }
    if (Walk::is_array(tools)) {
        bool any = false;
        w_.items(tools, [&](Text t) {
            if (w_.str_is(t, "type", "BatchTool")) return;
            out_ += any ? "," : R"(,"tools":[)";
            any = true;
            tool(t);
        });
        if (any) out_ += ']';
    }
    member("top_p", top_p);
    out_ += '}';
    return !refused_;
}

} // namespace

std::optional<std::string> chat_request_text(const BodyLayout& layout, std::string_view text,
                                             const ChatRequestAsk& ask) {
    std::string out;
    out.reserve(text.size() + 256);
    if (!ChatWriter(layout, text, out).body(text, ask)) return std::nullopt;
    return out;
}

} // namespace brindle::proxy::request
