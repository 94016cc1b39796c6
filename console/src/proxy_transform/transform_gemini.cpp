/*
 * Converts Anthropic Messages requests to Gemini's native form and Gemini answers back to
 * Anthropic messages. The two directions are tied together by a per-session store of the model's
 * turns: gemini_to_anthropic records each converted answer with its tool calls, and the next
 * anthropic_to_gemini replays those turns in place of the client's copies, so thought signatures
 * and part order survive. Call ids carry the link. Where Gemini gives none, one with a marker
 * prefix is made up for the client, and it is removed again before anything goes back to Gemini.
 * Messages must be converted in order, because names and signatures learned from one message serve
 * the later ones.
 */
#include "proxy_transform/transform_gemini.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <set>

#include "proxy_transform/gemini_schema.h"
#include "proxy_transform/ids.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/selectors.h"
#include "proxy_transform/transform.h"

namespace brindle::proxy_transform::streaming_gemini {
// "a:b:run" gives "run", and a name without a colon is returned whole. matching_turn uses it to
// match tool names that differ by a prefix. The result is a view into the argument, so it must not
// outlive that string.
std::string_view last_colon_segment(std::string_view name) {
    std::size_t c = name.rfind(':');
    return c == std::string_view::npos ? name : name.substr(c + 1);
}
} // namespace brindle::proxy_transform::streaming_gemini

