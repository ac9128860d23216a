// MD5, SHA-1 and CRC-32 of the same bytes, stitched together where the
// processor allows.
#include "digest/md5_sha1_crc32.h"

#include <string.h>

#include "digest/cpu.h"
#include "digest/crc32.h"
#include "digest/md5_steps.h"

constexpr uint32_t BLOCK = 64;
constexpr uint32_t SPAN = 4096;

// Feeds the bytes a span at a time: the MD5 and SHA-1 of each block in
// turn, so that the processor can overlap the two as far as it finds
// independent work, then the CRC of the span while it is still in the
// nearest cache.
static void update_in_turn(md5_sha1_crc32_context *ctx, const unsigned char *data, uint32_t length)
{
    while (length > 0) {
        const uint32_t span = length < SPAN ? length : SPAN;
        uint32_t n = span;
        const unsigned char *p = data;
        for (; n >= BLOCK; p += BLOCK, n -= BLOCK) {
            md5_update(&ctx->md5, p, BLOCK);
            sha1_update(&ctx->sha1, p, BLOCK);
        }
        md5_update(&ctx->md5, p, n);
        sha1_update(&ctx->sha1, p, n);
        ctx->crc = crc32_update(ctx->crc, data, span);
        data += span;
        length -= span;
    }
}

#if defined(__x86_64__) || defined(__i386__)

#include "digest/crc32_x86.h"
#include "digest/sha1_x86.h"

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
            crc32_x86_next(c, block + BLOCK);
    }
}

#define BETWEEN_STEPS(i) between_steps<i>(sha1_regs, crc_regs, block, blocks > 1)

__attribute__((STITCH_TARGET))
static uint32_t stitched_blocks(uint32_t md5_state[4], uint32_t sha1_state[5], uint32_t crc,
                                const unsigned char *block, uint32_t blocks)
{
    Sha1X86 sha1_regs;
    sha1_x86_load(sha1_regs, sha1_state);
    Crc32X86 crc_regs;
    crc32_x86_start(crc_regs, crc, block);
    for (; blocks > 0; blocks--, block += BLOCK)
        MD5_COMPRESS(md5_state, block, BETWEEN_STEPS);
    sha1_x86_store(sha1_regs, sha1_state);
    return crc32_x86_finish(crc32_x86_merge(crc_regs));
}

// Up to the next block boundary through the engines, which then hold no
// partial block; whole blocks stitched; the rest through the engines.
static void update_stitched(md5_sha1_crc32_context *ctx, const unsigned char *data, uint32_t length)
{
    const uint32_t fill = (ctx->md5.bit_count[0] >> 3) & 63;
    if (static_cast<int32_t>(fill) != ctx->sha1.buffered) {
        update_in_turn(ctx, data, length);
        return;
    }
    uint32_t head = (BLOCK - fill) % BLOCK;
    if (head > length)
        head = length;
    update_in_turn(ctx, data, head);
    data += head;
    length -= head;

    const uint32_t blocks = length / BLOCK;
    if (blocks > 0) {
        ctx->crc = stitched_blocks(ctx->md5.state, ctx->sha1.state, ctx->crc, data, blocks);
        // The counts as md5_update and sha1_update keep them: MD5 adds the
        // bits to its 64-bit count, SHA-1 counts the blocks.
        const uint32_t bytes = blocks * BLOCK;
        md5_count(ctx->md5.bit_count, bytes);
        ctx->sha1.block_count += blocks;
        data += bytes;
        length -= bytes;
    }
    update_in_turn(ctx, data, length);
}

#else

// Never called: this build has no DIGEST_STITCHED.
static void update_stitched(md5_sha1_crc32_context *ctx, const unsigned char *data, uint32_t length)
{
    update_in_turn(ctx, data, length);
}

#endif

void md5_sha1_crc32_init(md5_sha1_crc32_context *ctx)
{
    md5_init(&ctx->md5);
    sha1_init(&ctx->sha1);
    crc32_init();
    ctx->crc = CRC32_INITIAL;
}

void md5_sha1_crc32_update(md5_sha1_crc32_context *ctx, const unsigned char *data, uint32_t length)
{
    if (digest_paths() & DIGEST_STITCHED)
        update_stitched(ctx, data, length);
    else
        update_in_turn(ctx, data, length);
}

void md5_sha1_crc32_final(md5_sha1_crc32_context *ctx, unsigned char md5[16], unsigned char sha1[20],
                          uint32_t *crc32)
{
    md5_final(&ctx->md5, md5);
    sha1_final(&ctx->sha1);
    memcpy(sha1, ctx->sha1.buffer, 20);
    *crc32 = ctx->crc ^ CRC32_INITIAL;
}
