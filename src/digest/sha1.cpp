// The SHA-1 engine: init, update, final and the portable compression function.
#include "digest/sha1.h"

#include "digest/block_buffer.h"
#include "digest/bytes.h"
#include "digest/variants.h"

// FIPS 180-4, section 5.3.1.
static constexpr uint32_t SHA1_INITIAL[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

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

void sha1_compress_portable(uint32_t state[5], const unsigned char *data, size_t blocks)
{
    for (; blocks > 0; blocks--, data += DIGEST_BLOCK) {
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

void sha1_init(sha1_context *ctx)
{
    digest_start(ctx, SHA1_INITIAL);
}

void sha1_update(sha1_context *ctx, const unsigned char *data, uint32_t length)
{
    digest_absorb<sha1_context, sha1_compress>(ctx, data, length);
}

void sha1_final(sha1_context *ctx, unsigned char digest[20])
{
    digest_finish<sha1_context, sha1_compress, store_be64, store_be32>(ctx, digest);
}
