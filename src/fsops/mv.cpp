// Placeholder until the command is written.
#include "commands.h"

int mv_main(int, char **) { return -1; }
