// SHA-1 compression with the SHA extensions: the variant for x86 and
// x86_64 processors that have them, built for those processors only.
#if defined(__x86_64__) || defined(__i386__)

#include "digest/sha1_shani.h"
#include "digest/variants.h"

__attribute__((target("sha,ssse3,sse4.1")))
void sha1_compress_shani(uint32_t state[5], const unsigned char *data, size_t blocks)
{
    Sha1X86 s;
    sha1_x86_load(s, state);
    for (; blocks > 0; blocks--, data += 64)
        sha1_x86_block(s, data);
    sha1_x86_store(s, state);
}

#endif