namespace brindle::proxy_transform::transform_gemini {

using json::Array;
using json::Object;
using json::Value;

namespace {

using NameTable = std::map<std::string, std::string>;

// The prefix must be the one synthesize_call_id writes, since it is the sole sign that an id was
// made here and is unknown to Gemini.
bool is_synthetic(std::string_view id) {
    return id.starts_with(kSyntheticPrefix);
}

// A functionResponse needs the function's name, while an Anthropic tool_result carries just the
// call id; this table bridges the two. Calls lacking an id or a name are skipped, and a later call
// with the same id replaces the earlier entry.
void register_function_call_names(const Array& parts, NameTable& names) {
    for (const auto& part : parts) {
        const Value* fc = part.find("functionCall");
        if (!fc) continue;
        const std::string* id = jx::nonempty_str(*fc, "id");
        const std::string* name = jx::nonempty_str(*fc, "name");
        if (id && name) names.insert_or_assign(*id, *name);
    }
}

// The recorded calls come first and bring the made-up ids too, which the client sends back in its
// tool results. The stored content then adds its real ids; made-up ones are stripped from that
// copy before it is read.
void register_call_names(const GeminiShadowTurn& turn, NameTable& names) {
    for (const auto& call : turn.tool_calls)
        if (call.id) names.insert_or_assign(*call.id, call.name);
    if (auto parts = strip_synthetic_call_ids(turn.content)) register_function_call_names(*parts, names);
}

// Signatures are keyed by call id, including made-up ids, so a tool_use block rebuilt from the
// client's message can get its signature back even when the stored turn itself is not replayed.
void register_thought_signatures(const GeminiShadowTurn& turn, NameTable& signatures) {
    for (const auto& call : turn.tool_calls)
        if (call.id && call.thought_signature) signatures.insert_or_assign(*call.id, *call.thought_signature);
}

// Appends to `texts`, so the caller can gather several sources in order. An empty string adds
// nothing and is no error; a value that is neither string nor array fails the request.
TransformResult<void> collect_system_texts(const Value& system, std::vector<std::string>& texts) {
    if (const auto* s = system.if_string()) {
        if (!s->empty()) texts.push_back(*s);
        return {};
    }
    if (const auto* a = system.if_array()) {
        std::vector<std::string> found = transform_gemini::collect_nonempty_texts(*a);
        if (texts.empty()) texts = std::move(found);
        else texts.insert(texts.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        return {};
    }
    return transform_error("Anthropic system must be a string or an array");
}

// The caller picks the default media type, "image/png" for images and "application/pdf" for
// documents, used when the source does not name one.
Value inline_data(const Value& source, std::string_view default_type) {
    Object d;
    const std::string* media = jx::str(source, "media_type");
    d.push_back_unique("mimeType", media ? *media : std::string(default_type));
    d.push_back_unique("data", jx::str_or(source, "data"));
    Object part;
    part.push_back_unique("inlineData", Value(std::move(d)));
    return Value(std::move(part));
}

// Converts the blocks in order and stops at the first error. No content gives no parts, and a
// string gives one text part. Blocks of a type not handled below are dropped without an error.
// `names` is updated along the way, so a tool_use seen here can name a tool_result in a later
// message.
TransformResult<Array> convert_content_to_parts(const Value* content, std::string_view role, NameTable& names,
                                                const NameTable& signatures) {
    Array parts;
    if (!content) return parts;
    if (const auto* s = content->if_string()) {
        Object p;
        p.push_back_unique("text", *s);
        parts.emplace_back(std::move(p));
        return parts;
    }
    const Array* blocks = content->if_array();
    if (!blocks) return transform_error("Anthropic message content must be a string or array");
    for (const auto& block : *blocks) {
        const std::string* type = jx::str(block, "type");
        if (!type) continue;
        if (*type == "text") {
            if (const auto* t = jx::str(block, "text")) {
                Object p;
                p.push_back_unique("text", *t);
                parts.emplace_back(std::move(p));
            }
        } else if (*type == "image" || *type == "document") {
            bool image = *type == "image";
            const Value* source = block.find("source");
            if (!source)
                return transform_error(image ? "Gemini image block missing source"
                                             : "Gemini document block missing source");
            const std::string* stype = jx::str(source, "type");
            // Gemini's inlineData holds the bytes themselves, so a source given in another way,
            // such as by URL, is refused with an error rather than dropped from the prompt.
            if (!stype || *stype != "base64")
                return transform_error(std::string("Gemini Native only supports base64 ") +
                                       (image ? "image" : "document") + " sources, got `" +
                                       (stype ? *stype : std::string()) + "`");
            parts.push_back(inline_data(*source, image ? "image/png" : "application/pdf"));
        } else if (*type == "tool_use") {
            if (role != "assistant") return transform_error("tool_use blocks are only valid in assistant messages");
            std::string id = jx::str_or(block, "id");
            std::string name = jx::str_or(block, "name");
            if (!id.empty() && !name.empty()) names.insert_or_assign(id, name);
            Object fc;
            fc.push_back_unique("name", name);
            fc.push_back_unique("args", jx::copy_or_empty_object(block.find("input")));
            // A made-up id is left out here and in the functionResponse below. Both sides must
            // follow the same rule, or a call and its result would no longer agree.
            if (!id.empty() && !is_synthetic(id)) fc.push_back_unique("id", id);
            Object part;
            part.push_back_unique("functionCall", Value(std::move(fc)));
            // Gemini ties a signature to the part holding the call, so it is put beside
            // "functionCall" and not inside it. The lookup uses the original id, made-up or not.
            if (auto it = signatures.find(id); it != signatures.end())
                part.push_back_unique("thoughtSignature", it->second);
            parts.emplace_back(std::move(part));
        } else if (*type == "tool_result") {
            std::string id = jx::str_or(block, "tool_use_id");
            std::optional<std::string> name;
            if (auto it = names.find(id); it != names.end()) name = it->second;
            // Falls back to a tool_use with the same id in this very message when the table has no
            // entry. If that fails too, the conversion ends in an error, as a functionResponse
            // cannot be built without a name.
            if (!name) {
                for (const auto& other : *blocks) {
                    if (!jx::type_is(other, "tool_use")) continue;
                    const std::string* oid = jx::str(other, "id");
                    const std::string* oname = jx::str(other, "name");
                    if (oid && *oid == id && oname) {
                        name = *oname;
                        break;
                    }
                }
            }
            if (!name)
                return transform_error("Unable to resolve Gemini functionResponse.name for tool_use_id `" + id + "`");
            // A result without content is sent as an empty string, so "content" is present in the
            // response either way.
            Value result_content("");
            if (const Value* c = block.find("content")) {
                if (c->is_string()) {
                    result_content = *c;
                } else if (const auto* arr = c->if_array()) {
                    const auto texts = collect_text_block_texts(*arr);
                    std::string joined;
                    for (std::size_t i = 0; i < texts.size(); ++i) {
                        if (i) joined += "\n";
                        joined += *texts[i];
                    }
                    // Text blocks are joined by line breaks: "a" and "b" give "a\nb". An array
                    // with no text at all is passed on as it is, so its data is kept rather than
                    // turned into an empty string.
                    result_content = texts.empty() ? *c : Value(std::move(joined));
                } else {
                    result_content = *c;
                }
            }
            Object response;
            response.push_back_unique("content", std::move(result_content));
            Object fr;
            fr.push_back_unique("name", *name);
            fr.push_back_unique("response", Value(std::move(response)));
            if (!id.empty() && !is_synthetic(id)) fr.push_back_unique("id", id);
            Object part;
            part.push_back_unique("functionResponse", Value(std::move(fr)));
            parts.emplace_back(std::move(part));
        }
    }
    return parts;
}

// Accepts the string and the object form. A null value means there is nothing to set, and the
// caller then writes no toolConfig; an unknown string or type is an error, so a wish the caller
// stated is not silently ignored.
TransformResult<Value> convert_tool_choice(const Value& choice) {
    std::string mode;
    std::optional<std::string> allowed;
    if (const auto* s = choice.if_string()) {
        if (*s == "auto") mode = "AUTO";
        else if (*s == "none") mode = "NONE";
        else return transform_error("Unsupported Gemini tool_choice string: " + *s);
    } else if (const auto* type = jx::str(choice, "type"); type && choice.is_object()) {
        if (*type == "auto") mode = "AUTO";
        else if (*type == "any") mode = "ANY";
        else if (*type == "none") mode = "NONE";
        else if (*type == "tool") {
            // Gemini has no mode for one named tool. Mode ANY forces a call, and the list with a
            // single name limits it to that tool.
            mode = "ANY";
            allowed = jx::str_or(choice, "name");
        } else {
            return transform_error("Unsupported Gemini tool_choice type: " + *type);
        }
    } else {
        return Value();
    }
    Object fcc;
    fcc.push_back_unique("mode", mode);
    if (allowed) fcc.push_back_unique("allowedFunctionNames", Value::array({Value(*allowed)}));
    Object tc;
    tc.push_back_unique("functionCallingConfig", Value(std::move(fcc)));
    return Value(std::move(tc));
}

} // namespace

// The result is unique per call, so it must be made once and then shared by the client's copy and
// the stored copy; two calls for the same tool use would give ids that cannot be matched later.
std::string synthesize_call_id() {
    return std::string(kSyntheticPrefix) + ids::uuid_v4_hex();
}

// Real means a non-empty string without the made-up prefix. strip_synthetic_call_ids removes an id
// that fails this test, so ids that are empty or not strings go as well.
bool is_real_call_id(const Value* id) {
    const std::string* s = jx::str(id);
    return s && !s->empty() && !is_synthetic(*s);
}

// Collects the declared argument names that rectify_function_call_args later compares with the
// model's. Tools without a name or without properties are left out, and calls to them then stay
// untouched. For a repeated tool name the last declaration counts. The order of "required" is
// kept, because the first missing one is the target of a repair.
DeclaredToolParams declared_tool_params(const Value& body) {
    DeclaredToolParams out;
    const Array* tools = jx::arr(body, "tools");
    if (!tools) return out;
    for (const auto& tool : *tools) {
        const std::string* name = jx::str(tool, "name");
        const Value* schema = tool.find("input_schema");
        const json::Object* props = jx::obj(schema, "properties");
        if (!name || !schema || !schema->is_object() || !props || props->empty()) continue;
        DeclaredParams p;
        for (const auto& [k, v] : *props) p.properties.push_back(k);
        if (const Array* req = jx::arr(*schema, "required"))
            for (const auto& r : *req)
                if (const auto* s = r.if_string()) p.required.push_back(*s);
        out.insert_or_assign(*name, std::move(p));
    }
    return out;
}

// Takes either a bare parts array or a content object with "parts", and works on a copy, so the
// stored turn keeps its ids. No value means there are no parts to replay, which is different from
// an empty list: assistant_parts then converts the client's message instead.
std::optional<Array> strip_synthetic_call_ids(const Value& content) {
    const Array* parts = content.if_array();
    if (!parts) parts = jx::arr(content, "parts");
    if (!parts) return std::nullopt;
    Array copy = *parts;
    for (auto& part : copy) {
        Value* fc = part.find("functionCall");
        if (!fc || !fc->is_object()) continue;
        if (!is_real_call_id(fc->find("id"))) fc->as_object().erase_ordered("id");
    }
    return copy;
}

namespace {

// The stored turn (counted from `first_considered`, one of `considered`) whose tool calls
// an assistant message repeats: by call id, else by tool name.
std::optional<std::size_t> matching_turn(const Value* content, const std::vector<GeminiShadowTurn>& turns,
                                         std::size_t first_considered, std::size_t considered) {
    std::set<std::string> ids, tool_names;
    if (const Array* blocks = content ? content->if_array() : nullptr) {
        for (const auto& b : *blocks) {
            if (!jx::type_is(b, "tool_use")) continue;
            if (const auto* id = jx::nonempty_str(b, "id")) ids.insert(*id);
            if (const auto* n = jx::nonempty_str(b, "name")) {
                tool_names.insert(*n);
                // Both the full name and its last colon segment are kept, so "ns:run" in the
                // message matches "run" in a stored turn, and the other way round.
                tool_names.insert(std::string(streaming_gemini::last_colon_segment(*n)));
            }
        }
    }
    std::optional<std::size_t> match;
    if (considered > 0 && !ids.empty()) {
        for (std::size_t k = 0; k < considered && !match; ++k)
            for (const auto& call : turns[first_considered + k].tool_calls)
                if (call.id && ids.contains(*call.id)) {
                    match = k;
                    break;
                }
    } else if (considered > 0 && !tool_names.empty()) {
        for (std::size_t k = 0; k < considered && !match; ++k)
            for (const auto& call : turns[first_considered + k].tool_calls)
                if (tool_names.contains(call.name) ||
                    tool_names.contains(std::string(streaming_gemini::last_colon_segment(call.name)))) {
                    match = k;
                    break;
                }
    }
    return match;
}

// The system prompt and the system messages as one "systemInstruction" text;
// null when there is none.
JsonResult system_instruction(const Value& body, const Array* messages) {
    std::vector<std::string> system_texts;
    if (const Value* system = body.find("system"))
        if (auto r = collect_system_texts(*system, system_texts); !r) return std::unexpected(r.error());
    if (messages) {
        for (const auto& m : *messages) {
            const std::string* role = jx::str(m, "role");
            if (!role || *role != "system") continue;
            if (const Value* c = m.find("content"))
                if (auto r = collect_system_texts(*c, system_texts); !r) return std::unexpected(r.error());
        }
    }
    if (system_texts.empty()) return Value();
    std::string joined;
    for (std::size_t i = 0; i < system_texts.size(); ++i) {
        if (i) joined += "\n\n";
        joined += system_texts[i];
    }
    Object text_part;
    text_part.push_back_unique("text", std::move(joined));
    Object si;
    si.push_back_unique("parts", Value::array({Value(std::move(text_part))}));
    return Value(std::move(si));
}

// The model's own turns kept for this session, and which of them the
// conversation's assistant messages have replayed so far. Only the last
// `considered` turns can stand for one of the messages.
struct ShadowReplay {
    // A reference, so the vector must outlive this object and must not change while it is in use.
    const std::vector<GeminiShadowTurn>& turns;
    std::size_t assistants = 0;
    std::size_t considered = 0;
    std::size_t first_considered = 0;
    // Holds positions counted from `first_considered`. It keeps one stored turn from being
    // replayed for two messages, which would repeat the model's turn in the history.
    std::set<std::size_t> used;
    std::size_t seen = 0; // assistant messages met so far
    NameTable names, signatures;

