#include "proxy/wire/session_id.h"

#include "proxy_transform/ids.h"

namespace brindle::proxy::wire {

namespace {

// Header values count only when made of visible ASCII and tabs.
const std::string* usable_header(const HeaderList& headers, std::string_view name) {
    const std::string* v = find_header_value(headers, name);
    if (!v) return nullptr;
    for (unsigned char c : *v)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return nullptr;
    return v;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

} // namespace

std::optional<std::string> session_suffix_of_user_id(std::string_view user_id) {
    auto at = user_id.find("_session_");
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(user_id.substr(at + 9));
}

std::optional<SessionId> session_id_from_metadata(const json::Value& body) {
    const json::Value* metadata = body.is_object() ? body.find("metadata") : nullptr;
    if (!metadata || !metadata->is_object()) return std::nullopt;
    if (const json::Value* uid = metadata->find("user_id"); uid && uid->is_string())
        if (auto suffix = session_suffix_of_user_id(uid->as_string()); suffix && !suffix->empty())
            return SessionId{std::move(*suffix), SessionIdSource::MetadataUserId};
    if (const json::Value* sid = metadata->find("session_id"); sid && sid->is_string() && !sid->as_string().empty())
        return SessionId{sid->as_string(), SessionIdSource::MetadataSessionId};
    return std::nullopt;
}

SessionId extract_session_id(const HeaderList& headers, const json::Value& body, std::string_view app) {
    if (app == "claude") {
        for (const char* name : {"x-claude-code-session-id", "claude-code-session-id"})
            if (const std::string* v = usable_header(headers, name); v && !v->empty())
                return SessionId{*v, SessionIdSource::Header};
    } else if (app == "codex") {
        for (const char* name : {"session_id", "x-session-id"})
            if (const std::string* v = usable_header(headers, name); v && char_count(*v) > 20)
                return SessionId{"codex_" + *v, SessionIdSource::Header};
        const json::Value* metadata = body.is_object() ? body.find("metadata") : nullptr;
        if (const json::Value* sid = metadata && metadata->is_object() ? metadata->find("session_id") : nullptr;
            sid && sid->is_string() && char_count(sid->as_string()) > 10)
            return SessionId{"codex_" + sid->as_string(), SessionIdSource::MetadataSessionId};
    }
    if (auto from_metadata = session_id_from_metadata(body)) return std::move(*from_metadata);
    return SessionId{proxy_transform::ids::uuid_v4_hyphenated(), SessionIdSource::Generated};
}

} // namespace brindle::proxy::wire
