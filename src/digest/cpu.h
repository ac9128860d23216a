// The paths the digest engines take. Each engine has a portable path that
// runs everywhere; the paths below run only where this build contains them
// and the processor has the instructions they need. The processor is probed
// once, on first use, and every engine asks digest_paths() which to take.
#pragma once

// CRC-32 by folding with the carry-less multiply (x86, x86_64) or with the
// CRC32 instructions (arm64); else the sliced tables.
constexpr unsigned DIGEST_CRC32_HW = 1u << 0;
// SHA-1 compression with the SHA extensions (x86, x86_64) or the SHA1
// instructions (arm64); else the portable compression function.
constexpr unsigned DIGEST_SHA1_HW = 1u << 1;
// MD5, SHA-1 and CRC-32 of the same whole blocks in one instruction stream
// (x86, x86_64); else the three engines in turn.
constexpr unsigned DIGEST_STITCHED = 1u << 2;
constexpr unsigned DIGEST_ALL_PATHS = DIGEST_CRC32_HW | DIGEST_SHA1_HW | DIGEST_STITCHED;

// The paths this build contains, whatever the processor.
[[nodiscard]] unsigned digest_paths_built();
// The paths this build contains and this processor can run.
[[nodiscard]] unsigned digest_paths_available();
// The paths the engines take: all available ones, unless forced.
[[nodiscard]] unsigned digest_paths();

// For the unit tests and the benchmarks, never the program: makes the
// engines take exactly the given paths from here on, the portable ones
// for the rest. Returns false, changing nothing, when some of them are not
// available. digest_force_paths(digest_paths_available()) undoes it.
[[nodiscard]] bool digest_force_paths(unsigned paths);