    // Lines up the ends of both lists, as the newest turns belong to the newest assistant
    // messages. With 5 kept turns and 2 assistant messages, `considered` is 2 and
    // `first_considered` is 3, so turns 3 and 4 take part. Names and signatures are still learned
    // from all kept turns.
    ShadowReplay(const std::vector<GeminiShadowTurn>& kept, const Array& messages) : turns(kept) {
        for (const auto& m : messages)
            if (const auto* r = jx::str(m, "role"); r && *r == "assistant") ++assistants;
        considered = std::min(turns.size(), assistants);
        first_considered = turns.size() - considered;
        for (const auto& t : turns) register_call_names(t, names);
        for (const auto& t : turns) register_thought_signatures(t, signatures);
        // Learns the names of calls the store does not know from the client's own messages, before
        // any is converted. A name from the store wins over the client's for the same id.
        for (const auto& m : messages) {
            const std::string* r = jx::str(m, "role");
            const Array* blocks = jx::arr(m, "content");
            if (!r || *r != "assistant" || !blocks) continue;
            for (const auto& b : *blocks) {
                if (!jx::type_is(b, "tool_use")) continue;
                const std::string* id = jx::nonempty_str(b, "id");
                const std::string* name = jx::nonempty_str(b, "name");
                if (id && name && !names.contains(*id)) names.emplace(*id, *name);
            }
        }
    }

