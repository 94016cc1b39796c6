// The error types shared by every desktop module.
//
// Each module throws its own error types derived from RuntimeError. A module
// that replaces a lower-level failure keeps it as the cause with
// std::throw_with_nested, so `std::rethrow_if_nested` reaches it.
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pavo_base {

// The common runtime error of the desktop program.
class RuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A caller passed a value that the operation refuses (an empty id, a bad name).
class ArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A value of one kind was used as another (Value::as_string on a number, ...).
class TypeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A looked-up item does not exist. `key()` is the key exactly as the caller
// passed it; what() is the same text.
class NotFoundError : public std::out_of_range {
public:
    explicit NotFoundError(std::string key) : std::out_of_range(key), key_(std::move(key)) {}
    const std::string& key() const noexcept { return key_; }

private:
    std::string key_;
};

// For a handler of everything that carries on with a fallback: writes one
// "[pavo] <file>:<line>: carried on after <type>" line on standard error,
// naming the type of the error being handled. Its text is left out: an
// error's text may hold outside input or a key. Never throws.
void log_dropped(std::source_location where = std::source_location::current()) noexcept;

// The one way a handler of everything tells the user what it caught: hands
// it to `show`, the place where the user reads of it (a page's error line, a
// toast, the run log), which says it as that place says its errors. A
// handler ends in a throw, report_error, drop_error or the error handed back
// as a value; the layers tests hold that no other call ends one. What `show`
// throws goes on to the handler's caller.
using ErrorSink = std::function<void(const std::exception&)>;
void report_error(const std::exception& caught, const ErrorSink& show);

// The one way a handler lets a failure go without a trace: where a failure is
// meant to be ignored and nothing logged, the handler hands what it caught to
// drop_error with the reason it may go unseen (a non-empty text). Nothing is
// written anywhere, for the expected error and the unexpected one alike; the
// reason is for the reader, and the layers tests hold that it is there.
void drop_error(const std::exception_ptr& caught, std::string_view why) noexcept;
void drop_error(const std::exception& caught, std::string_view why) noexcept;

} // namespace pavo_base
