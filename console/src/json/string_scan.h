// Finding the end of a run of plain string bytes: the bytes a JSON string can
// hold as they are (not '"', not '\\', not a control character). Long texts in
// requests and answers (prompts, file contents, an answer's text) are mostly such
// runs, so the reader and the writer pass them many bytes at a time.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brindle::json {

// The first byte of [p, end) that is '"', '\\' or below 0x20 (or `end`);
// `high` is set when a byte at or above 0x80 was passed.
inline const char* skip_plain_string_bytes(const char* p, const char* end, bool& high) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    // v <= 0x1F unsigned  <=>  max(v, 0x1F) == 0x1F
    auto special = [&](__m128i v) {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                            _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
    };
    // Long runs (a prompt, a file's text) 64 bytes a step, with one test for all
    // four pieces: a byte x is '"' or a control character when x ^ 0x02 <= 0x20,
    // and '\\' when x ^ 0x5C == 0, so the smallest of those over the pieces tells
    // whether any byte stops the run. The high bytes are gathered and looked at
    // once after it.
    const __m128i flip_quote = _mm_set1_epi8(0x02);
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i zero = _mm_setzero_si128();
    __m128i highs = zero;
    while (end - p >= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        const __m128i low = _mm_min_epu8(_mm_min_epu8(_mm_xor_si128(a, flip_quote), _mm_xor_si128(b, flip_quote)),
                                         _mm_min_epu8(_mm_xor_si128(c, flip_quote), _mm_xor_si128(d, flip_quote)));
        const __m128i slash = _mm_min_epu8(_mm_min_epu8(_mm_xor_si128(a, backslash), _mm_xor_si128(b, backslash)),
                                           _mm_min_epu8(_mm_xor_si128(c, backslash), _mm_xor_si128(d, backslash)));
        const __m128i stops = _mm_cmpeq_epi8(_mm_min_epu8(_mm_subs_epu8(low, space), slash), zero);
        if (_mm_movemask_epi8(stops) != 0) break; // the step below finds where
        highs = _mm_or_si128(highs, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
        p += 64;
    }
    if (_mm_movemask_epi8(highs) != 0) high = true;
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int stop = _mm_movemask_epi8(special(v));
        int hi = _mm_movemask_epi8(v);
        if (stop != 0) {
            int at = __builtin_ctz(static_cast<unsigned>(stop));
            if (hi & ((1 << at) - 1)) high = true;
            return p + at;
        }
        if (hi) high = true;
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
        if (c >= 0x80) high = true;
    }
    return p;
}

const char* plain_run_end_long(const char* p, const char* end, bool& high);

// What skip_plain_string_bytes finds, as many bytes a step as the processor
// allows: a short text (a key, a name) ends within the first sixteen bytes, looked
// at here; a longer one goes on thirty-two and a hundred and twenty-eight bytes a
// step where the processor has AVX2.
inline const char* plain_run_end(const char* p, const char* end, bool& high) {
#if defined(__SSE2__)
    if (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // a byte x is '"' or a control character when max(x ^ 0x02, 0x20) == 0x20
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i stops =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(_mm_xor_si128(v, _mm_set1_epi8(0x02)), space), space),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        const int hi = _mm_movemask_epi8(v);
        if (const int stop = _mm_movemask_epi8(stops); stop != 0) {
            const int at = __builtin_ctz(static_cast<unsigned>(stop));
            if ((hi & ((1 << at) - 1)) != 0) high = true;
            return p + at;
        }
        if (hi != 0) high = true;
        return plain_run_end_long(p + 16, end, high);
    }
#endif
    return skip_plain_string_bytes(p, end, high);
}

} // namespace brindle::json
