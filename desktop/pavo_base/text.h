// Text helpers over UTF-8 in std::string.
//
// Lengths, slices and positions count Unicode code points, not bytes. A byte that is not part of valid UTF-8
// counts as one code point (U+FFFD) and is kept as it is when slicing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
// Bytes as UTF-8 text, each invalid byte read as U+FFFD (decode_utf8).
std::string lossy_utf8(std::string_view bytes);
// The text with CR LF and a lone CR read as LF.
std::string lf_newlines(std::string_view text);
// The text with every CR left out (a lone CR joins its two lines).
std::string without_cr(std::string_view text);
std::u32string to_code_points(std::string_view s);
std::string from_code_points(std::u32string_view cps);

// ---- Length and slicing --------------------------------------------------

// The number of code points.
std::size_t cp_length(std::string_view s);
// Code points `start` up to `stop`, not included; a negative index counts from
// the end, an absent one leaves that side open, and indexes past either end
// are clamped to it.
std::string_view cp_slice(std::string_view s, std::optional<std::int64_t> start,
                          std::optional<std::int64_t> stop = std::nullopt);
// The text on one line (line breaks as spaces), trimmed, and cut after `n`
// code points with "..." when longer.
std::string one_line_cut(std::string_view text, std::size_t n);

// ---- Case (ICU, locale-independent) -------------------------------------

// Full Unicode case folding, for caseless comparison ("Straße" -> "strasse").
std::string casefold(std::string_view s);
// Full Unicode lower / upper case mapping, final sigma included ("ΟΔΟΣ" ->
// "οδος" with a final ς).
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// ---- White space and lines --------------------------------------------------

// White space: \t \n \v \f \r, \x1c-\x1f, space,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t cp);
// The text without the white space (is_space) at both ends / the start / the end.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
// strip's result as a string of its own.
std::string trimmed(std::string_view s);
// Removes any code point of `chars` at both ends.
std::string_view strip_chars(std::string_view s, std::string_view chars);
// The pieces between runs of white space (is_space); no empty piece, none
// for a blank text.
std::vector<std::string_view> split_whitespace(std::string_view s);
// The lines of a text, each with its break when `keepends`. Breaks: \n, \r, \r\n, \v, \f, \x1c,
// \x1d, \x1e, U+0085, U+2028, U+2029. No empty last piece after a final break.
std::vector<std::string_view> splitlines(std::string_view s, bool keepends = false);
// The texts one after another with `sep` between each two.
std::string join(std::span<const std::string> parts, std::string_view sep);

// Printable: any code point but the space separators other than U+0020 and
// the control, format, surrogate, private-use, unassigned, line- and
// paragraph-separator ones.
bool is_printable(char32_t cp);

// ---- Addresses -----------------------------------------------------------------

// The bytes that "%XX" escapes stand for, decoded (as in a file: URI); any
// other character, a "%" without two hex digits among them, kept as it is.
std::string percent_decoded(std::string_view s);

// ---- Numbers -------------------------------------------------------------------

// The shortest text that reads back to the same double, always with a ".0"
// or an exponent so it reads as a float; exponents from 1e16 and below 1e-4:
// "1.0", "0.1", "1e-05", "1e+16", "-0.0", "inf", "-inf", "nan".
std::string float_repr(double d);
// The nearest integer, ties to even (2.5 -> 2, 3.5 -> 4).
std::int64_t round_half_even(double x);
// Rounds the exact binary value of `x` to `ndigits` >= 0 decimals, ties to even
// (2.675 to 2 decimals is 2.67, since its double lies below 2.675; 0.125 is 0.12).
double round_half_even(double x, int ndigits);
// The number that the whole of `text` spells in std::stod's / std::stoll's
// syntax (leading blanks allowed, nothing after the number); nullopt when it
// spells none or one out of the type's range.
std::optional<double> whole_double(std::string_view text);
std::optional<long long> whole_integer(std::string_view text);

} // namespace pavo_base
