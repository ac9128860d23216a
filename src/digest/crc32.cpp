// The CRC-32 engine: the tables, the sliced table loop, and the processor's
// CRC instructions where digest_paths() has them.
#include "digest/crc32.h"

#include "digest/bytes.h"
#include "digest/cpu.h"
#include "digest/crc32_kernels.h"

constexpr uint32_t CRC32_POLYNOMIAL = 0xedb88320; // reflected ISO-HDLC polynomial
constexpr int CRC32_SLICES = 16;

// crc32_table[n] is the CRC step of byte n. crc32_slice[k - 1][n] is the
// step of byte n followed by k zero bytes, which lets the loop take 16 bytes
// at a time with independent lookups. Both are built by crc32_init.
static uint32_t crc32_table[256];
static uint32_t crc32_slice[CRC32_SLICES - 1][256];

static void build_crc32_tables()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
        crc32_table[n] = c;
    }
    const uint32_t *prev = crc32_table;
    for (int k = 0; k < CRC32_SLICES - 1; k++) {
        for (uint32_t n = 0; n < 256; n++)
            crc32_slice[k][n] = (prev[n] >> 8) ^ crc32_table[prev[n] & 0xff];
        prev = crc32_slice[k];
    }
}

uint32_t crc32_update_table(uint32_t crc, const unsigned char *p, size_t n)
{
    // The table for byte i of a 16-byte group is the one for 15 - i zero bytes after it.
    const uint32_t(*t)[256] = crc32_slice;
    for (; n >= 16; n -= 16, p += 16) {
        const uint32_t w = crc ^ load_le32(p);
        crc = t[14][w & 0xff] ^ t[13][(w >> 8) & 0xff] ^ t[12][(w >> 16) & 0xff] ^
              t[11][w >> 24] ^ t[10][p[4]] ^ t[9][p[5]] ^ t[8][p[6]] ^ t[7][p[7]] ^
              t[6][p[8]] ^ t[5][p[9]] ^ t[4][p[10]] ^ t[3][p[11]] ^ t[2][p[12]] ^
              t[1][p[13]] ^ t[0][p[14]] ^ crc32_table[p[15]];
    }
    for (; n > 0; n--, p++)
        crc = crc32_table[(crc ^ *p) & 0xff] ^ (crc >> 8);
    return crc;
}

void crc32_init()
{
    build_crc32_tables();
}

uint32_t crc32_update(uint32_t crc, const unsigned char *data, size_t length)
{
    if (digest_paths() & DIGEST_CRC32_HW)
        return crc32_update_hw(crc, data, length);
    return crc32_update_table(crc, data, length);
}
