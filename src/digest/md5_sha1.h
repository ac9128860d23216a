// MD5 and SHA-1 of the same bytes at once.
#pragma once

#include <stdint.h>

#include "digest/md5.h"
#include "digest/sha1.h"

// Absorbs the bytes into both contexts, with the same result as md5_update
// and sha1_update on each. Where the SHA extensions of x86 are present, and
// both contexts are at the same place in their blocks (as when they have had
// the same bytes), the two compression functions run stitched together: MD5
// is one long chain of dependent additions that leaves most of the core
// idle, and SHA-1's instructions run on other units beside it.
void md5_sha1_update(md5_context *md5, sha1_context *sha1, const unsigned char *data, uint32_t length);
