#pragma once
// The run of bytes that a quoted text can take as they stand: printable
// ASCII other than the quote and the backslash. Readers and writers of
// quoted texts go a run at a time, and only look at the bytes between runs
// (escapes, controls, letters beyond ASCII) one by one. Blocks of 16 bytes
// are compared at once where SSE2 is there.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrelo::helper::string {

// The first byte from `p` that is a quote, a backslash, below 0x20 or from
// 0x80 up (and DEL when `stop_at_delete`); `end` when there is none.
template <bool stop_at_delete>
inline const char* quoted_text_run(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    [[maybe_unused]] const __m128i del = _mm_set1_epi8(0x7F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: the bytes from 0x80 up compare below the space too.
        __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
        if constexpr (stop_at_delete) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, del));
        if (const int mask = _mm_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80 || (stop_at_delete && c == 0x7F)) break;
        ++p;
    }
    return p;
}

}  // namespace tavrelo::helper::string
