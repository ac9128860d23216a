// SHA-1 compression with the SHA1 instructions of ARMv8: the variant for
// arm64 processors that have them, built for arm64 only.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "digest/variants.h"

// One four-step group: e for the next group is a of this one rotated by 30
// (sha1h); c, p and m are the Ch, Parity and Maj step functions.
#define SHA1_QUAD(op, m, k)                                                     \
    do {                                                                        \
        uint32_t e_next = vsha1h_u32(vgetq_lane_u32(abcd, 0));                  \
        abcd = op(abcd, e, vaddq_u32((m), (k)));                                \
        e = e_next;                                                             \
    } while (0)

// The message words of group g from those of groups g-4 .. g-1.
#define SHA1_SCHEDULE(m0, m1, m2, m3)                                           \
    ((m0) = vsha1su1q_u32(vsha1su0q_u32((m0), (m1), (m2)), (m3)))

__attribute__((target("+crypto")))
void sha1_compress_armv8(uint32_t state[5], const unsigned char *data, size_t blocks)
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

#endif