    // The next assistant message's turn: the one its tool calls match, else
    // the one at its place from the end; none when that one was replayed.
    std::optional<std::size_t> next_turn(const Value* content) {
        std::optional<std::size_t> positional;
        // With 3 assistant messages and 2 kept turns, the first message gets no place, the second
        // gets 0 and the third gets 1. Testing the sum first also keeps the unsigned subtraction
        // from wrapping.
        if (seen + considered >= assistants) {
            std::size_t p = seen + considered - assistants;
            if (p < considered && !used.contains(p)) positional = p;
        }
        std::optional<std::size_t> match = matching_turn(content, turns, first_considered, considered);
        // A match on a turn already replayed is discarded, and the positional choice takes over if
        // it is still free.
        if (match && used.contains(*match)) match.reset();
        ++seen;
        return match ? match : positional;
    }
};

// An assistant message's parts: its kept turn replayed (with the model's own
// signatures), else its content converted.
TransformResult<Array> assistant_parts(const Value* content, ShadowReplay& replay) {
    std::optional<Array> replayed;
    if (std::optional<std::size_t> chosen = replay.next_turn(content)) {
        replay.used.insert(*chosen);
        const GeminiShadowTurn& turn = replay.turns[replay.first_considered + *chosen];
        register_call_names(turn, replay.names);
        register_thought_signatures(turn, replay.signatures);
        replayed = strip_synthetic_call_ids(turn.content);
    }
    Array parts;
    if (replayed) {
        parts = std::move(*replayed);
    } else {
        auto converted = convert_content_to_parts(content, "assistant", replay.names, replay.signatures);
        if (!converted) return std::unexpected(converted.error());
        parts = std::move(*converted);
    }
    // Runs for both ways, so tool results in the following messages find the names of the calls
    // just sent.
    register_function_call_names(parts, replay.names);
    return parts;
}

// The messages as Gemini "contents", the system ones left out.
JsonResult gemini_contents(const Array& messages, const std::vector<GeminiShadowTurn>& turns) {
    ShadowReplay replay(turns, messages);
    Array contents;
    for (const auto& m : messages) {
        const std::string* role_s = jx::str(m, "role");
        std::string role = role_s ? *role_s : "user";
        if (role == "system") continue;
        const Value* content = m.is_object() ? m.find("content") : nullptr;
        auto parts = role == "assistant" ? assistant_parts(content, replay)
                                         : convert_content_to_parts(content, role, replay.names, replay.signatures);
        if (!parts) return std::unexpected(parts.error());
        Object c;
        c.push_back_unique("role", role == "assistant" ? "model" : "user");
        c.push_back_unique("parts", Value(std::move(*parts)));
        contents.emplace_back(std::move(c));
    }
    return Value(std::move(contents));
}

// Sampling settings, tools and the tool choice in Gemini's names.
TransformResult<void> add_generation_and_tools(const Value& body, Object& out) {
    Object gen;
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"max_tokens", "maxOutputTokens"},
                            {"temperature", "temperature"},
                            {"top_p", "topP"},
                            {"stop_sequences", "stopSequences"}})
        if (const Value* v = body.find(from)) gen.push_back_unique(std::string(to), *v);
    if (!gen.empty()) out.push_back_unique("generationConfig", Value(std::move(gen)));

