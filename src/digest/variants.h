// Every variant that dispatch.cpp chooses from, one file each. The
// portable ones are built everywhere; the others only for the processors
// named, and must be called only where digest_variants_available() has
// their bit. All of one engine take and return the same values.
#pragma once

#include <stddef.h>
#include <stdint.h>

// CRC-32: the running value in, the running value after the bytes out.
[[nodiscard]] uint32_t crc32_update_portable(uint32_t crc, const unsigned char *data, size_t length);
// SHA-1: compresses whole 64-byte blocks into the five state words.
void sha1_compress_portable(uint32_t state[5], const unsigned char *data, size_t blocks);
// MD5, SHA-1 and CRC-32 of whole 64-byte blocks through each engine's chosen variant in turn.
[[nodiscard]] uint32_t md5_sha1_crc32_blocks_in_turn(uint32_t md5_state[4], uint32_t sha1_state[5],
                                                     uint32_t crc, const unsigned char *data, size_t blocks);

#if defined(__x86_64__) || defined(__i386__)
[[nodiscard]] uint32_t crc32_update_pclmul(uint32_t crc, const unsigned char *data, size_t length);
void sha1_compress_shani(uint32_t state[5], const unsigned char *data, size_t blocks);
[[nodiscard]] uint32_t md5_sha1_crc32_blocks_stitched(uint32_t md5_state[4], uint32_t sha1_state[5],
                                                      uint32_t crc, const unsigned char *data, size_t blocks);
#endif

#if defined(__aarch64__)
[[nodiscard]] uint32_t crc32_update_armv8(uint32_t crc, const unsigned char *data, size_t length);
void sha1_compress_armv8(uint32_t state[5], const unsigned char *data, size_t blocks);
#endif
