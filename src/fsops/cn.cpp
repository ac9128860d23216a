// Placeholder until the command is written.
#include "commands.h"

int cn_main(int, char **) { return -1; }