    if (const Array* tools = jx::arr(body, "tools")) {
        Value decls = gemini_schema::build_function_declarations(*tools);
        if (!decls.as_array().empty()) {
            Object t;
            t.push_back_unique("functionDeclarations", std::move(decls));
            out.push_back_unique("tools", Value::array({Value(std::move(t))}));
        }
    }
    if (const Value* tc = body.find("tool_choice")) {
        auto converted = convert_tool_choice(*tc);
        if (!converted) return std::unexpected(converted.error());
        if (!converted->is_null()) out.push_back_unique("toolConfig", std::move(*converted));
    }
    return {};
}

} // namespace

// The store is read when provider and session ids are both known; otherwise `turns` stays empty
// and the messages are converted without replay. A body that is not an object gives an empty
// object rather than an error. `turns` lives here because the replay refers to it.
JsonResult anthropic_to_gemini(Value body, const GeminiShadow* store, const std::optional<std::string>& provider_id,
                               const std::optional<std::string>& session_id) {
    if (!body.is_object()) return jx::make_object();
    std::vector<GeminiShadowTurn> turns;
    if (store && provider_id && session_id)
        if (auto snap = store->find_session(*provider_id, *session_id)) turns = std::move(snap->turns);

    Object out;
    const Array* messages = jx::arr(body, "messages");
    auto system = system_instruction(body, messages);
    if (!system) return std::unexpected(system.error());
    if (!system->is_null()) out.push_back_unique("systemInstruction", std::move(*system));
    if (messages) {
        auto contents = gemini_contents(*messages, turns);
        if (!contents) return std::unexpected(contents.error());
        out.push_back_unique("contents", std::move(*contents));
    }
    if (auto st = add_generation_and_tools(body, out); !st) return std::unexpected(st.error());
    return Value(std::move(out));
}

