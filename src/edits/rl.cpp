// rl: print a symbolic link's stored text, or with -f a canonical path.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "commands.h"
#include "lib/output.h"
#include "lib/platform.h"

constexpr int RL_FAILED = 1;
constexpr int RL_OK = 0;
constexpr char RL_OPTIONS[] = OPTIONS_END_AT_FIRST_OPERAND "nfqs";
// readlink may fill PLATFORM_PATH_SIZE bytes; the terminator goes behind
// them. realpath writes up to PATH_MAX bytes, which is less.
constexpr size_t RL_RESULT_SIZE = PLATFORM_PATH_SIZE + 1;

int rl_main(int argc, char **argv)
{
    int no_newline = 0, canonical = 0, quiet = 0;
    int c;
    while ((c = getopt(argc, argv, RL_OPTIONS)) != -1) {
        switch (c) {
        case 'n': no_newline = 1; break;
        case 'f': canonical = 1; break;
        case 'q':
        case 's': quiet = 1; break;
        default: return RL_FAILED;
        }
    }
    if (argc - optind != 1)
        return RL_FAILED;
    const char *path = argv[optind];

    char result[RL_RESULT_SIZE];
    bool ok;
    if (canonical) {
        ok = realpath(path, result) != nullptr;
    } else {
        const ssize_t n = readlink(path, result, PLATFORM_PATH_SIZE);
        ok = n >= 0;
        if (ok)
            result[n] = '\0';
    }
    if (!ok) {
        // The same word for both forms: callers match on it.
        if (!quiet)
            perror("readlink");
        return RL_FAILED;
    }

    fputs(result, stdout);
    if (!no_newline)
        fputc('\n', stdout);
    // A result that never reached its reader is no success.
    return flush_stdout() ? RL_OK : RL_FAILED;
}
