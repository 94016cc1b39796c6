// Which conversation a request belongs to, from the client's headers or body
// metadata; a random id when the client names none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "proxy/wire/http_types.h"

namespace brindle::proxy::wire {

enum class SessionIdSource { Header, MetadataUserId, MetadataSessionId, Generated };

struct SessionId {
    std::string id;
    SessionIdSource source = SessionIdSource::Generated;
    bool provided_by_client() const { return source != SessionIdSource::Generated; }
};

std::optional<std::string> session_suffix_of_user_id(std::string_view user_id);
std::optional<SessionId> session_id_from_metadata(const json::Value& body);
SessionId extract_session_id(const HeaderList& headers, const json::Value& body, std::string_view app);

} // namespace brindle::proxy::wire
