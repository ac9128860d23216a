// What MD5 and SHA-1 do alike around their compression functions: their
// contexts hold the state words, the count of compressed blocks and the
// partial block, and both pad the message the same way. compress takes
// whole 64-byte blocks into ctx->state.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

constexpr uint32_t DIGEST_BLOCK = 64;

using DigestCompress = void (*)(uint32_t *state, const unsigned char *data, size_t blocks);

// Starts a message: the algorithm's initial state words, nothing counted
// and nothing held.
template <typename Context, size_t words>
inline void digest_start(Context *ctx, const uint32_t (&initial)[words])
{
    static_assert(sizeof(Context::state) == sizeof initial);
    memcpy(ctx->state, initial, sizeof initial);
    ctx->block_count = 0;
    ctx->buffered = 0;
}

// Takes the bytes into the context. A block that becomes full is
// compressed at once, so buffered is below 64 afterwards; whole blocks are
// compressed straight from the caller's memory.
template <typename Context, DigestCompress compress>
inline void digest_absorb(Context *ctx, const unsigned char *data, uint32_t length)
{
    if (length == 0)
        return; // data may then be null, which memcpy must not see
    if (ctx->buffered != 0) {
        uint32_t take = DIGEST_BLOCK - static_cast<uint32_t>(ctx->buffered);
        if (take > length)
            take = length;
        memcpy(ctx->buffer + ctx->buffered, data, take);
        ctx->buffered += static_cast<int32_t>(take);
        if (static_cast<uint32_t>(ctx->buffered) < DIGEST_BLOCK)
            return;
        compress(ctx->state, ctx->buffer, 1);
        ctx->block_count++;
        ctx->buffered = 0;
        data += take;
        length -= take;
    }
    const uint32_t blocks = length / DIGEST_BLOCK;
    if (blocks > 0) {
        compress(ctx->state, data, blocks);
        ctx->block_count += blocks;
        data += blocks * DIGEST_BLOCK;
        length -= blocks * DIGEST_BLOCK;
    }
    if (length > 0) {
        memcpy(ctx->buffer, data, length);
        ctx->buffered = static_cast<int32_t>(length);
    }
}

// Pads the message with the one set bit, zeros and its length in bits
// (modulo 2^64) in buffer[56..63], compresses the last block or blocks,
// and writes the state words as the digest. MD5 and SHA-1 differ only in
// the byte order of the two stores.
template <typename Context, DigestCompress compress, void (*store_length)(unsigned char *, uint64_t),
          void (*store_word)(unsigned char *, uint32_t)>
inline void digest_finish(Context *ctx, unsigned char *digest)
{
    const uint64_t bits = (ctx->block_count * DIGEST_BLOCK + static_cast<uint32_t>(ctx->buffered)) * 8;
    uint32_t p = static_cast<uint32_t>(ctx->buffered);
    ctx->buffer[p++] = 0x80;
    if (p > 56) {
        memset(ctx->buffer + p, 0, DIGEST_BLOCK - p);
        compress(ctx->state, ctx->buffer, 1);
        p = 0;
    }
    memset(ctx->buffer + p, 0, 56 - p);
    store_length(ctx->buffer + 56, bits);
    compress(ctx->state, ctx->buffer, 1);
    for (size_t i = 0; i < sizeof(Context::state) / 4; i++)
        store_word(digest + 4 * i, ctx->state[i]);
}
