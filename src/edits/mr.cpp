// mr: make one or more directories, in order, stopping at the first failure.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "commands.h"

constexpr int MR_FAILED = 255;
constexpr int MR_OK = 0;
// Narrowed by the process's file-creation mask.
constexpr mode_t MR_MODE = 0777;

int mr_main(int argc, char **argv)
{
    if (argc < 2)
        return MR_FAILED;
    // No parents are made: a parent must exist or come earlier on the line.
    for (int i = 1; i < argc; i++) {
        if (mkdir(argv[i], MR_MODE) != 0) {
            fprintf(stderr, "mkdir failed for %s, %s\n", argv[i], strerror(errno));
            return MR_FAILED;
        }
    }
    return MR_OK;
}
