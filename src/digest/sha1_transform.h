// The SHA-1 compression functions behind the engine: the portable one and,
// where the processor has SHA-1 instructions, one that uses them. Each
// compresses `blocks` consecutive 64-byte blocks into the five state words.
#pragma once

#include <stddef.h>
#include <stdint.h>

void sha1_transform_portable(uint32_t state[5], const unsigned char *data, size_t blocks);

// Only to be called when digest_paths_available() has DIGEST_SHA1_HW.
void sha1_transform_hw(uint32_t state[5], const unsigned char *data, size_t blocks);