// A name already present at the top level gives no value, so lifting cannot overwrite an argument
// the model put in the right place. A one-element array is unwrapped: {"path":["a.txt"]} gives
// path "a.txt"; longer arrays are kept whole.
std::optional<std::pair<std::string, Value>> nested_parameter_value(std::string_view name, const Value& args,
                                                                    const Value& parameters) {
    if (args.find(name)) return std::nullopt;
    const Value* v = parameters.find(name);
    if (!v) return std::nullopt;
    if (const auto* a = v->if_array(); a && a->size() == 1) return std::make_pair(std::string(name), (*a)[0]);
    return std::make_pair(std::string(name), *v);
}

// Repairs arguments the model filed under wrong names, in three steps that build on each other:
// rename "name" to "skill", lift a nested "parameters" object, then move a single stray argument.
// Calls to tools that were not declared, and calls with empty arguments, are left as they are.
void rectify_function_call_args(Array& parts, const DeclaredToolParams* declared) {
    if (!declared || declared->empty()) return;
    for (auto& part : parts) {
        Value* fc = part.find("functionCall");
        if (!fc || !fc->is_object()) continue;
        const std::string* name_s = jx::str(*fc, "name");
        Value* args = fc->find("args");
        if (!name_s || !args) continue;
        auto it = declared->find(*name_s);
        if (it == declared->end()) continue;
        const std::string name = *name_s;
        const auto& props = it->second.properties;
        const auto& required = it->second.required;
        if (!args->is_object() || args->as_object().empty() || props.empty()) continue;
        Object& a = args->as_object();
        bool changed = false;
        auto declared_has = [&](std::string_view n) { return std::find(props.begin(), props.end(), n) != props.end(); };
        // For a tool that declares "skill", {"name":"pdf"} becomes {"skill":"pdf"}. An existing
        // "skill" is kept, and the rename does not happen.
        if (declared_has("skill") && !a.contains("skill") && a.contains("name")) {
            Value v;
            a.erase_ordered("name", &v);
            a.push_back_unique("skill", std::move(v));
            changed = true;
        }
        // A tool that itself declares "parameters" is skipped, since the nested object is then a
        // proper argument.
        if (!declared_has("parameters")) {
            if (const Value* nested = a.find("parameters"); nested && nested->is_object()) {
                // The copy keeps the values readable apart from the arguments being changed. The
                // values are gathered first and written afterwards, so the lookups all see the
                // arguments as the model sent them.
                Value nested_copy = *nested;
                std::vector<std::pair<std::string, Value>> lifted;
                for (const auto& p : props)
                    if (auto pair = nested_parameter_value(p, *args, nested_copy)) lifted.push_back(std::move(*pair));
                if (!lifted.empty()) {
                    for (auto& [k, v] : lifted) a.insert_or_assign(k, std::move(v));
                    a.erase_ordered("parameters");
                    changed = true;
                }
            }
        }
        // Judged after the two steps above, so an argument they supplied no longer counts as
        // missing.
        bool missing_required = false;
        for (const auto& r : required)
            if (!a.contains(r)) missing_required = true;
        bool moved = false;
        if (missing_required) {
            std::vector<std::string> unknown;
            for (const auto& [k, v] : a)
                if (transform_gemini::is_undeclared_arg(k, props)) unknown.push_back(k);
            // Moves a value when there is exactly one candidate, as with two strays the choice
            // would be a guess. If "path" is required and missing and "file" is the one undeclared
            // key, {"file":"a.txt"} becomes {"path":"a.txt"}. With several required names missing,
            // the first in declared order gets the value.
            if (unknown.size() == 1) {
                std::string target;
                for (const auto& r : required)
                    if (!a.contains(r)) {
                        target = r;
                        break;
                    }
                Value v;
                a.erase_ordered(unknown[0], &v);
                a.insert_or_assign(target, std::move(v));
                changed = true;
                moved = true;
            }
        }
        // `missing_required` still holds the state before the move, which is why `moved` is tested
        // on its own. A change that leaves required arguments missing is not logged as a repair.
        if (moved || (changed && !missing_required)) spdlog::info("[Claude/Gemini] Rectified tool args for `{}`", name);
    }
}

