// The 64 steps of the MD5 compression function (RFC 1321, section 3.4), for
// the engine and for the variant that runs them stitched with SHA-1. They work
// on the variables a, b, c, d and the message words x[0..15] of the caller,
// or, in MD5_COMPRESS, mix one whole block into four state words.
#pragma once

#include <stdint.h>

#include "digest/bytes.h"

// Turns one 64-byte block into an update of four state words, with every step expanded in place by
// macros rather than called. MD5_COMPRESS loads the block as sixteen little-endian words, copies
// the state into a, b, c and d, runs MD5_STEPS over them and adds the results back to the state.
// The macros refer to x, a, b, c and d by name, so MD5_STEPS compiles only where those variables
// are in scope. AFTER expands in that same scope with a literal step number, which lets it be a
// template argument; the work it adds must leave those variables unchanged.
static inline uint32_t md5_rotl(uint32_t x, int s)
{
    // The shift must be 1 to 31, since a shift of 0 would make the right-hand part x >> 32, which
    // is undefined for a 32-bit value; the steps below pass 4 to 23. Because x is unsigned, bits
    // pushed off the top are dropped on the left and zeros come in on the right, so the two parts
    // never overlap. For x = 0x80000001 and s = 4 they are 0x10 and 0x8, giving 0x18.
    return (x << s) | (x >> (32 - s));
}

// The four auxiliary functions. F and G are written in forms with the same
// value but a shorter dependency chain: in G the two terms never share a set
// bit, so adding them equals or-ing them and lets the additions be reordered.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A result bit is set where an odd number of the three inputs have it set: 0xC, 0xA and 0x9 give
// 0xF. The value is the same in whatever order the inputs come, but every one of them affects
// every bit, so unlike G it has no term that could be selected away by another input.
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
// Where a bit of z is set the result is x ^ y, and where it is clear the result is the inverse of
// y, whatever x holds. With x = 0xC, y = 0xA and z = 0x9 the low four bits come out as 0100, and
// the upper 28 bits, clear in all three, come out set: 0xFFFFFFF4.
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Only a is written; b, c and d must still hold their old values when the second line adds b after
// the rotation. MD5_STEPS passes the variables one place round each time, so the word written by
// one step is the b of the next, and after four steps the roles are back where they began. Sums
// wrap modulo 2^32, as MD5 requires. With MD5_H, a = 1, b = 2, c = d = 0, x = 3, t = 4 and s = 4,
// the sum is 10, the rotation gives 160 and the result is 162. The arguments are expanded more
// than once, so they must have no side effects.
#define MD5_STEP(f, a, b, c, d, x, t, s)                                        \
    do {                                                                        \
        (a) += f((b), (c), (d)) + (x) + static_cast<uint32_t>(t);               \
        (a) = md5_rotl((a), (s)) + (b);                                         \
    } while (0)

// The b here is the word the previous step has just written, so it is the last input to be ready.
// The first line leaves it out and can be worked out early; only the addition of b & d has to
// wait. Both additions must come before the rotation, though their order between themselves does
// not change the sum. With b = 0xC, c = 0xA and d = 0x9, the terms are 0xA & ~0x9 = 0x2 and 0xC &
// 0x9 = 0x8, which add to 0xA with no carry, just as or-ing them would.
#define MD5_STEP_G(a, b, c, d, x, t, s)                                         \
    do {                                                                        \
        (a) += (x) + static_cast<uint32_t>(t) + ((c) & ~(d));                   \
        (a) += (b) & (d);                                                       \
        (a) = md5_rotl((a), (s)) + (b);                                         \
    } while (0)

// All 64 steps; AFTER(i) follows step i, so that a caller can put other
// work between them.
#define MD5_STEPS(AFTER)                                                        \
    /* Round 1 */                                                               \
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7); AFTER(0);                 \
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12); AFTER(1);                \
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17); AFTER(2);                \
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22); AFTER(3);                \
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7); AFTER(4);                 \
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12); AFTER(5);                \
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17); AFTER(6);                \
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22); AFTER(7);                \
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7); AFTER(8);                 \
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12); AFTER(9);                \
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17); AFTER(10);              \
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22); AFTER(11);              \
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7); AFTER(12);               \
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12); AFTER(13);              \
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17); AFTER(14);              \
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22); AFTER(15);              \
                                                                                \
    /* Round 2: G(b, c, d) = (b & d) | (c & ~d) */                              \
    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5); AFTER(16);                     \
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9); AFTER(17);                     \
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14); AFTER(18);                   \
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20); AFTER(19);                    \
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5); AFTER(20);                     \
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9); AFTER(21);                    \
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14); AFTER(22);                   \
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20); AFTER(23);                    \
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5); AFTER(24);                     \
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9); AFTER(25);                    \
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14); AFTER(26);                    \
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20); AFTER(27);                    \
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5); AFTER(28);                    \
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9); AFTER(29);                     \
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14); AFTER(30);                    \
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20); AFTER(31);                   \
                                                                                \
    /* Round 3 */                                                               \
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4); AFTER(32);                \
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11); AFTER(33);               \
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16); AFTER(34);              \
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23); AFTER(35);              \
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4); AFTER(36);                \
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11); AFTER(37);               \
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16); AFTER(38);               \
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23); AFTER(39);              \
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4); AFTER(40);               \
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11); AFTER(41);               \
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16); AFTER(42);               \
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23); AFTER(43);               \
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4); AFTER(44);                \
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11); AFTER(45);              \
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16); AFTER(46);              \
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23); AFTER(47);               \
                                                                                \
    /* Round 4 */                                                               \
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6); AFTER(48);                \
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10); AFTER(49);               \
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15); AFTER(50);              \
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21); AFTER(51);               \
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6); AFTER(52);               \
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10); AFTER(53);               \
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15); AFTER(54);              \
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21); AFTER(55);               \
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6); AFTER(56);                \
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10); AFTER(57);              \
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15); AFTER(58);               \
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21); AFTER(59);              \
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6); AFTER(60);                \
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10); AFTER(61);              \
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15); AFTER(62);               \
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21); AFTER(63);

// Mixes the 64-byte block into state[0..3]; AFTER(i) follows step i. The
// block is only read, and its words are held in a local array.
#define MD5_COMPRESS(state, block, AFTER)                                       \
    do {                                                                        \
        uint32_t x[16];                                                         \
        for (int i = 0; i < 16; i++)                                            \
            x[i] = load_le32((block) + 4 * i);                                  \
        uint32_t a = (state)[0], b = (state)[1], c = (state)[2], d = (state)[3]; \
        MD5_STEPS(AFTER);                                                       \
        (state)[0] += a;                                                        \
        (state)[1] += b;                                                        \
        (state)[2] += c;                                                        \
        (state)[3] += d;                                                        \
    } while (0)
