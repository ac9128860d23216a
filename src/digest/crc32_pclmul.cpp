// CRC-32 by folding with the carry-less multiply: the variant for x86 and
// x86_64 processors with PCLMUL, built for those processors only.
#if defined(__x86_64__) || defined(__i386__)

#include "digest/crc32_pclmul.h"

__attribute__((target("pclmul,sse2")))
uint32_t crc32_update_pclmul(uint32_t crc, const unsigned char *p, size_t n)
{
    if (n < 16)
        return crc32_update_portable(crc, p, n);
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
    return crc32_update_portable(crc32_x86_finish(x), p, n);
}

#endif