// The output count is the total minus the prompt, so tokens Gemini lists apart from the visible
// answer, such as thinking, are counted too. Prompt 100 and total 140 give 40; a missing or
// smaller total gives 0 instead of wrapping around.
Value gemini_usage_to_anthropic(const Value* usage) {
    Object u;
    if (!usage || !usage->is_object()) {
        u.push_back_unique("input_tokens", 0);
        u.push_back_unique("output_tokens", 0);
        return Value(std::move(u));
    }
    std::uint64_t prompt = jx::u64(*usage, "promptTokenCount").value_or(0);
    std::uint64_t total = jx::u64(*usage, "totalTokenCount").value_or(0);
    u.push_back_unique("input_tokens", prompt);
    u.push_back_unique("output_tokens", total > prompt ? total - prompt : 0);
    if (auto cached = jx::u64(*usage, "cachedContentTokenCount"))
        u.push_back_unique("cache_read_input_tokens", *cached);
    return Value(std::move(u));
}

// Makes the record that later lets matching_turn find the turn again. A part without
// "functionCall" gives no value. An id is made up if none is there, so for a part already sent to
// the client its id must be filled in beforehand, or the two would differ.
std::optional<GeminiShadowToolCall> tool_call_from_part(const Value& part) {
    if (!part.is_object()) return std::nullopt;
    const Value* fc = part.find("functionCall");
    if (!fc) return std::nullopt;
    GeminiShadowToolCall call;
    const std::string* id = fc->is_object() ? jx::nonempty_str(*fc, "id") : nullptr;
    call.id = id ? *id : synthesize_call_id();
    call.name = jx::str_or(*fc, "name");
    call.args = jx::copy_or_empty_object(fc->find("args"));
    // The snake_case spelling is read just when the camelCase key is absent; a camelCase value
    // that is not a string gives no signature.
    if (const Value* sig = part.find("thoughtSignature")) {
        if (sig->is_string()) call.thought_signature = sig->as_string();
    } else if (const auto* sig2 = jx::str(part, "thought_signature")) {
        call.thought_signature = *sig2;
    }
    return call;
}

