// Placeholder until the command is written.
#include "commands.h"

int ct_main(int, char **) { return -1; }
