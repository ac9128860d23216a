// Placeholder until the command is written.
#include "commands.h"

int ln_main(int, char **) { return -1; }
