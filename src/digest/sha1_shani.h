// The SHA-1 compression function with the SHA extensions of x86 and x86_64,
// as groups of four steps that a caller can run one by one, between other
// work, or all twenty in a row. Every function here needs the target below.
// For the SHA extensions variant and the stitched one.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#define SHA1_X86_TARGET __attribute__((target("sha,ssse3,sse4.1"), always_inline))

// The registers hold words in reverse order: a, or W[4g], in the highest lane.
struct Sha1X86 {
    __m128i abcd;
    __m128i e0; // e of the state, in the highest lane
    __m128i abcd_saved, e_saved;
    __m128i e, prev;
    __m128i m[4]; // the message words of the last four groups
};

SHA1_X86_TARGET static inline void sha1_x86_load(Sha1X86 &s, const uint32_t state[5])
{
    s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1b);
    s.e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
}

SHA1_X86_TARGET static inline void sha1_x86_store(const Sha1X86 &s, uint32_t state[5])
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(s.abcd, 0x1b));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(s.e0, 3));
}

// Group g (steps 4g to 4g+3) of one block. Each group takes its e from the a
// of four steps earlier (sha1nexte); from group 4 on, its message words are
// made from those of groups g-4 .. g-1 (sha1msg1, xor, sha1msg2).
template <int g>
SHA1_X86_TARGET static inline void sha1_x86_group(Sha1X86 &s, const unsigned char *block)
{
    __m128i &m = s.m[g % 4];
    if constexpr (g == 0) {
        // Reverses all 16 bytes: big-endian words, the first in the highest lane.
        const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
        for (int i = 0; i < 4; i++)
            s.m[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i)), reverse);
        s.abcd_saved = s.abcd;
        s.e_saved = s.e0;
        s.e = _mm_add_epi32(s.e0, m); // steps 0-3: e comes in from the state
    } else {
        if constexpr (g >= 4)
            m = _mm_sha1msg2_epu32(
                _mm_xor_si128(_mm_sha1msg1_epu32(m, s.m[(g + 1) % 4]), s.m[(g + 2) % 4]),
                s.m[(g + 3) % 4]);
        s.e = _mm_sha1nexte_epu32(s.prev, m);
    }
    s.prev = s.abcd;
    s.abcd = _mm_sha1rnds4_epu32(s.abcd, s.e, g / 5);
    if constexpr (g == 19) {
        // The new e is the a of step 76 rotated, added to the saved e.
        s.e0 = _mm_sha1nexte_epu32(s.prev, s.e_saved);
        s.abcd = _mm_add_epi32(s.abcd, s.abcd_saved);
    }
}

template <int g = 0>
SHA1_X86_TARGET static inline void sha1_x86_block(Sha1X86 &s, const unsigned char *block)
{
    sha1_x86_group<g>(s, block);
    if constexpr (g < 19)
        sha1_x86_block<g + 1>(s, block);
}
