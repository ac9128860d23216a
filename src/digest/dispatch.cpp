// The one probe of the processor for the digest engines, and every choice
// between their variants.
#include "digest/dispatch.h"

#include "digest/crc32.h"
#include "digest/md5_sha1_crc32.h"
#include "digest/sha1.h"
#include "digest/variants.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

constexpr unsigned DIGEST_BUILT = DIGEST_CRC32_PCLMUL | DIGEST_SHA1_SHANI | DIGEST_STITCHED_X86;

static unsigned probe_variants()
{
    unsigned eax, ebx, ecx, edx;
    // Fails when the processor does not offer leaf 1; with no feature bits to go by, every engine
    // then stays on its portable variant.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    const bool sse2 = edx & bit_SSE2;
    const bool pclmul = ecx & bit_PCLMUL;
    const bool ssse3 = ecx & bit_SSSE3;
    const bool sse41 = ecx & bit_SSE4_1;
    bool sha = false;
    // This call overwrites the four registers, so the leaf 1 bits had to be copied out first.
    // Where leaf 7 is not offered, sha stays false.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        sha = ebx & bit_SHA;

    unsigned variants = 0;
    if (pclmul && sse2)
        variants |= DIGEST_CRC32_PCLMUL;
    // The SHA extensions alone are not enough: the code built for them is compiled for SSSE3 and
    // SSE4.1 as well, so all three must be present.
    if (sha && ssse3 && sse41)
        variants |= DIGEST_SHA1_SHANI;
    // The stitched blocks run the SHA-1 and the folding CRC instructions.
    if ((variants & DIGEST_CRC32_PCLMUL) && (variants & DIGEST_SHA1_SHANI))
        variants |= DIGEST_STITCHED_X86;
    return variants;
}

#elif defined(__aarch64__)

#include <sys/auxv.h>

#ifndef HWCAP_SHA1
#define HWCAP_SHA1 (1UL << 5)
#endif
#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1UL << 7)
#endif

constexpr unsigned DIGEST_BUILT = DIGEST_CRC32_ARMV8 | DIGEST_SHA1_ARMV8;

static unsigned probe_variants()
{
    // The kernel reports the processor's features in the auxiliary vector, so no instruction has
    // to be tried out to learn whether it exists.
    const unsigned long hwcap = getauxval(AT_HWCAP);
    unsigned variants = 0;
    if (hwcap & HWCAP_CRC32)
        variants |= DIGEST_CRC32_ARMV8;
    if (hwcap & HWCAP_SHA1)
        variants |= DIGEST_SHA1_ARMV8;
    return variants;
}

#else

constexpr unsigned DIGEST_BUILT = 0;

static unsigned probe_variants()
{
    return 0;
}

#endif

// Plain data that starts at zero, so nothing runs before main: each holds
// its variants with DIGEST_KNOWN set once it has been filled in.
constexpr unsigned DIGEST_KNOWN = 1u << 31;
// The mark shares a word with the variant bits and is masked off on return, so a variant in bit 31
// would be lost.
static_assert((DIGEST_ALL_VARIANTS & DIGEST_KNOWN) == 0);
static_assert((DIGEST_BUILT & ~DIGEST_ALL_VARIANTS) == 0);
static unsigned available_variants;
static unsigned chosen_variants;

unsigned digest_variants_built()
{
    return DIGEST_BUILT;
}

unsigned digest_variants_available()
{
    // The mark tells "probed, none found" from "not probed yet": with no variants the word becomes
    // 0x80000000, which is not zero, so the probe does not run again.
    if (!available_variants)
        available_variants = (probe_variants() & DIGEST_BUILT) | DIGEST_KNOWN;
    return available_variants & ~DIGEST_KNOWN;
}

unsigned digest_variants()
{
    // A set forced before the first call is already non-zero here and is kept.
    if (!chosen_variants)
        chosen_variants = digest_variants_available() | DIGEST_KNOWN;
    return chosen_variants & ~DIGEST_KNOWN;
}

bool digest_force_variants(unsigned variants)
{
    // With 3 available, a request for 4 leaves 4 & ~3 = 4 and is refused; a request for 0 passes
    // and selects the portable variants throughout.
    if (variants & ~digest_variants_available())
        return false;
    chosen_variants = variants | DIGEST_KNOWN;
    return true;
}

uint32_t crc32_update(uint32_t crc, const unsigned char *data, size_t length)
{
#if defined(__x86_64__) || defined(__i386__)
    // The test is inside the conditional because the variant's function is built for these
    // processors only; elsewhere the call would not link.
    if (digest_variants() & DIGEST_CRC32_PCLMUL)
        return crc32_update_pclmul(crc, data, length);
#elif defined(__aarch64__)
    if (digest_variants() & DIGEST_CRC32_ARMV8)
        return crc32_update_armv8(crc, data, length);
#endif
    return crc32_update_portable(crc, data, length);
}

void sha1_compress(uint32_t state[5], const unsigned char *data, size_t blocks)
{
#if defined(__x86_64__) || defined(__i386__)
    if (digest_variants() & DIGEST_SHA1_SHANI) {
        sha1_compress_shani(state, data, blocks);
        return;
    }
#elif defined(__aarch64__)
    if (digest_variants() & DIGEST_SHA1_ARMV8) {
        sha1_compress_armv8(state, data, blocks);
        return;
    }
#endif
    sha1_compress_portable(state, data, blocks);
}

uint32_t md5_sha1_crc32_blocks(uint32_t md5_state[4], uint32_t sha1_state[5], uint32_t crc,
                               const unsigned char *data, size_t blocks)
{
#if defined(__x86_64__) || defined(__i386__)
    // Only the stitched bit counts here: forcing it alone still runs the stitched blocks, while
    // crc32_update and sha1_compress go portable.
    if (digest_variants() & DIGEST_STITCHED_X86)
        return md5_sha1_crc32_blocks_stitched(md5_state, sha1_state, crc, data, blocks);
#endif
    return md5_sha1_crc32_blocks_in_turn(md5_state, sha1_state, crc, data, blocks);
}
