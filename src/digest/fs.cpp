// fs: prints the MD5, SHA-1 and CRC-32 of one file, read once from start to end.
// The digest folder holds the fs command here and its MD5 and SHA-1 engines.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "commands.h"
#include "digest/md5.h"
#include "digest/sha1.h"
#include "holders.h"
#include "output.h"

constexpr size_t FS_CHUNK = 1024;
constexpr int FS_OK = 0;
constexpr int FS_NO_OPERAND = 10;
constexpr int FS_FAILED = -1;

constexpr uint32_t CRC32_POLYNOMIAL = 0xedb88320; // reflected ISO-HDLC polynomial
constexpr int CRC32_SLICES = 16;

// crc32_table[n] is the CRC step of byte n. crc32_slice[k - 1][n] is the
// step of byte n followed by k zero bytes, which lets the loop take 16 bytes
// at a time with independent lookups. Both are built on every run.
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

static uint32_t crc32_update(uint32_t crc, const unsigned char *p, size_t n)
{
    // The table for byte i of a 16-byte group is the one for 15 - i zero bytes after it.
    const uint32_t(*t)[256] = crc32_slice;
    for (; n >= 16; n -= 16, p += 16) {
        uint32_t w = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                            (uint32_t)p[3] << 24);
        crc = t[14][w & 0xff] ^ t[13][(w >> 8) & 0xff] ^ t[12][(w >> 16) & 0xff] ^
              t[11][w >> 24] ^ t[10][p[4]] ^ t[9][p[5]] ^ t[8][p[6]] ^ t[7][p[7]] ^
              t[6][p[8]] ^ t[5][p[9]] ^ t[4][p[10]] ^ t[3][p[11]] ^ t[2][p[12]] ^
              t[1][p[13]] ^ t[0][p[14]] ^ crc32_table[p[15]];
    }
    for (; n > 0; n--, p++)
        crc = crc32_table[(crc ^ *p) & 0xff] ^ (crc >> 8);
    return crc;
}

static void print_hex(const unsigned char *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++)
        printf("%02x", bytes[i]);
}

int fs_main(int argc, char **argv)
{
    if (argc < 2)
        return FS_NO_OPERAND;

    FdHolder fd(open(argv[1], O_RDONLY));
    if (fd.get() == -1) {
        perror("Open file failed.");
        return FS_FAILED;
    }

    md5_context md5;
    sha1_context sha1;
    unsigned char md5_digest[16];
    md5_init(&md5);
    sha1_init(&sha1);
    build_crc32_tables();
    uint32_t crc = 0xffffffff;

    // Reads until end of file: a pipe, a FIFO or a terminal may return less
    // than asked long before its end.
    unsigned char buf[FS_CHUNK];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n == -1) {
            perror("Read file failed.");
            return FS_FAILED;
        }
        md5_update(&md5, buf, (uint32_t)n);
        sha1_update(&sha1, buf, (uint32_t)n);
        if (n == 0)
            break;
        crc = crc32_update(crc, buf, (size_t)n);
    }
    fd.reset();

    md5_final(&md5, md5_digest);
    sha1_final(&sha1);

    print_hex(md5_digest, sizeof md5_digest);
    putchar('\n');
    print_hex(sha1.buffer, 20);
    printf("\n%08x\n", crc ^ 0xffffffff);

    return flush_stdout() ? FS_OK : FS_FAILED;
}
