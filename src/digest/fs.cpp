// fs: prints the MD5, SHA-1 and CRC-32 of one file, read once from start to end.
// The digest folder holds the fs command here and its MD5 and SHA-1 engines.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "commands.h"
#include "digest/crc32.h"
#include "digest/md5_sha1.h"
#include "holders.h"
#include "output.h"

constexpr size_t FS_CHUNK = 64 * 1024;
constexpr size_t FS_SPAN = 4096;
constexpr int FS_OK = 0;
constexpr int FS_NO_OPERAND = 10;
constexpr int FS_FAILED = -1;

struct Digests {
    md5_context md5;
    sha1_context sha1;
    uint32_t crc;
};

// Hands a chunk to the three, a span at a time, so that the CRC of each
// span is taken while its bytes are still in the nearest cache.
static void digest_chunk(Digests *d, const unsigned char *p, size_t n)
{
    while (n > 0) {
        const size_t span = n < FS_SPAN ? n : FS_SPAN;
        md5_sha1_update(&d->md5, &d->sha1, p, static_cast<uint32_t>(span));
        d->crc = crc32_update(d->crc, p, span);
        p += span;
        n -= span;
    }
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

    Digests d;
    unsigned char md5_digest[16];
    md5_init(&d.md5);
    sha1_init(&d.sha1);
    crc32_init();
    d.crc = CRC32_INITIAL;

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
        digest_chunk(&d, buf, static_cast<size_t>(n));
    }
    fd.reset();

    md5_final(&d.md5, md5_digest);
    sha1_final(&d.sha1);

    print_hex(md5_digest, sizeof md5_digest);
    putchar('\n');
    print_hex(d.sha1.buffer, 20);
    printf("\n%08x\n", d.crc ^ CRC32_INITIAL);

    return flush_stdout() ? FS_OK : FS_FAILED;
}
