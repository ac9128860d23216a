// The MD5 engine: init, update, final and the compression function, the
// one variant MD5 has.
#include "digest/md5.h"

#include "digest/block_buffer.h"
#include "digest/bytes.h"
#include "digest/md5_steps.h"

// RFC 1321, section 3.3.
static constexpr uint32_t MD5_INITIAL[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

#define MD5_NOTHING(i)

void md5_compress(uint32_t state[4], const unsigned char *data, size_t blocks)
{
    for (; blocks > 0; blocks--, data += DIGEST_BLOCK)
        MD5_COMPRESS(state, data, MD5_NOTHING);
}

void md5_init(md5_context *ctx)
{
    digest_start(ctx, MD5_INITIAL);
}

void md5_update(md5_context *ctx, const unsigned char *data, uint32_t length)
{
    digest_absorb<md5_context, md5_compress>(ctx, data, length);
}

void md5_final(md5_context *ctx, unsigned char digest[16])
{
    digest_finish<md5_context, md5_compress, store_le64, store_le32>(ctx, digest);
}
