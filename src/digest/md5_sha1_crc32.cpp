// MD5, SHA-1 and CRC-32 of the same bytes, and the portable variant of
// taking whole blocks into the three.
#include "digest/md5_sha1_crc32.h"

#include "digest/block_buffer.h"
#include "digest/crc32.h"
#include "digest/variants.h"

constexpr size_t SPAN = 4096;

// A span at a time: the MD5 and SHA-1 of each block in turn, so that the
// processor can overlap the two as far as it finds independent work, then
// the CRC of the span while it is still in the nearest cache.
uint32_t md5_sha1_crc32_blocks_in_turn(uint32_t md5_state[4], uint32_t sha1_state[5], uint32_t crc,
                                       const unsigned char *data, size_t blocks)
{
    while (blocks > 0) {
        const size_t span = blocks < SPAN / DIGEST_BLOCK ? blocks : SPAN / DIGEST_BLOCK;
        for (size_t i = 0; i < span; i++) {
            md5_compress(md5_state, data + i * DIGEST_BLOCK, 1);
            sha1_compress(sha1_state, data + i * DIGEST_BLOCK, 1);
        }
        crc = crc32_update(crc, data, span * DIGEST_BLOCK);
        data += span * DIGEST_BLOCK;
        blocks -= span;
    }
    return crc;
}

// Each engine by itself: for the bytes up to a block boundary, the bytes
// after the last whole block, and contexts at different places.
static void update_each(md5_sha1_crc32_context *ctx, const unsigned char *data, uint32_t length)
{
    md5_update(&ctx->md5, data, length);
    sha1_update(&ctx->sha1, data, length);
    ctx->crc = crc32_update(ctx->crc, data, length);
}

void md5_sha1_crc32_init(md5_sha1_crc32_context *ctx)
{
    md5_init(&ctx->md5);
    sha1_init(&ctx->sha1);
    ctx->crc = CRC32_INITIAL;
}

void md5_sha1_crc32_update(md5_sha1_crc32_context *ctx, const unsigned char *data, uint32_t length)
{
    if (ctx->md5.buffered != ctx->sha1.buffered) {
        update_each(ctx, data, length);
        return;
    }
    // Up to the next block boundary, after which neither engine holds a
    // partial block.
    uint32_t head = (DIGEST_BLOCK - static_cast<uint32_t>(ctx->md5.buffered)) % DIGEST_BLOCK;
    if (head > length)
        head = length;
    update_each(ctx, data, head);
    data += head;
    length -= head;

    const uint32_t blocks = length / DIGEST_BLOCK;
    if (blocks > 0) {
        ctx->crc = md5_sha1_crc32_blocks(ctx->md5.state, ctx->sha1.state, ctx->crc, data, blocks);
        ctx->md5.block_count += blocks;
        ctx->sha1.block_count += blocks;
        data += blocks * DIGEST_BLOCK;
        length -= blocks * DIGEST_BLOCK;
    }
    update_each(ctx, data, length);
}

void md5_sha1_crc32_final(md5_sha1_crc32_context *ctx, unsigned char md5[16], unsigned char sha1[20],
                          uint32_t *crc32)
{
    md5_final(&ctx->md5, md5);
    sha1_final(&ctx->sha1, sha1);
    *crc32 = ctx->crc ^ CRC32_INITIAL;
}
