// CRC-32 by folding with the carry-less multiply of x86 and x86_64, in
// steps that a caller can run between other work: start four registers on
// the first 64 bytes, fold each further 64 bytes into them, and finish.
// Every function here needs the target below. For the PCLMUL variant and
// the stitched one.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#include "digest/variants.h"

#define CRC32_X86_TARGET __attribute__((target("pclmul,sse2"), always_inline))

// x^n mod P, bit i holding the coefficient of x^i; P is the polynomial
// x^32 + 0x04c11db7, the unreflected form of 0xedb88320.
static constexpr uint32_t crc32_x_power_mod(int n)
{
    uint64_t r = 1;
    for (int i = 0; i < n; i++) {
        r <<= 1;
        if (r >> 32)
            r ^= 0x104c11db7;
    }
    return static_cast<uint32_t>(r);
}

// x^n mod P in the order of a register: the coefficient of x^i in bit 63 - i.
static constexpr uint64_t crc32_fold_factor(int n)
{
    const uint32_t r = crc32_x_power_mod(n);
    uint64_t v = 0;
    for (int i = 0; i < 32; i++)
        if (r >> i & 1)
            v |= uint64_t{1} << (63 - i);
    return v;
}

// A 16-byte register holds 128 message bits, the first (bit 0 of byte 0)
// the coefficient of x^127. Its low half H carries x^127 .. x^64 and its
// high half L x^63 .. x^0. Moving the register D bits further down the
// message multiplies it by x^D, and modulo P
//     (H x^64 + L) x^D  =  H (x^(D+64) mod P) + L (x^D mod P),
// a product of at most 96 bits that is added to the register D bits on.
// A carry-less product of two halves in register order comes out one place
// short (the coefficient of x^i lands where x^(i+1) belongs), so the
// factors are those of D + 63 and D - 1.
static constexpr uint64_t CRC32_FOLD_128_LOW = crc32_fold_factor(128 + 63);
static constexpr uint64_t CRC32_FOLD_128_HIGH = crc32_fold_factor(128 - 1);
static constexpr uint64_t CRC32_FOLD_512_LOW = crc32_fold_factor(512 + 63);
static constexpr uint64_t CRC32_FOLD_512_HIGH = crc32_fold_factor(512 - 1);

CRC32_X86_TARGET static inline __m128i crc32_x86_load(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// x folded one step on, added to the register that it lands on.
CRC32_X86_TARGET static inline __m128i crc32_x86_fold(__m128i x, uint64_t low, uint64_t high, __m128i next)
{
    const __m128i factors = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    const __m128i l = _mm_clmulepi64_si128(x, factors, 0x00);
    const __m128i h = _mm_clmulepi64_si128(x, factors, 0x11);
    return _mm_xor_si128(_mm_xor_si128(l, h), next);
}

CRC32_X86_TARGET static inline __m128i crc32_x86_fold_128(__m128i x, __m128i next)
{
    return crc32_x86_fold(x, CRC32_FOLD_128_LOW, CRC32_FOLD_128_HIGH, next);
}

// Four registers, each folded 512 bits on, keep four products in flight.
struct Crc32X86 {
    __m128i x[4];
};

// The running value is the remainder so far: added to the first 32
// message bits, it lets the rest start from zero.
CRC32_X86_TARGET static inline __m128i crc32_x86_first(uint32_t crc, const unsigned char *p)
{
    return _mm_xor_si128(crc32_x86_load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
}

CRC32_X86_TARGET static inline void crc32_x86_start(Crc32X86 &s, uint32_t crc, const unsigned char *block)
{
    s.x[0] = crc32_x86_first(crc, block);
    for (int i = 1; i < 4; i++)
        s.x[i] = crc32_x86_load(block + 16 * i);
}

CRC32_X86_TARGET static inline void crc32_x86_next(Crc32X86 &s, const unsigned char *block)
{
    for (int i = 0; i < 4; i++)
        s.x[i] = crc32_x86_fold(s.x[i], CRC32_FOLD_512_LOW, CRC32_FOLD_512_HIGH,
                                crc32_x86_load(block + 16 * i));
}

CRC32_X86_TARGET static inline __m128i crc32_x86_merge(const Crc32X86 &s)
{
    return crc32_x86_fold_128(crc32_x86_fold_128(crc32_x86_fold_128(s.x[0], s.x[1]), s.x[2]), s.x[3]);
}

// The register is a 16-byte message with the same remainder as all that
// came before it; the portable variant turns it into the running value.
CRC32_X86_TARGET static inline uint32_t crc32_x86_finish(__m128i x)
{
    unsigned char rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rest), x);
    return crc32_update_portable(0, rest, sizeof rest);
}
