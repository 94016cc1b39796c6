// Streaming reader over JSON text. It is the tokenizer under both the generic value
// reader (reader.h) and the record reader (record.h), so the two give the same
// messages at the same positions.
//
// Position rules: `error` reports the position the reader has reached, `peek_error`
// the position just past the byte it is looking at (clipped to the end of input).
// Line counts from 1; column counts bytes since the start of that line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace brindle::json {

// A number as the reader met it: unsigned for non-negative integers, signed for
// negative integers, double for anything with fraction or exponent (and integers
// too big for 64 bits).
struct Number {
    enum Kind : std::uint8_t { U64, I64, F64 } kind = U64;
    unsigned long long u = 0;
    long long i = 0;
    double d = 0;
    Value to_value() const;
    std::string describe() const;
};

class TextReader {
public:
    explicit TextReader(std::string_view text)
        : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}

    // Skips the four whitespace bytes; returns the next byte or -1 at the end.
    int peek_ws() noexcept {
        while (p_ != end_) {
            char c = *p_;
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++p_;
                continue;
            }
            return static_cast<unsigned char>(c);
        }
        return -1;
    }
    int peek() const noexcept { return p_ != end_ ? static_cast<unsigned char>(*p_) : -1; }
    void eat() noexcept { ++p_; }
    std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }

    Error error(std::string message) const { return at(std::move(message), offset()); }
    Error peek_error(std::string message) const {
        std::size_t i = offset() + (p_ != end_ ? 1 : 0);
        return at(std::move(message), i);
    }
    // Gives a position-less error the current position.
    Error fix(Error e) const {
        if (e.line == 0) {
            Error placed = error(std::move(e.message));
            return placed;
        }
        return e;
    }

    // Takes `Infinity`, `-Infinity` and `NaN` for the numbers JSON cannot
    // write (brindle's own stored records hold them so).
    void allow_non_finite_words() noexcept { non_finite_words_ = true; }

    // Recursion budget shared by everything that counts nesting.
    bool enter() noexcept { return --depth_ != 0; }
    void leave() noexcept { ++depth_; }

    // Reads any JSON value (counts nesting; repeated keys keep the first place and
    // take the last value).
    Result<Value> parse_value();
    // Checks one value for syntax only and drops it; nesting is not limited.
    Result<void> skip_value();
    // After the opening quote was eaten: reads the rest of the string. The view points
    // into the input or into an internal scratch buffer valid until the next call.
    Result<std::string_view> parse_string();
    // At a '-' or digit (not yet eaten).
    Result<Number> parse_number();
    // After the opening quote: reads the rest of an ident ("ull" of null and so on).
    Result<void> parse_ident(std::string_view rest);
    // The invalid-type error for the value the reader is looking at: scalars are read
    // first, so the position is just past them; arrays and objects are not entered.
    Error invalid_type(std::string_view expected);
    // After a complete document: only whitespace may follow.
    Result<void> finish();

    // Comma/bracket handling of sequences and maps, one element or key at a
    // time. `first` is updated.
    // Returns the next byte of an element/key, or -1 for the end of the container
    // (not eaten), or an error.
    Result<int> next_element(bool& first);
    Result<int> next_key(bool& first);
    // The next key of a map, read (the view holds as parse_string's does), or
    // nothing at the map's end (its `}` not eaten).
    Result<std::optional<std::string_view>> read_key(bool& first);
    Result<void> expect_colon();
    Result<void> end_seq();
    Result<void> end_map();
    // At the start of a sequence or map: its opening `bracket` is eaten and
    // counted against the recursion budget; anything else is the invalid-type
    // error for `expected` (or the end-of-input error).
    Result<void> open(char bracket, std::string_view expected);

private:
    Error at(std::string message, std::size_t index) const;
    Result<void> skip_string();
    Result<void> skip_number();
    Result<std::string_view> parse_string_slow(const char* start, bool high);
    Result<void> parse_escape(std::string& out);

    bool non_finite_words_ = false;
    const char* p_;
    const char* begin_;
    const char* end_;
    int depth_ = 128;
    std::string scratch_;
};

} // namespace brindle::json
