// The SHA-1 engine: init, update, final and the portable compression function.
#include "digest/sha1.h"

#include <string.h>

#include "digest/bytes.h"
#include "digest/cpu.h"
#include "digest/sha1_transform.h"

static inline uint32_t rotl(uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

// The step functions. Maj adds two terms that never share a set bit, which
// equals or-ing them and shortens the dependency chain.
#define SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define SHA1_MAJ(x, y, z) (((x) & (y)) + ((z) & ((x) ^ (y))))

// Schedule word t: the first 16 come from the block, the rest from a
// circular window of 16, each the rotation of the words 3, 8, 14 and 16 back.
#define SHA1_W(t)                                                               \
    ((t) < 16 ? (w[(t) & 15] = load_be32(block + 4 * ((t) & 15)))               \
              : (w[(t) & 15] = rotl(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^     \
                                    w[((t) - 14) & 15] ^ w[(t) & 15], 1)))

#define SHA1_STEP(f, k, a, b, c, d, e, t)                                       \
    do {                                                                        \
        (e) += rotl((a), 5) + f((b), (c), (d)) + static_cast<uint32_t>(k) + SHA1_W(t); \
        (b) = rotl((b), 30);                                                    \
    } while (0)

// Five steps, after which the five variables are back in their places.
#define SHA1_FIVE(f, k, t)                                                      \
    do {                                                                        \
        SHA1_STEP(f, k, a, b, c, d, e, (t));                                    \
        SHA1_STEP(f, k, e, a, b, c, d, (t) + 1);                                \
        SHA1_STEP(f, k, d, e, a, b, c, (t) + 2);                                \
        SHA1_STEP(f, k, c, d, e, a, b, (t) + 3);                                \
        SHA1_STEP(f, k, b, c, d, e, a, (t) + 4);                                \
    } while (0)

void sha1_transform_portable(uint32_t state[5], const unsigned char *data, size_t blocks)
{
    for (; blocks > 0; blocks--, data += 64) {
        const unsigned char *block = data;
        uint32_t w[16];
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

        SHA1_FIVE(SHA1_CH, 0x5a827999, 0);
        SHA1_FIVE(SHA1_CH, 0x5a827999, 5);
        SHA1_FIVE(SHA1_CH, 0x5a827999, 10);
        SHA1_FIVE(SHA1_CH, 0x5a827999, 15);

        SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1, 20);
        SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1, 25);
        SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1, 30);
        SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1, 35);

        SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdc, 40);
        SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdc, 45);
        SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdc, 50);
        SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdc, 55);

        SHA1_FIVE(SHA1_PARITY, 0xca62c1d6, 60);
        SHA1_FIVE(SHA1_PARITY, 0xca62c1d6, 65);
        SHA1_FIVE(SHA1_PARITY, 0xca62c1d6, 70);
        SHA1_FIVE(SHA1_PARITY, 0xca62c1d6, 75);

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

static void sha1_transform(sha1_context *ctx, const unsigned char *data, size_t blocks)
{
    if (digest_paths() & DIGEST_SHA1_HW)
        sha1_transform_hw(ctx->state, data, blocks);
    else
        sha1_transform_portable(ctx->state, data, blocks);
}

static void sha1_complete(sha1_context *ctx, const unsigned char *data, size_t blocks)
{
    sha1_transform(ctx, data, blocks);
    ctx->block_count += blocks;
}

static void sha1_complete_buffer(sha1_context *ctx)
{
    sha1_complete(ctx, ctx->buffer, 1);
    ctx->buffered = 0;
}

void sha1_init(sha1_context *ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
    ctx->block_count = 0;
    ctx->buffered = 0;
}

void sha1_update(sha1_context *ctx, const unsigned char *data, uint32_t length)
{
    if (ctx->buffered == 64)
        sha1_complete_buffer(ctx);
    if (!data)
        return;

    if (ctx->buffered != 0) {
        uint32_t take = 64 - static_cast<uint32_t>(ctx->buffered);
        if (take > length)
            take = length;
        memcpy(ctx->buffer + ctx->buffered, data, take);
        ctx->buffered += static_cast<int32_t>(take);
        data += take;
        length -= take;
        if (ctx->buffered < 64)
            return;
        sha1_complete_buffer(ctx);
    }

    // Whole blocks are compressed straight from the caller's memory.
    if (length >= 64) {
        size_t blocks = length / 64;
        sha1_complete(ctx, data, blocks);
        data += blocks * 64;
        length -= static_cast<uint32_t>(blocks * 64);
    }
    if (length > 0) {
        memcpy(ctx->buffer, data, length);
        ctx->buffered = static_cast<int32_t>(length);
    }
}

void sha1_final(sha1_context *ctx)
{
    if (ctx->buffered == 64)
        sha1_complete_buffer(ctx);

    uint32_t p = static_cast<uint32_t>(ctx->buffered);
    uint64_t bit_length = (ctx->block_count * 64 + p) * 8;

    ctx->buffer[p] = 0x80;
    ctx->buffered++;
    if (p < 56) {
        memset(ctx->buffer + p + 1, 0, 55 - p);
    } else {
        memset(ctx->buffer + p + 1, 0, 63 - p);
        sha1_complete_buffer(ctx);
        memset(ctx->buffer, 0, 56);
    }
    store_be32(ctx->buffer + 56, static_cast<uint32_t>(bit_length >> 32));
    store_be32(ctx->buffer + 60, static_cast<uint32_t>(bit_length));
    sha1_transform(ctx, ctx->buffer, 1);

    for (int i = 0; i < 5; i++)
        store_be32(ctx->buffer + 4 * i, ctx->state[i]);
}
