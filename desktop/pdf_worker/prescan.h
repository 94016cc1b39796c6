// The worker's look at a PDF's bytes before poppler reads it: how much the
// streams that text extraction decodes inflate to. A stream bomb inflates a
// few MB into GBs; counting stops once the total passes the bound, so the
// look itself costs a few buffers and time linear in what it inflates.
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

} // namespace pdf_worker
