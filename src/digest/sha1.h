// SHA-1 message digest over a byte stream that arrives in pieces of any size.
// After sha1_final the digest is in buffer[0..19] of the context.
#pragma once

#include <stdint.h>

struct sha1_context {
    uint32_t state[5];     // chaining values H0 to H4
    uint64_t block_count;  // 64-byte blocks compressed so far; 64 bits, so every length is exact
    unsigned char buffer[64]; // the block being filled; the digest after sha1_final
    int32_t buffered;      // bytes held in buffer, 0 to 64
};

void sha1_init(sha1_context *ctx);
// data may be null: then the call only compresses a full buffer, if there is one.
void sha1_update(sha1_context *ctx, const unsigned char *data, uint32_t length);
void sha1_final(sha1_context *ctx);
