// What the builds against the GNU C library need so that the program
// behaves there as it does on Android's libc.
#pragma once

#if defined(__GLIBC__)
#include <nss.h>
#endif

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
