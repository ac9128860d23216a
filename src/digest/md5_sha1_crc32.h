// MD5, SHA-1 and CRC-32 of the same bytes at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "digest/md5.h"
#include "digest/sha1.h"

struct md5_sha1_crc32_context {
    md5_context md5;
    sha1_context sha1;
    uint32_t crc; // the running CRC-32
};

void md5_sha1_crc32_init(md5_sha1_crc32_context *ctx);

// Takes the bytes into all three, with the same results as md5_update,
// sha1_update and crc32_update on each. Where the MD5 and SHA-1 contexts
// are at the same place in their blocks (as when they have had the same
// bytes), the whole blocks go to md5_sha1_crc32_blocks.
void md5_sha1_crc32_update(md5_sha1_crc32_context *ctx, const unsigned char *data, uint32_t length);

// Pads and finishes MD5 and SHA-1 and writes the three results: the MD5
// digest, the SHA-1 digest and the CRC-32 itself, the running value
// inverted.
void md5_sha1_crc32_final(md5_sha1_crc32_context *ctx, unsigned char md5[16], unsigned char sha1[20],
                          uint32_t *crc32);

// Whole 64-byte blocks into the MD5 and SHA-1 states and the running
// CRC-32 at once, with the variant that dispatch.cpp chooses; returns the
// new running CRC. The stitched variant runs a block of each in one
// instruction stream: MD5 is one long chain of dependent additions that
// leaves most of the core idle, and the SHA-1 and CRC instructions run on
// other units beside it.
[[nodiscard]] uint32_t md5_sha1_crc32_blocks(uint32_t md5_state[4], uint32_t sha1_state[5], uint32_t crc,
                                             const unsigned char *data, size_t blocks);
