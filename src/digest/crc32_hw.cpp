// CRC-32 with the processor's own instructions: folding with the carry-less
// multiply on x86 and x86_64, the CRC32 instructions of ARMv8 on arm64.
// Other processors, and those without the instructions, use the tables.
#include "digest/crc32_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include "digest/crc32_x86.h"

__attribute__((target("pclmul,sse2")))
uint32_t crc32_update_hw(uint32_t crc, const unsigned char *p, size_t n)
{
    if (n < 16)
        return crc32_update_table(crc, p, n);
    __m128i x;
    if (n >= 64) {
        Crc32X86 s;
        crc32_x86_start(s, crc, p);
        for (p += 64, n -= 64; n >= 64; p += 64, n -= 64)
            crc32_x86_next(s, p);
        x = crc32_x86_merge(s);
    } else {
        x = crc32_x86_first(crc, p);
        p += 16;
        n -= 16;
    }
    for (; n >= 16; p += 16, n -= 16)
        x = crc32_x86_fold_128(x, crc32_x86_load(p));
    return crc32_update_table(crc32_x86_finish(x), p, n);
}

#elif defined(__aarch64__)

#include <arm_acle.h>

#include "digest/bytes.h"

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

// Never called: this build has no DIGEST_CRC32_HW.
uint32_t crc32_update_hw(uint32_t crc, const unsigned char *p, size_t n)
{
    return crc32_update_table(crc, p, n);
}

#endif
