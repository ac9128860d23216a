// MD5, SHA-1 and CRC-32 of the same bytes at once.
#pragma once

#include <stdint.h>

#include "digest/md5.h"
#include "digest/sha1.h"

// Absorbs the bytes into the two contexts and the running CRC, with the
// same results as md5_update, sha1_update and crc32_update on each; needs
// crc32_init first. Where digest_paths() has DIGEST_STITCHED, and both
// contexts are at the same place in their blocks (as when they have had
// the same bytes), the three run stitched together, a block of each in one
// instruction stream: MD5 is one long chain of dependent additions that
// leaves most of the core idle, and the SHA-1 and CRC instructions run on
// other units beside it.
void md5_sha1_crc32_update(md5_context *md5, sha1_context *sha1, uint32_t *crc, const unsigned char *data,
                           uint32_t length);
