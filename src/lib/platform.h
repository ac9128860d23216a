// What the program needs to behave alike on Android's libc and the GNU C
// library, and to stay within what the oldest Android it runs on admits.
#pragma once

#include <errno.h>
#include <sys/prctl.h>

#if defined(__GLIBC__)
#include <nss.h>
#endif

// Begins every option string: options end at the first operand, as with
// Android's getopt, whatever the C library or POSIXLY_CORRECT would do
// otherwise.
#define OPTIONS_END_AT_FIRST_OPERAND "+"

// glibc hands a name that its files do not hold on to lookup modules that
// it loads at run time, and in a static executable such a module can crash
// the process. The user and group lookups stay with the files there;
// Android's libc has no such modules. Cheap enough to call before every
// lookup.
inline void keep_lookups_in_files()
{
#if defined(__GLIBC__)
    (void)__nss_configure_lookup("passwd", "files");
    (void)__nss_configure_lookup("group", "files");
#endif
}

// Whether the process runs under a system-call filter. Android puts one on
// every app process, and so on what an app starts: it admits the calls of
// its C library, and a call outside the list kills the process instead of
// failing. Calls that Android's C library lacks at the oldest release we
// support (renameat2, statx, copy_file_range, ...) are made only where
// this is false; elsewhere the program takes its other way.
inline bool calls_filtered()
{
    static int state; // 0: not asked yet, 1: no filter, 2: filtered
    if (state == 0) {
        const int mode = prctl(PR_GET_SECCOMP, 0, 0, 0, 0);
        state = mode == 0 || (mode < 0 && errno == EINVAL) ? 1 : 2;
    }
    return state == 2;
}
