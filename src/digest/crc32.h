// CRC-32 of ISO-HDLC (gzip, PNG, Ethernet) over a byte stream that arrives in
// pieces of any size: reflected polynomial 0xEDB88320, bits taken least
// significant first. The running value starts at CRC32_INITIAL and the
// checksum is the running value exclusive-or CRC32_INITIAL.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t CRC32_INITIAL = 0xffffffff;

// Takes the bytes into the running value with the variant that
// dispatch.cpp chooses.
[[nodiscard]] uint32_t crc32_update(uint32_t crc, const unsigned char *data, size_t length);
