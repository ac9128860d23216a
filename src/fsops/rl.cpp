// Placeholder until the command is written.
#include "commands.h"

int rl_main(int, char **) { return -1; }
