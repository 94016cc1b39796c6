// Removing credentials and signed query strings from texts that users see or
// that go into logs (error texts of outside services, reported data values).
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace pavo_base {
class Value;
}

namespace pavo_security {

// Remove credentials and signed query strings from user-visible logs.
//
// Masks, in this order: the value of an `authorization` header or member; the
// value after a credential name (api key, access or refresh token, secret,
// token, password) followed by ":" or "=", also when the name is a quoted JSON
// member name and the value a quoted string with blanks in it; "bearer" tokens;
// "sk-" keys; and the query of http(s) addresses. Redacting a redacted text
// changes nothing, and the work stays linear in the length of the text.
// Pure and thread-safe.
std::string redact_sensitive_text(std::string_view text);
std::string redact_sensitive_text(const std::string& text);
// An error counts by its message.
std::string redact_sensitive_text(const std::exception& error);
// Any other value: a false-like one (null, false, 0, "", empty containers)
// counts as the empty text, every other by its usual text form.
std::string redact_sensitive_text(const pavo_base::Value& value);
// A C string; null counts as the empty text.
std::string redact_sensitive_text(const char* text);

} // namespace pavo_security
