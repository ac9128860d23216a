// The variants of the digest engines and the one choice between them. Every
// engine has a portable variant that runs everywhere; the variants below
// are built only for the processors that have their instructions, and run
// only where the processor at hand has them too. The processor is probed
// once, on first use, and dispatch.cpp picks every variant from that probe.
#pragma once

// x86 and x86_64: CRC-32 by folding with the carry-less multiply.
constexpr unsigned DIGEST_CRC32_PCLMUL = 1u << 0;
// x86 and x86_64: SHA-1 compression with the SHA extensions.
constexpr unsigned DIGEST_SHA1_SHANI = 1u << 1;
// x86 and x86_64: MD5, SHA-1 and CRC-32 of the same whole blocks in one
// instruction stream; else the three engines in turn.
constexpr unsigned DIGEST_STITCHED_X86 = 1u << 2;
// arm64: CRC-32 with the CRC32 instructions of ARMv8.
constexpr unsigned DIGEST_CRC32_ARMV8 = 1u << 3;
// arm64: SHA-1 compression with the SHA1 instructions of ARMv8.
constexpr unsigned DIGEST_SHA1_ARMV8 = 1u << 4;
constexpr unsigned DIGEST_ALL_VARIANTS = DIGEST_CRC32_PCLMUL | DIGEST_SHA1_SHANI | DIGEST_STITCHED_X86 |
                                         DIGEST_CRC32_ARMV8 | DIGEST_SHA1_ARMV8;

// The variants this build contains, whatever the processor.
[[nodiscard]] unsigned digest_variants_built();
// The variants this build contains and this processor can run.
[[nodiscard]] unsigned digest_variants_available();
// The variants the engines take: all available ones, unless forced.
[[nodiscard]] unsigned digest_variants();

// The test hook, for the unit tests, the fuzz targets and the benchmarks,
// never the program: from here on the engines take exactly the variants
// given, and the portable one wherever none is given. Returns false,
// changing nothing, when one of them is not available here.
// digest_force_variants(digest_variants_available()) undoes it.
[[nodiscard]] bool digest_force_variants(unsigned variants);
