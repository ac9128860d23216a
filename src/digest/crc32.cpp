// The portable CRC-32: sliced tables, built by the compiler.
#include "digest/bytes.h"
#include "digest/variants.h"

constexpr uint32_t CRC32_POLYNOMIAL = 0xedb88320; // reflected ISO-HDLC polynomial
constexpr int CRC32_SLICES = 16;

// step[0][n] is the CRC step of byte n; step[k][n] is the step of byte n
// followed by k zero bytes, which lets the loop take 16 bytes at a time
// with independent lookups.
struct Crc32Tables {
    uint32_t step[CRC32_SLICES][256];
};

static constexpr Crc32Tables build_crc32_tables()
{
    Crc32Tables t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
        t.step[0][n] = c;
    }
    for (int k = 1; k < CRC32_SLICES; k++)
        for (uint32_t n = 0; n < 256; n++)
            t.step[k][n] = (t.step[k - 1][n] >> 8) ^ t.step[0][t.step[k - 1][n] & 0xff];
    return t;
}

static constexpr Crc32Tables CRC32_TABLES = build_crc32_tables();
static_assert(CRC32_TABLES.step[0][1] == 0x77073096 && CRC32_TABLES.step[0][255] == 0x2d02ef8d);

uint32_t crc32_update_portable(uint32_t crc, const unsigned char *p, size_t n)
{
    // Byte i of a 16-byte group is followed by 15 - i more.
    const uint32_t(*t)[256] = CRC32_TABLES.step;
    for (; n >= 16; n -= 16, p += 16) {
        const uint32_t w = crc ^ load_le32(p);
        crc = t[15][w & 0xff] ^ t[14][(w >> 8) & 0xff] ^ t[13][(w >> 16) & 0xff] ^
              t[12][w >> 24] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^
              t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^
              t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
    }
    for (; n > 0; n--, p++)
        crc = t[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
    return crc;
}
