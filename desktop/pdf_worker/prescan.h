// The worker's look at a PDF's bytes before poppler reads it: how much the
// streams that text extraction decodes inflate to, and how deep their content
// nests the graphics state. A stream bomb inflates a few MB into GBs; a state
// bomb repeats "q" (each a copy of the whole graphics state in the reader)
// a million times in a few KB. Counting stops once the total passes the
// bound, so the look itself costs a few buffers and time linear in what it
// inflates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_worker {

// The names of a stream dictionary's /Filter, in order.
std::vector<std::string> filters_of(std::string_view dict);

// What the Flate-encoded streams of `pdf` that text extraction decodes (all but
// images; chained filters too, at most eight deep) inflate to in total;
// counting stops once the total passes `most`.
std::uint64_t decoded_stream_bytes(std::string_view pdf, std::uint64_t most);

// How deep a page's graphics state can nest, read from every content stream
// that text extraction decodes (unfiltered or Flate-encoded): the deepest
// "q" nesting of one stream, plus what the stream leaving the most "q"s open
// adds each time a page's /Contents array names it (a page's streams are one
// content, so what one leaves open the next starts inside). An over-estimate
// for a page that names few of them, never an under-estimate. Inflating stops
// once `most` bytes were decoded.
std::uint64_t graphics_state_depth(std::string_view pdf, std::uint64_t most);

// What the worker reads of a page at most: a state nested deeper than this is
// refused before the reader builds it (real files stay far below: writers nest
// a few levels, viewers have long held 28 as the limit).
inline constexpr std::uint64_t kMostGraphicsStateDepth = 4096;

} // namespace pdf_worker