// The order of steps matters: arguments are repaired and ids filled in on one copy of the parts,
// and both the client's blocks and the stored turn are then made from that copy. When the client
// later repeats a call, its id therefore matches the stored one and the turn can be replayed.
JsonResult gemini_to_anthropic(Value body, GeminiShadow* store, const std::optional<std::string>& provider_id,
                               const std::optional<std::string>& session_id, const DeclaredToolParams* declared) {
    auto message = [&](Array content, Value stop_reason) {
        return transform::anthropic_message(jx::str_or(body, "responseId"), std::move(content),
                                            jx::str_or(body, "modelVersion"), std::move(stop_reason),
                                            gemini_usage_to_anthropic(body.find("usageMetadata")));
    };
    // Checked before the candidates, because a blocked prompt may come without any and would
    // otherwise end in the error below. The reason becomes visible text with the stop reason
    // "refusal", and nothing is recorded in the store.
    if (const auto* reason = jx::str(jx::get(body, "promptFeedback"), "blockReason")) {
        Object text;
        text.push_back_unique("type", "text");
        text.push_back_unique("text", "Request blocked by Gemini safety filters: " + *reason);
        Array content;
        content.emplace_back(std::move(text));
        return message(std::move(content), Value("refusal"));
    }
    const Array* candidates = jx::arr(body, "candidates");
    if (!candidates || candidates->empty()) return transform_error("No candidates in Gemini response");
    const Value& candidate = (*candidates)[0];
    Array parts;
    if (const Array* p = jx::arr(jx::get(candidate, "content"), "parts")) parts = *p;
    rectify_function_call_args(parts, declared);
    // Gives each functionCall object without a usable id one made-up id, before anything reads the
    // parts. Doing this later, or separately for the blocks and the store, would break the link
    // between them.
    for (auto& part : parts) {
        Value* fc = part.find("functionCall");
        if (!fc || !fc->is_object()) continue;
        if (!jx::nonempty_str(*fc, "id")) fc->as_object().insert_or_assign("id", synthesize_call_id());
    }
    Array blocks;
    bool tool_use = false;
    for (const auto& part : parts) {
        if (!part.is_object()) continue;
        // Thought parts are kept from the client but remain in `parts`, so they are stored and go
        // back to Gemini on replay.
        if (const Value* thought = part.find("thought"); thought && thought->is_bool() && thought->as_bool()) continue;
        if (const auto* t = jx::str(part, "text")) {
            if (!t->empty()) {
                Object b;
                b.push_back_unique("type", "text");
                b.push_back_unique("text", *t);
                blocks.emplace_back(std::move(b));
            }
            // A part holding a text string is done here even when that text is empty; a
            // functionCall in the same part would not be read.
            continue;
        }
        const Value* fc = part.find("functionCall");
        if (!fc) continue;
        Object b;
        b.push_back_unique("type", "tool_use");
        if (fc->is_object()) {
            const std::string* id = jx::nonempty_str(*fc, "id");
            b.push_back_unique("id", id ? *id : synthesize_call_id());
            b.push_back_unique("name", jx::str_or(*fc, "name"));
            b.push_back_unique("input", jx::copy_or_empty_object(fc->find("args")));
        } else {
            b.push_back_unique("id", synthesize_call_id());
            b.push_back_unique("name", "");
            b.push_back_unique("input", jx::make_object());
        }
        blocks.emplace_back(std::move(b));
        tool_use = true;
    }
    std::string stop = "end_turn";
    const std::string* finish = jx::str(candidate, "finishReason");
    std::string reason = finish ? *finish : "STOP";
    // Gemini ends a turn with STOP whether or not it called a tool, so the blocks decide between
    // "tool_use" and "end_turn". A missing reason counts as STOP. A call cut off by MAX_TOKENS is
    // still reported as "max_tokens".
    if (reason == "STOP" || reason == "FINISH_REASON_UNSPECIFIED") {
        stop = tool_use ? "tool_use" : "end_turn";
    } else if (reason == "MAX_TOKENS") {
        stop = "max_tokens";
    } else if (reason == "SAFETY" || reason == "RECITATION" || reason == "SPII" || reason == "BLOCKLIST" ||
               reason == "PROHIBITED_CONTENT") {
        stop = "refusal";
    } else {
        spdlog::warn("[Claude/Gemini] Unknown Gemini finishReason `{}`, using end_turn", reason);
    }

    // Recorded when the store, both ids and the candidate's content are present. The original
    // content is kept with its role and other fields, and just its parts are replaced by the
    // repaired ones, so a replay shows the model the same arguments and calls the client received.
    if (store && provider_id && session_id && candidate.find("content")) {
        Value content = *candidate.find("content");
        if (Object* o = content.if_object(); o && o->contains("parts")) o->insert_or_assign("parts", Value(parts));
        std::vector<GeminiShadowToolCall> calls;
        for (const auto& part : parts)
            if (auto call = tool_call_from_part(part)) calls.push_back(std::move(*call));
        store->record_turn(*provider_id, *session_id, std::move(content), std::move(calls));
    }
    return message(std::move(blocks), Value(stop));
}

} // namespace brindle::proxy_transform::transform_gemini
