// Placeholder until the command is written.
#include "commands.h"

int ls_main(int, char **) { return -1; }
