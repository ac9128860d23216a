// MD5 message digest over a byte stream that arrives in pieces of any size.
#pragma once

#include <stdint.h>

struct md5_context {
    uint32_t bit_count[2]; // message length in bits mod 2^64: [0] low word, [1] high word
    uint32_t state[4];     // chaining values A, B, C, D
    unsigned char buffer[64]; // the block being filled; (bit_count[0] >> 3) & 63 bytes are held
};

void md5_init(md5_context *ctx);
void md5_update(md5_context *ctx, const unsigned char *data, uint32_t length);
void md5_final(md5_context *ctx, unsigned char digest[16]);
