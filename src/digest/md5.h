// MD5 message digest over a byte stream that arrives in pieces of any size.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct md5_context {
    uint32_t state[4];        // chaining values A, B, C, D
    uint64_t block_count;     // 64-byte blocks compressed so far
    unsigned char buffer[64]; // the block being filled
    int32_t buffered;         // bytes held in buffer, 0 to 63 between calls
};

void md5_init(md5_context *ctx);
void md5_update(md5_context *ctx, const unsigned char *data, uint32_t length);
// Pads the message, appends its length in bits (modulo 2^64, as MD5
// counts), and writes the digest.
void md5_final(md5_context *ctx, unsigned char digest[16]);

// The compression function: whole 64-byte blocks into the four state words.
void md5_compress(uint32_t state[4], const unsigned char *data, size_t blocks);
