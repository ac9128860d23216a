// The two ways crc32_update computes the CRC: the sliced tables, on every
// processor, and the processor's own instructions where it has them (the
// carry-less multiply on x86 and x86_64, the CRC32 instructions on arm64).
// Both take and return the running value.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Needs the tables that crc32_init builds.
[[nodiscard]] uint32_t crc32_update_table(uint32_t crc, const unsigned char *data, size_t length);

// Only to be called when digest_paths_available() has DIGEST_CRC32_HW,
// after crc32_init.
[[nodiscard]] uint32_t crc32_update_hw(uint32_t crc, const unsigned char *data, size_t length);
