/*
 * Finds where a run of plain string bytes ends, choosing the step width by what the processor
 * supports at run time. With AVX2 it goes 32 and then 128 bytes a step and hands the last few
 * bytes to skip_plain_string_bytes; otherwise that function does all the work. Both paths give the
 * same pointer, and high is only set, never cleared.
 */
#include "json/string_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace brindle::json {

namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) const char* plain_run_end_avx2(const char* p, const char* end, bool& high) {
    const __m256i flip_quote = _mm256_set1_epi8(0x02);
    const __m256i space = _mm256_set1_epi8(0x20);
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i zero = _mm256_setzero_si256();
    // The flip maps '"' (0x22) to 0x20 and keeps control characters below 0x20, while a space
    // becomes 0x22 and '!' 0x23, so those two pass.
    auto stops = [&](__m256i v) __attribute__((target("avx2"))) {
        return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(_mm256_xor_si256(v, flip_quote), space), space),
                               _mm256_cmpeq_epi8(v, backslash));
    };
    __m256i highs = zero;
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if (const auto stop = static_cast<unsigned>(_mm256_movemask_epi8(stops(v))); stop != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(stop));
            // Only bytes before the stop count towards high: at = 5 gives the mask 0x1F, at = 0
            // gives 0.
            const auto passed_high = static_cast<unsigned>(_mm256_movemask_epi8(v)) & ((1u << at) - 1);
            if (passed_high != 0 || _mm256_movemask_epi8(highs) != 0) high = true;
            return p + at;
        }
        highs = _mm256_or_si256(highs, v);
        p += 32;
        // A long run 128 bytes a step with one test for all four pieces: x ^ 0x02 <= 0x20 for '"' and the
        // control characters, x ^ 0x5C == 0 for '\\', so the smallest of those over the pieces tells whether
        // any byte stops the run; the step above then finds where.
        while (end - p >= 128) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
            const __m256i low =
                _mm256_min_epu8(_mm256_min_epu8(_mm256_xor_si256(a, flip_quote), _mm256_xor_si256(b, flip_quote)),
                                _mm256_min_epu8(_mm256_xor_si256(c, flip_quote), _mm256_xor_si256(d, flip_quote)));
            const __m256i slash =
                _mm256_min_epu8(_mm256_min_epu8(_mm256_xor_si256(a, backslash), _mm256_xor_si256(b, backslash)),
                                _mm256_min_epu8(_mm256_xor_si256(c, backslash), _mm256_xor_si256(d, backslash)));
            // Saturating subtraction turns anything up to 0x20 into 0, so a zero in either minimum
            // marks a stop.
            const __m256i stop = _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_subs_epu8(low, space), slash), zero);
            // p and highs are still unchanged here, so the outer loop rereads this block 32 bytes
            // at a time and bytes after the stop never reach high.
            if (_mm256_movemask_epi8(stop) != 0) break;
            highs = _mm256_or_si256(highs, _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)));
            p += 128;
        }
    }
    if (_mm256_movemask_epi8(highs) != 0) high = true;
    return skip_plain_string_bytes(p, end, high);
}
#endif

} // namespace

const char* plain_run_end_long(const char* p, const char* end, bool& high) {
#if defined(__x86_64__)
    // Tested at run time because AVX2 instructions fault on a processor without them.
    if (__builtin_cpu_supports("avx2")) return plain_run_end_avx2(p, end, high);
#endif
    return skip_plain_string_bytes(p, end, high);
}

} // namespace brindle::json
