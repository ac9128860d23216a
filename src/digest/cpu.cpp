// The one probe of the processor for the digest engines, and the choice of
// their paths from it.
#include "digest/cpu.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

static unsigned paths_built()
{
    return DIGEST_CRC32_HW | DIGEST_SHA1_HW | DIGEST_STITCHED;
}

static unsigned probe_paths()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    const bool sse2 = edx & bit_SSE2;
    const bool pclmul = ecx & bit_PCLMUL;
    const bool ssse3 = ecx & bit_SSSE3;
    const bool sse41 = ecx & bit_SSE4_1;
    bool sha = false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        sha = ebx & bit_SHA;

    unsigned paths = 0;
    if (pclmul && sse2)
        paths |= DIGEST_CRC32_HW;
    if (sha && ssse3 && sse41)
        paths |= DIGEST_SHA1_HW;
    // The stitched kernel runs the SHA-1 and the folding CRC instructions.
    if ((paths & DIGEST_CRC32_HW) && (paths & DIGEST_SHA1_HW))
        paths |= DIGEST_STITCHED;
    return paths;
}

#elif defined(__aarch64__)

#include <sys/auxv.h>

#ifndef HWCAP_SHA1
#define HWCAP_SHA1 (1UL << 5)
#endif
#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1UL << 7)
#endif

static unsigned paths_built()
{
    return DIGEST_CRC32_HW | DIGEST_SHA1_HW;
}

static unsigned probe_paths()
{
    const unsigned long hwcap = getauxval(AT_HWCAP);
    unsigned paths = 0;
    if (hwcap & HWCAP_CRC32)
        paths |= DIGEST_CRC32_HW;
    if (hwcap & HWCAP_SHA1)
        paths |= DIGEST_SHA1_HW;
    return paths;
}

#else

static unsigned paths_built()
{
    return 0;
}

static unsigned probe_paths()
{
    return 0;
}

#endif

// Plain data that starts at zero, so nothing runs before main: each holds
// its paths with DIGEST_KNOWN set once it has been filled in.
constexpr unsigned DIGEST_KNOWN = 1u << 31;
static_assert((DIGEST_ALL_PATHS & DIGEST_KNOWN) == 0);
static unsigned available_paths;
static unsigned chosen_paths;

unsigned digest_paths_built()
{
    return paths_built();
}

unsigned digest_paths_available()
{
    if (!available_paths)
        available_paths = (probe_paths() & paths_built()) | DIGEST_KNOWN;
    return available_paths & ~DIGEST_KNOWN;
}

unsigned digest_paths()
{
    if (!chosen_paths)
        chosen_paths = digest_paths_available() | DIGEST_KNOWN;
    return chosen_paths & ~DIGEST_KNOWN;
}

bool digest_force_paths(unsigned paths)
{
    if (paths & ~digest_paths_available())
        return false;
    chosen_paths = paths | DIGEST_KNOWN;
    return true;
}
