// MD5, SHA-1 and CRC-32 of the same whole blocks in one instruction
// stream: the variant for x86 and x86_64 processors with the SHA
// extensions and PCLMUL, built for those processors only.
#if defined(__x86_64__) || defined(__i386__)

#include "digest/block_buffer.h"
#include "digest/crc32_pclmul.h"
#include "digest/md5_steps.h"
#include "digest/sha1_shani.h"
#include "digest/variants.h"

#define STITCH_TARGET target("sha,ssse3,sse4.1,pclmul")

// Between the MD5 steps: one SHA-1 group after every third step (the twenty
// groups spread over the first 58), and halfway through the block the
// CRC of the next block, if there is one.
template <int i>
__attribute__((STITCH_TARGET, always_inline)) static inline void between_steps(Sha1X86 &s, Crc32X86 &c,
                                                                                const unsigned char *block,
                                                                                bool more)
{
    if constexpr (i % 3 == 0 && i / 3 < 20)
        sha1_x86_group<i / 3>(s, block);
    if constexpr (i == 32) {
        if (more)
            crc32_x86_next(c, block + DIGEST_BLOCK);
    }
}

#define BETWEEN_STEPS(i) between_steps<i>(sha1_regs, crc_regs, block, blocks > 1)

__attribute__((STITCH_TARGET))
uint32_t md5_sha1_crc32_blocks_stitched(uint32_t md5_state[4], uint32_t sha1_state[5], uint32_t crc,
                                        const unsigned char *block, size_t blocks)
{
    if (blocks == 0)
        return crc; // the CRC registers start on a whole first block
    Sha1X86 sha1_regs;
    sha1_x86_load(sha1_regs, sha1_state);
    Crc32X86 crc_regs;
    crc32_x86_start(crc_regs, crc, block);
    for (; blocks > 0; blocks--, block += DIGEST_BLOCK)
        MD5_COMPRESS(md5_state, block, BETWEEN_STEPS);
    sha1_x86_store(sha1_regs, sha1_state);
    return crc32_x86_finish(crc32_x86_merge(crc_regs));
}

#endif
