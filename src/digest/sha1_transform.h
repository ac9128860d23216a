// The SHA-1 compression functions behind the engine: the portable one and,
// where the processor has SHA-1 instructions, one that uses them. Each
// compresses `blocks` consecutive 64-byte blocks into the five state words.
#pragma once

#include <stddef.h>
#include <stdint.h>

void sha1_transform_portable(uint32_t state[5], const unsigned char *data, size_t blocks);

// True when this processor can run sha1_transform_hw.
[[nodiscard]] bool sha1_hw_supported();
// Only to be called when sha1_hw_supported() is true.
void sha1_transform_hw(uint32_t state[5], const unsigned char *data, size_t blocks);
