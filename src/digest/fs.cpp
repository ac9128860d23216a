// Placeholder until the command is written.
#include "commands.h"

int fs_main(int, char **) { return -1; }
