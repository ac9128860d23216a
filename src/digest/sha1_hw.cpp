// SHA-1 compression with the processor's own SHA-1 instructions: the SHA
// extensions on x86 and x86_64, the SHA1 instructions of ARMv8 on arm64.
// Other processors, and those without the instructions, use the portable one.
#include "digest/sha1_transform.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

bool sha1_hw_supported()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = ecx & bit_SSSE3;
    const bool sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sha = ebx & bit_SHA;
    return ssse3 && sse41 && sha;
}

// Each four-step group takes its e from the a of four steps earlier
// (sha1nexte); the message words of group g are made from groups g-4 .. g-1
// (sha1msg1, xor, sha1msg2). The registers hold words in reverse order:
// a, or W[4g], in the highest lane.
#define SHA1_QUAD(m, f)                                                         \
    do {                                                                     \
        e = _mm_sha1nexte_epu32(prev, (m));                                  \
        prev = abcd;                                                         \
        abcd = _mm_sha1rnds4_epu32(abcd, e, (f));                            \
    } while (0)

#define SHA1_SCHEDULE(m0, m1, m2, m3)                                           \
    ((m0) = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32((m0), (m1)), (m2)), (m3)))

__attribute__((target("sha,ssse3,sse4.1")))
void sha1_transform_hw(uint32_t state[5], const unsigned char *data, size_t blocks)
{
    // Reverses all 16 bytes: big-endian words, the first in the highest lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);

    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1b);
    __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);

    for (; blocks > 0; blocks--, data += 64) {
        const __m128i abcd_saved = abcd;
        const __m128i e_saved = e0;

        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 0)), reverse);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16)), reverse);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 32)), reverse);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 48)), reverse);

        // Steps 0-3: e comes in from the state.
        __m128i e = _mm_add_epi32(e0, m0);
        __m128i prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);

        SHA1_QUAD(m1, 0);
        SHA1_QUAD(m2, 0);
        SHA1_QUAD(m3, 0);
        SHA1_SCHEDULE(m0, m1, m2, m3); SHA1_QUAD(m0, 0); // steps 16-19
        SHA1_SCHEDULE(m1, m2, m3, m0); SHA1_QUAD(m1, 1);
        SHA1_SCHEDULE(m2, m3, m0, m1); SHA1_QUAD(m2, 1);
        SHA1_SCHEDULE(m3, m0, m1, m2); SHA1_QUAD(m3, 1);
        SHA1_SCHEDULE(m0, m1, m2, m3); SHA1_QUAD(m0, 1);
        SHA1_SCHEDULE(m1, m2, m3, m0); SHA1_QUAD(m1, 1); // steps 36-39
        SHA1_SCHEDULE(m2, m3, m0, m1); SHA1_QUAD(m2, 2);
        SHA1_SCHEDULE(m3, m0, m1, m2); SHA1_QUAD(m3, 2);
        SHA1_SCHEDULE(m0, m1, m2, m3); SHA1_QUAD(m0, 2);
        SHA1_SCHEDULE(m1, m2, m3, m0); SHA1_QUAD(m1, 2);
        SHA1_SCHEDULE(m2, m3, m0, m1); SHA1_QUAD(m2, 2); // steps 56-59
        SHA1_SCHEDULE(m3, m0, m1, m2); SHA1_QUAD(m3, 3);
        SHA1_SCHEDULE(m0, m1, m2, m3); SHA1_QUAD(m0, 3);
        SHA1_SCHEDULE(m1, m2, m3, m0); SHA1_QUAD(m1, 3);
        SHA1_SCHEDULE(m2, m3, m0, m1); SHA1_QUAD(m2, 3);
        SHA1_SCHEDULE(m3, m0, m1, m2); SHA1_QUAD(m3, 3); // steps 76-79

        // The new e is the a of step 76 rotated, added to the saved e.
        e0 = _mm_sha1nexte_epu32(prev, e_saved);
        abcd = _mm_add_epi32(abcd, abcd_saved);
    }

    _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

#elif defined(__aarch64__)

#include <arm_neon.h>
#include <sys/auxv.h>

#ifndef HWCAP_SHA1
#define HWCAP_SHA1 (1UL << 5)
#endif

bool sha1_hw_supported()
{
    return (getauxval(AT_HWCAP) & HWCAP_SHA1) != 0;
}

