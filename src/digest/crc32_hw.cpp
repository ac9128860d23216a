// CRC-32 with the processor's own instructions: folding with the carry-less
// multiply on x86 and x86_64, the CRC32 instructions of ARMv8 on arm64.
// Other processors, and those without the instructions, use the tables.
#include "digest/crc32_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

bool crc32_hw_supported()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & bit_PCLMUL) && (edx & bit_SSE2);
}

// x^n mod P, bit i holding the coefficient of x^i; P is the polynomial
// x^32 + 0x04c11db7, the unreflected form of 0xedb88320.
static constexpr uint32_t x_power_mod(int n)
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
static constexpr uint64_t fold_factor(int n)
{
    const uint32_t r = x_power_mod(n);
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
static constexpr uint64_t FOLD_128_LOW = fold_factor(128 + 63);
static constexpr uint64_t FOLD_128_HIGH = fold_factor(128 - 1);
static constexpr uint64_t FOLD_512_LOW = fold_factor(512 + 63);
static constexpr uint64_t FOLD_512_HIGH = fold_factor(512 - 1);

__attribute__((target("pclmul,sse2")))
static inline __m128i load(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// x folded one step on, added to the register that it lands on.
__attribute__((target("pclmul,sse2")))
static inline __m128i fold(__m128i x, __m128i factors, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(x, factors, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, factors, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse2")))
uint32_t crc32_update_hw(uint32_t crc, const unsigned char *p, size_t n)
{
    if (n < 16)
        return crc32_update_table(crc, p, n);

    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(FOLD_128_HIGH),
                                         static_cast<long long>(FOLD_128_LOW));
    // The running value is the remainder so far: added to the first 32
    // message bits, it lets the rest start from zero.
    const __m128i start = _mm_cvtsi32_si128(static_cast<int>(crc));
    __m128i x;
    if (n >= 64) {
        // Four registers, each folded 512 bits on, keep four products in flight.
        const __m128i by512 = _mm_set_epi64x(static_cast<long long>(FOLD_512_HIGH),
                                             static_cast<long long>(FOLD_512_LOW));
        __m128i x0 = _mm_xor_si128(load(p), start);
        __m128i x1 = load(p + 16);
        __m128i x2 = load(p + 32);
        __m128i x3 = load(p + 48);
        for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
            x0 = fold(x0, by512, load(p));
            x1 = fold(x1, by512, load(p + 16));
            x2 = fold(x2, by512, load(p + 32));
            x3 = fold(x3, by512, load(p + 48));
        }
        x = fold(fold(fold(x0, by128, x1), by128, x2), by128, x3);
    } else {
        x = _mm_xor_si128(load(p), start);
        p += 16;
        n -= 16;
    }
    for (; n >= 16; p += 16, n -= 16)
        x = fold(x, by128, load(p));

    // The register is now a 16-byte message with the same remainder as all
    // that came before; the tables finish it and the tail.
    unsigned char rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rest), x);
    return crc32_update_table(crc32_update_table(0, rest, sizeof rest), p, n);
}

#elif defined(__aarch64__)

#include <arm_acle.h>
#include <sys/auxv.h>

#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1UL << 7)
#endif

bool crc32_hw_supported()
{
    return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
}

static inline uint64_t load_le64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// The CRC32 instructions use this very polynomial, reflected, with the
// running value in and out and no inversion of their own.
__attribute__((target("+crc")))
uint32_t crc32_update_hw(uint32_t crc, const unsigned char *p, size_t n)
{
    for (; n >= 8; p += 8, n -= 8)
        crc = __crc32d(crc, load_le64(p));
    for (; n > 0; p++, n--)
        crc = __crc32b(crc, *p);
    return crc;
}

#else

bool crc32_hw_supported()
{
    return false;
}

// Never called here: crc32_hw_supported() is false.
uint32_t crc32_update_hw(uint32_t crc, const unsigned char *p, size_t n)
{
    return crc32_update_table(crc, p, n);
}

#endif
