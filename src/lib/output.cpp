// The check of standard output shared by the commands that write to it.
#include <stdio.h>

#include "lib/output.h"

// ferror as well as fflush: a write that failed earlier leaves the error
// flag set even when nothing is left in the buffer to fail now.
bool flush_stdout()
{
    if (fflush(stdout) == EOF || ferror(stdout)) {
        perror("stdout");
        return false;
    }
    return true;
}
