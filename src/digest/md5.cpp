// The MD5 engine: init, update, final and the compression function.
#include "digest/md5.h"

#include <string.h>

#include "digest/bytes.h"
#include "digest/md5_steps.h"

// The padding always starts with one set bit; the rest is zero.
static constexpr unsigned char md5_padding[64] = {0x80};

#define MD5_NOTHING(i)

static void md5_transform(uint32_t state[4], const unsigned char *block)
{
    MD5_COMPRESS(state, block, MD5_NOTHING);
}

void md5_init(md5_context *ctx)
{
    ctx->bit_count[0] = 0;
    ctx->bit_count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void md5_update(md5_context *ctx, const unsigned char *data, uint32_t length)
{
    uint32_t index = (ctx->bit_count[0] >> 3) & 63;

    md5_count(ctx->bit_count, length);

    uint32_t room = 64 - index;
    uint32_t i = 0;
    if (length >= room) {
        memcpy(ctx->buffer + index, data, room);
        md5_transform(ctx->state, ctx->buffer);
        // Whole blocks are mixed straight from the caller's memory.
        for (i = room; length - i >= 64; i += 64)
            md5_transform(ctx->state, data + i);
        index = 0;
    }
    if (length > i)
        memcpy(ctx->buffer + index, data + i, length - i);
}

void md5_final(md5_context *ctx, unsigned char digest[16])
{
    // Saved first: the padding below adds to the count as well.
    unsigned char bits[8];
    store_le32(bits, ctx->bit_count[0]);
    store_le32(bits + 4, ctx->bit_count[1]);

    uint32_t index = (ctx->bit_count[0] >> 3) & 63;
    uint32_t pad_length = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, md5_padding, pad_length);
    md5_update(ctx, bits, 8);

    for (int i = 0; i < 4; i++)
        store_le32(digest + 4 * i, ctx->state[i]);
}
