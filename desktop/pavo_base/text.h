// Text helpers with Python's string semantics.
//
// Strings are UTF-8 in std::string. Lengths, slices and positions count Unicode
// code points, as Python's str does. A byte that is not part of valid UTF-8
// counts as one code point (U+FFFD) and is kept as it is when slicing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavo_base {

// ---- UTF-8 -----------------------------------------------------------------

// True when the bytes start with the UTF-8 byte-order mark EF BB BF.
bool has_utf8_bom(std::string_view bytes);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// Decodes the code point at `pos` and advances `pos`; an invalid byte gives
// U+FFFD and advances by one.
char32_t decode_utf8(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);
std::u32string to_code_points(std::string_view s);
std::string from_code_points(std::u32string_view cps);

// ---- Length and slicing --------------------------------------------------

// Python's len(s).
std::size_t cp_length(std::string_view s);
// Python's s[start:stop] (negative indexes count from the end; absent = open).
std::string_view cp_slice(std::string_view s, std::optional<std::int64_t> start,
                          std::optional<std::int64_t> stop = std::nullopt);
// The text on one line (line breaks as spaces), trimmed, and cut after `n`
// code points with "..." when longer.
std::string one_line_cut(std::string_view text, std::size_t n);

// ---- Case (ICU, locale-independent) -------------------------------------

// Python's str.casefold(): full Unicode case folding ("Straße" -> "strasse").
std::string casefold(std::string_view s);
// Python's str.lower() / str.upper(): full case mapping, final sigma included.
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// ---- White space and lines --------------------------------------------------

// Python's str.isspace() for one code point (\t \n \v \f \r, \x1c-\x1f, space,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_space(char32_t cp);
// Python's str.strip() / lstrip() / rstrip() with no argument.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
// Python's str.strip(chars): removes any code point of `chars` at both ends.
std::string_view strip_chars(std::string_view s, std::string_view chars);
// Python's str.split() with no argument: runs of white space separate, empty
// pieces dropped.
std::vector<std::string_view> split_whitespace(std::string_view s);
// Python's str.splitlines(keepends): boundaries \n, \r, \r\n, \v, \f, \x1c,
// \x1d, \x1e, U+0085, U+2028, U+2029. No empty last piece after a final break.
std::vector<std::string_view> splitlines(std::string_view s, bool keepends = false);

// Python's str.isprintable() for one code point.
bool is_printable(char32_t cp);

// ---- Addresses -----------------------------------------------------------------

// The bytes that "%XX" escapes stand for, decoded (as in a file: URI); any
// other character, a "%" without two hex digits among them, kept as it is.
std::string percent_decoded(std::string_view s);

// ---- Numbers -------------------------------------------------------------------

// Python's repr(float): shortest text that reads back to the same double;
// "1.0", "0.1", "1e-05", "1e+16", "-0.0", "inf", "-inf", "nan".
std::string float_repr(double d);
// Python's round(x): the nearest integer, ties to even (round(2.5) == 2).
std::int64_t round_half_even(double x);
// Python's round(x, ndigits) for ndigits >= 0: rounds the exact binary value to
// `ndigits` decimals, ties to even (round(2.675, 2) == 2.67, round(0.125, 2) == 0.12).
double round_half_even(double x, int ndigits);
// The number that the whole of `text` spells in std::stod's / std::stoll's
// syntax (leading blanks allowed, nothing after the number); nullopt when it
// spells none or one out of the type's range.
std::optional<double> whole_double(std::string_view text);
std::optional<long long> whole_integer(std::string_view text);

} // namespace pavo_base
