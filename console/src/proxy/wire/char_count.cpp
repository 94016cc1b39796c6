#include "proxy/wire/char_count.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brindle::proxy::wire {

namespace {

std::uint64_t count_sse2(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    std::uint64_t continuing = 0;
#if defined(__SSE2__)
    // Continuation bytes 0x80..0xBF are the signed bytes below -64.
    // Each comparison gives -1 per such byte; subtracted, the byte lanes count them, and
    // are summed (and cleared) before any of them can pass 255.
    const __m128i below = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i zero = _mm_setzero_si128();
    auto drain = [&](__m128i lanes) {
        __m128i sums = _mm_sad_epu8(lanes, zero);
        continuing += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
                      static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    };
    __m128i lanes = zero;
    int rounds = 0;
    // 64 bytes a step (each lane grows by at most 4 a step): a body's long texts.
    for (; end - p >= 64; p += 64) {
        const __m128i a = _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), below);
        const __m128i b = _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), below);
        const __m128i c = _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), below);
        const __m128i d = _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), below);
        lanes = _mm_sub_epi8(lanes, _mm_add_epi8(_mm_add_epi8(a, b), _mm_add_epi8(c, d)));
        if (++rounds == 63) {
            drain(lanes);
            lanes = zero;
            rounds = 0;
        }
    }
    drain(lanes);
    lanes = zero;
    rounds = 0;
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(v, below));
        if (++rounds == 255) {
            drain(lanes);
            lanes = zero;
            rounds = 0;
        }
    }
    drain(lanes);
#endif
    for (; p != end; ++p) continuing += (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
    return text.size() - continuing;
}

#if defined(__x86_64__)
// As count_sse2, thirty-two bytes a comparison and four a step; the byte lanes
// grow by at most 4 a step, so they are summed every 63 steps.
__attribute__((target("avx2"))) std::uint64_t count_avx2(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    std::uint64_t continuing = 0;
    const __m256i below = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i zero = _mm256_setzero_si256();
    auto drain = [&](const __m256i& lanes) __attribute__((target("avx2"))) {
        const __m256i sums = _mm256_sad_epu8(lanes, zero);
        const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        continuing += static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)) +
                      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(pair, pair)));
    };
    __m256i lanes = zero;
    int rounds = 0;
    for (; end - p >= 128; p += 128) {
        const __m256i a = _mm256_cmpgt_epi8(below, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        const __m256i b = _mm256_cmpgt_epi8(below, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
        const __m256i c = _mm256_cmpgt_epi8(below, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)));
        const __m256i d = _mm256_cmpgt_epi8(below, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)));
        lanes = _mm256_sub_epi8(lanes, _mm256_add_epi8(_mm256_add_epi8(a, b), _mm256_add_epi8(c, d)));
        if (++rounds == 63) {
            drain(lanes);
            lanes = zero;
            rounds = 0;
        }
    }
    for (; end - p >= 32; p += 32)
        lanes =
            _mm256_sub_epi8(lanes, _mm256_cmpgt_epi8(below, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
    drain(lanes);
    for (; p != end; ++p) continuing += (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
    return text.size() - continuing;
}
#endif

} // namespace

std::uint64_t utf8_char_count(std::string_view text) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return count_avx2(text);
#endif
    return count_sse2(text);
}

} // namespace brindle::proxy::wire
