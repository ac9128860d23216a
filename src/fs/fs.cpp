// fs: prints the MD5, SHA-1 and CRC-32 of one file, read once from start to end.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "commands.h"
#include "digest/md5_sha1_crc32.h"
#include "lib/holders.h"
#include "lib/output.h"

constexpr size_t FS_CHUNK = 64 * 1024;
constexpr int FS_OK = 0;
constexpr int FS_NO_OPERAND = 10;
constexpr int FS_FAILED = 255;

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

    md5_sha1_crc32_context digests;
    md5_sha1_crc32_init(&digests);

    // Reads until read returns 0: a pipe, a FIFO or a terminal may return
    // less than asked long before its end. The end itself needs no update,
    // as an update of no bytes changes none of the three.
    unsigned char buf[FS_CHUNK];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n == -1) {
            perror("Read file failed.");
            return FS_FAILED;
        }
        if (n == 0)
            break;
        md5_sha1_crc32_update(&digests, buf, static_cast<uint32_t>(n));
    }
    fd.reset();

    unsigned char md5[16], sha1[20];
    uint32_t crc;
    md5_sha1_crc32_final(&digests, md5, sha1, &crc);

    print_hex(md5, sizeof md5);
    putchar('\n');
    print_hex(sha1, sizeof sha1);
    printf("\n%08x\n", crc);

    return flush_stdout() ? FS_OK : FS_FAILED;
}
