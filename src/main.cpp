// quorvel: file commands in one executable, chosen by the first argument.
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "lib/output.h"
#include "lib/platform.h"

struct Command {
    const char *name;
    int (*entry)(int argc, char **argv);
};

constexpr char BANNER[] = "Quorvel v1.7.1(Bin)";
constexpr int BANNER_OK = 0;
constexpr int BANNER_FAILED = 1;

static int run_word(int argc, char **argv);

// sv runs each of its requests through the table, as main does.
static int serve(int argc, char **argv)
{
    return sv_main(argc, argv, run_word, BANNER);
}

// Searched in this order; the first exact match wins.
constexpr Command COMMANDS[] = {
    {"ls", ls_main},
    {"rl", rl_main},
    {"ct", ct_main},
    {"cn", cn_main},
    {"ln", ln_main},
    {"mr", mr_main},
    {"mv", mv_main},
    {"rm", rm_main},
    {"fs", fs_main},
    {"sv", serve},
};

// A banner that cannot be written is a failure, not a silent success. A
// failed puts leaves the stream's error flag set, which the flush sees.
static int print_banner()
{
    puts(BANNER);
    return flush_stdout() ? BANNER_OK : BANNER_FAILED;
}

// Runs the command that argv[0] names with the vector as it is; any other
// word gets the banner.
static int run_word(int argc, char **argv)
{
    for (const Command &c : COMMANDS) {
        if (strcmp(argv[0], c.name) == 0)
            return c.entry(argc, argv);
    }
    return print_banner();
}

int main(int argc, char **argv)
{
    // Asked while descriptors are free: where the process cannot ask the
    // kernel directly (under an emulator), the answer takes one.
    (void)calls_filtered();
    if (argc >= 2)
        return run_word(argc - 1, argv + 1);
    return print_banner();
}
