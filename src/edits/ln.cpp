// ln: make one hard link, or with "-s" one symbolic link.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "commands.h"

constexpr int LN_FAILED = 255;
constexpr int LN_OK = 0;

int ln_main(int argc, char **argv)
{
    // Only the first argument is looked at; any other dash is a path.
    const bool symbolic = argc >= 2 && strcmp(argv[1], "-s") == 0;
    if (argc - symbolic < 3)
        return LN_FAILED;

    // Paths after the first two are ignored.
    const int result = symbolic ? symlink(argv[2], argv[3]) : link(argv[1], argv[2]);
    if (result < 0)
        fprintf(stderr, "link failed %s\n", strerror(errno));
    return result < 0 ? LN_FAILED : LN_OK;
}
