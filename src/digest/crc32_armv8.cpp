// CRC-32 with the CRC32 instructions of ARMv8: the variant for arm64
// processors that have them, built for arm64 only.
#if defined(__aarch64__)

#include <arm_acle.h>

#include "digest/bytes.h"
#include "digest/variants.h"

// The CRC32 instructions use this very polynomial, reflected, with the
// running value in and out and no inversion of their own.
__attribute__((target("+crc")))
uint32_t crc32_update_armv8(uint32_t crc, const unsigned char *p, size_t n)
{
    for (; n >= 8; p += 8, n -= 8)
        crc = __crc32d(crc, load_le64(p));
    for (; n > 0; p++, n--)
        crc = __crc32b(crc, *p);
    return crc;
}

#endif
