// SHA-1 message digest over a byte stream that arrives in pieces of any size.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct sha1_context {
    uint32_t state[5];        // chaining values H0 to H4
    uint64_t block_count;     // 64-byte blocks compressed so far; 64 bits, so every length is exact
    unsigned char buffer[64]; // the block being filled
    int32_t buffered;         // bytes held in buffer, 0 to 63 between calls
};

void sha1_init(sha1_context *ctx);
void sha1_update(sha1_context *ctx, const unsigned char *data, uint32_t length);
// Pads the message, appends its length in bits, and writes the digest.
void sha1_final(sha1_context *ctx, unsigned char digest[20]);

// The compression function: whole 64-byte blocks into the five state
// words, with the variant that dispatch.cpp chooses.
void sha1_compress(uint32_t state[5], const unsigned char *data, size_t blocks);
