// Local checks of the account forms' fields, and the resend deadlines of
// e-mailed verification codes.
//
// The checks work on Unicode text and count code points. White space is
// pavo_base::is_space's (general category Zs or
// bidirectional class WS, B or S: the no-break space included); a decimal digit
// is any character of category Nd (full-width digits included); upper- and
// lower-case letters are the ASCII ones only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pavo_security {

// (accepted, message): the message of the first rule the password breaks, in
// this order: at least 8 characters, an ASCII capital, an ASCII small letter, a
// decimal digit; (true, "") when it keeps them all. Not stripped. Never fails.
std::pair<bool, std::string> validate_password(std::string_view password);

// Whether the stripped text is one address "local@domain.tld": exactly one at
// sign, no white space, a non-empty local part and a domain with a full stop
// that is neither its first nor its last character. Never fails.
bool is_email(std::string_view value);

// Whether the stripped text is exactly six decimal digits. Never fails.
bool is_verification_code(std::string_view value);

// Per purpose and e-mail address, the wall-clock time before which no new code
// is to be requested. Kept in one small JSON file so that a cooldown outlives a
// restart; every call reads the file anew. Two purposes exist: "reset_password"
// and "register" (every other purpose counts as "register").
class VerificationCooldownStore {
public:
    // Seconds since the Unix epoch.
    using Clock = std::function<double()>;

    // `path` absent: "verification-cooldowns.json" in the default settings
    // folder; `clock` absent: the system clock. Reads and creates nothing.
    explicit VerificationCooldownStore(std::optional<std::filesystem::path> path = std::nullopt, Clock clock = {});

    // Whole seconds (>= 0) left of the cooldown; 0 when there is none or the
    // stored deadline cannot be read as a number.
    std::int64_t remaining(std::string_view purpose, std::string_view email) const;

    // Starts or restarts the cooldown for `seconds` (at least 1) and writes the
    // file atomically; returns the length used. Other entries are kept in their
    // order. A file that is not UTF-8 text is first copied aside whole
    // ("<name>.broken-<UTC time>", said on standard error). Failures to write
    // are thrown as std::filesystem::filesystem_error.
    std::int64_t start(std::string_view purpose, std::string_view email, std::int64_t seconds = 60) const;

    // "<purpose>:<address>": the purpose normalised as above, the address
    // stripped and Unicode case-folded ("Straße" and "STRASSE" share a key).
    static std::string key(std::string_view purpose, std::string_view email);

    // The file's deadlines by key: each entry whose value reads as a finite
    // number (a number, true as 1, false or null as 0, text holding a decimal
    // number). Empty when the file is missing, unreadable, not valid UTF-8, not
    // JSON (a byte-order mark counts as not JSON) or not an object.
    std::map<std::string, double> load() const;

    std::filesystem::path path;
    Clock clock;
};

} // namespace pavo_security