// One four-step group: e for the next group is a of this one rotated by 30
// (sha1h); c, p and m are the Ch, Parity and Maj step functions.
#define SHA1_QUAD(op, m, k)                                                     \
    do {                                                                     \
        uint32_t e_next = vsha1h_u32(vgetq_lane_u32(abcd, 0));               \
        abcd = op(abcd, e, vaddq_u32((m), (k)));                             \
        e = e_next;                                                          \
    } while (0)

// The message words of group g from those of groups g-4 .. g-1.
#define SHA1_SCHEDULE(m0, m1, m2, m3)                                           \
    ((m0) = vsha1su1q_u32(vsha1su0q_u32((m0), (m1), (m2)), (m3)))

__attribute__((target("+crypto")))
void sha1_transform_hw(uint32_t state[5], const unsigned char *data, size_t blocks)
{
    const uint32x4_t k0 = vdupq_n_u32(0x5a827999);
    const uint32x4_t k1 = vdupq_n_u32(0x6ed9eba1);
    const uint32x4_t k2 = vdupq_n_u32(0x8f1bbcdc);
    const uint32x4_t k3 = vdupq_n_u32(0xca62c1d6);

    uint32x4_t abcd = vld1q_u32(state);
    uint32_t e = state[4];

    for (; blocks > 0; blocks--, data += 64) {
        const uint32x4_t abcd_saved = abcd;
        const uint32_t e_saved = e;

        // Big-endian words: reverse the bytes of each.
        uint32x4_t m0 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 0)));
        uint32x4_t m1 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16)));
        uint32x4_t m2 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 32)));
        uint32x4_t m3 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 48)));

        SHA1_QUAD(vsha1cq_u32, m0, k0);
        SHA1_QUAD(vsha1cq_u32, m1, k0);
        SHA1_QUAD(vsha1cq_u32, m2, k0);
        SHA1_QUAD(vsha1cq_u32, m3, k0);
        SHA1_SCHEDULE(m0, m1, m2, m3); SHA1_QUAD(vsha1cq_u32, m0, k0); // steps 16-19
        SHA1_SCHEDULE(m1, m2, m3, m0); SHA1_QUAD(vsha1pq_u32, m1, k1);
        SHA1_SCHEDULE(m2, m3, m0, m1); SHA1_QUAD(vsha1pq_u32, m2, k1);
        SHA1_SCHEDULE(m3, m0, m1, m2); SHA1_QUAD(vsha1pq_u32, m3, k1);
        SHA1_SCHEDULE(m0, m1, m2, m3); SHA1_QUAD(vsha1pq_u32, m0, k1);
        SHA1_SCHEDULE(m1, m2, m3, m0); SHA1_QUAD(vsha1pq_u32, m1, k1); // steps 36-39
        SHA1_SCHEDULE(m2, m3, m0, m1); SHA1_QUAD(vsha1mq_u32, m2, k2);
        SHA1_SCHEDULE(m3, m0, m1, m2); SHA1_QUAD(vsha1mq_u32, m3, k2);
        SHA1_SCHEDULE(m0, m1, m2, m3); SHA1_QUAD(vsha1mq_u32, m0, k2);
        SHA1_SCHEDULE(m1, m2, m3, m0); SHA1_QUAD(vsha1mq_u32, m1, k2);
        SHA1_SCHEDULE(m2, m3, m0, m1); SHA1_QUAD(vsha1mq_u32, m2, k2); // steps 56-59
        SHA1_SCHEDULE(m3, m0, m1, m2); SHA1_QUAD(vsha1pq_u32, m3, k3);
        SHA1_SCHEDULE(m0, m1, m2, m3); SHA1_QUAD(vsha1pq_u32, m0, k3);
        SHA1_SCHEDULE(m1, m2, m3, m0); SHA1_QUAD(vsha1pq_u32, m1, k3);
        SHA1_SCHEDULE(m2, m3, m0, m1); SHA1_QUAD(vsha1pq_u32, m2, k3);
        SHA1_SCHEDULE(m3, m0, m1, m2); SHA1_QUAD(vsha1pq_u32, m3, k3); // steps 76-79

        abcd = vaddq_u32(abcd, abcd_saved);
        e += e_saved;
    }

    vst1q_u32(state, abcd);
    state[4] = e;
}

#else

bool sha1_hw_supported()
{
    return false;
}

// Never called here: sha1_hw_supported() is false.
void sha1_transform_hw(uint32_t state[5], const unsigned char *data, size_t blocks)
{
    sha1_transform_portable(state, data, blocks);
}

#endif
