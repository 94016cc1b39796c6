#include "proxy/wire/string_run.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "json/string_scan.h"

namespace brindle::proxy::wire {

namespace {

#if defined(__x86_64__)
// The first byte of [p, end) that is '"', '\\' or below 0x20 (or `end`), as
// json::skip_plain_string_bytes finds it, where the processor has AVX2: a short
// text (a key, a name) ends within one step of thirty-two bytes, a long one (a
// prompt, a file: most of a body) goes sixty-four a step.
__attribute__((target("avx2"))) const char* plain_run_end_avx2(const char* p, const char* end, bool& high) {
    const __m256i flip_quote = _mm256_set1_epi8(0x02);
    const __m256i space = _mm256_set1_epi8(0x20);
    const __m256i backslash = _mm256_set1_epi8('\\');
    auto stops = [&](__m256i v) __attribute__((target("avx2"))) {
        return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(_mm256_xor_si256(v, flip_quote), space), space),
                               _mm256_cmpeq_epi8(v, backslash));
    };
    __m256i highs = _mm256_setzero_si256();
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if (const auto stop = static_cast<unsigned>(_mm256_movemask_epi8(stops(v))); stop != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(stop));
            const auto passed_high = static_cast<unsigned>(_mm256_movemask_epi8(v)) & ((1u << at) - 1);
            if (passed_high != 0 || _mm256_movemask_epi8(highs) != 0) high = true;
            return p + at;
        }
        highs = _mm256_or_si256(highs, v);
        p += 32;
        while (end - p >= 64) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            if (_mm256_movemask_epi8(_mm256_or_si256(stops(a), stops(b))) != 0) break; // the step above finds where
            highs = _mm256_or_si256(highs, _mm256_or_si256(a, b));
            p += 64;
        }
    }
    if (_mm256_movemask_epi8(highs) != 0) high = true;
    return json::skip_plain_string_bytes(p, end, high);
}
#endif

} // namespace

const char* plain_run_end(const char* p, const char* end, bool& high) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return plain_run_end_avx2(p, end, high);
#endif
    return json::skip_plain_string_bytes(p, end, high);
}

} // namespace brindle::proxy::wire
