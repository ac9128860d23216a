// MD5, SHA-1 and CRC-32 of the same bytes at once.
#pragma once

#include <stdint.h>

#include "digest/md5.h"
#include "digest/sha1.h"

struct md5_sha1_crc32_context {
    md5_context md5;
    sha1_context sha1;
    uint32_t crc; // the running CRC-32
};

// Starts all three; the CRC tables are built here too.
void md5_sha1_crc32_init(md5_sha1_crc32_context *ctx);

// Absorbs the bytes into all three, with the same results as md5_update,
// sha1_update and crc32_update on each. Where digest_paths() has
// DIGEST_STITCHED, and the MD5 and SHA-1 contexts are at the same place in
// their blocks (as when they have had the same bytes), the whole blocks run
// stitched together, a block of each in one instruction stream: MD5 is one
// long chain of dependent additions that leaves most of the core idle, and
// the SHA-1 and CRC instructions run on other units beside it.
void md5_sha1_crc32_update(md5_sha1_crc32_context *ctx, const unsigned char *data, uint32_t length);

// Pads and finishes MD5 and SHA-1 and writes the three results: the MD5
// digest, the SHA-1 digest (also left in ctx->sha1.buffer[0..19]) and the
// CRC-32 itself, the running value inverted.
void md5_sha1_crc32_final(md5_sha1_crc32_context *ctx, unsigned char md5[16], unsigned char sha1[20],
                          uint32_t *crc32);
