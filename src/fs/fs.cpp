// fs: prints the MD5, SHA-1 and CRC-32 of one file, read once from start to end.
// The digest folder holds the fs command here and its MD5, SHA-1 and CRC-32 engines.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "commands.h"
#include "digest/crc32.h"
#include "digest/md5_sha1_crc32.h"
#include "lib/holders.h"
#include "lib/output.h"

constexpr size_t FS_CHUNK = 64 * 1024;
constexpr int FS_OK = 0;
constexpr int FS_NO_OPERAND = 10;
constexpr int FS_FAILED = -1;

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
    crc32_init();
    uint32_t crc = CRC32_INITIAL;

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
        md5_sha1_crc32_update(&md5, &sha1, &crc, buf, static_cast<uint32_t>(n));
    }
    fd.reset();

    md5_final(&md5, md5_digest);
    sha1_final(&sha1);

    print_hex(md5_digest, sizeof md5_digest);
    putchar('\n');
    print_hex(sha1.buffer, 20);
    printf("\n%08x\n", crc ^ CRC32_INITIAL);

    return flush_stdout() ? FS_OK : FS_FAILED;
}
