// The MD5 engine: init, update, final and the compression function, the
// one variant MD5 has.
#include "digest/md5.h"

#include "digest/block_buffer.h"
#include "digest/bytes.h"
#include "digest/md5_steps.h"

#define MD5_NOTHING(i)

void md5_compress(uint32_t state[4], const unsigned char *data, size_t blocks)
{
    for (; blocks > 0; blocks--, data += DIGEST_BLOCK)
        MD5_COMPRESS(state, data, MD5_NOTHING);
}

void md5_init(md5_context *ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->block_count = 0;
    ctx->buffered = 0;
}

void md5_update(md5_context *ctx, const unsigned char *data, uint32_t length)
{
    digest_absorb<md5_context, md5_compress>(ctx, data, length);
}

void md5_final(md5_context *ctx, unsigned char digest[16])
{
    digest_finish<md5_context, md5_compress, store_le64, store_le32, 4>(ctx, digest);
}
