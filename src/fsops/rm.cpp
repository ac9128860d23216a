// Placeholder until the command is written.
#include "commands.h"

int rm_main(int, char **) { return -1; }
