// Placeholder until the command is written.
#include "commands.h"

int mr_main(int, char **) { return -1; }
