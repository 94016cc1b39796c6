// The PDF worker's look at a file's bytes before poppler reads it: what its
// text streams inflate to is counted up to the bound and one buffer past it
// at most, and the same bytes count the same however small the bound.
#include "fuzz.h"
#include "pdf_worker/prescan.h"

#include <string>

FUZZ_TARGET(pdf_prescan) {
    constexpr std::uint64_t kBuffer = 1 << 16; // one decoder's output buffer
    for (const std::uint64_t most : {std::uint64_t{0}, std::uint64_t{1} << 20}) {
        const std::uint64_t counted = pdf_worker::decoded_stream_bytes(data, most);
        FUZZ_CHECK(counted <= most + kBuffer, std::to_string(counted) + " counted against " + std::to_string(most));
    }
    const std::uint64_t whole = pdf_worker::decoded_stream_bytes(data, std::uint64_t{1} << 40);
    const std::uint64_t bounded = pdf_worker::decoded_stream_bytes(data, std::uint64_t{1} << 20);
    if (whole <= std::uint64_t{1} << 20)
        FUZZ_CHECK(bounded == whole, std::to_string(bounded) + " of " + std::to_string(whole));
    (void)pdf_worker::filters_of(data);
}
