// Throughput of the digest engines in memory: MD5 and SHA-1 fed in 64 KiB
// pieces (what fs reads) and in 1024-byte ones, the two SHA-1 compression
// functions, the three together as fs runs them (on the paths the program
// takes, and forced onto the others), and the CRC-32 with the tables and
// with the processor's instructions.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "digest/cpu.h"
#include "digest/crc32.h"
#include "digest/crc32_kernels.h"
#include "digest/md5.h"
#include "digest/md5_sha1_crc32.h"
#include "digest/sha1.h"
#include "digest/sha1_transform.h"

namespace {

constexpr size_t TOTAL = 1 << 20; // 1 MiB per iteration: stays in the cache

const unsigned char *data()
{
    static unsigned char *buf = [] {
        auto *b = static_cast<unsigned char *>(malloc(TOTAL));
        for (size_t i = 0; i < TOTAL; i++)
            b[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
        crc32_init();
        return b;
    }();
    return buf;
}

void set_bytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

void BM_Md5Engine(benchmark::State &state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    unsigned char digest[16];
    for (auto _ : state) {
        md5_context ctx;
        md5_init(&ctx);
        for (size_t at = 0; at < TOTAL; at += piece)
            md5_update(&ctx, data() + at, static_cast<uint32_t>(piece));
        md5_final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    set_bytes(state);
}
BENCHMARK(BM_Md5Engine)->Arg(1024)->Arg(65536);

void BM_Sha1Engine(benchmark::State &state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        sha1_context ctx;
        sha1_init(&ctx);
        for (size_t at = 0; at < TOTAL; at += piece)
            sha1_update(&ctx, data() + at, static_cast<uint32_t>(piece));
        sha1_final(&ctx);
        benchmark::DoNotOptimize(ctx.buffer);
    }
    set_bytes(state);
}
BENCHMARK(BM_Sha1Engine)->Arg(1024)->Arg(65536);

// The compression functions alone, on whole blocks.
void BM_Sha1Transform(benchmark::State &state, void (*transform)(uint32_t *, const unsigned char *, size_t),
                      bool available)
{
    if (!available) {
        state.SkipWithError("no SHA-1 instructions on this processor");
        return;
    }
    uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    for (auto _ : state) {
        transform(h, data(), TOTAL / 64);
        benchmark::DoNotOptimize(h);
    }
    set_bytes(state);
}
BENCHMARK_CAPTURE(BM_Sha1Transform, portable, sha1_transform_portable, true);
BENCHMARK_CAPTURE(BM_Sha1Transform, hardware, sha1_transform_hw,
                  (digest_paths_available() & DIGEST_SHA1_HW) != 0);

// The three of the same bytes, in 64 KiB pieces as fs feeds them, with the
// engines on the given paths; ~0u stands for those the program takes.
void BM_Md5Sha1Crc32Together(benchmark::State &state, unsigned paths)
{
    const unsigned available = digest_paths_available();
    if (paths == ~0u)
        paths = available;
    if (!digest_force_paths(paths)) {
        state.SkipWithError("this processor lacks the instructions of these paths");
        return;
    }
    unsigned char md5[16], sha1[20];
    uint32_t crc;
    for (auto _ : state) {
        md5_sha1_crc32_context ctx;
        md5_sha1_crc32_init(&ctx);
        for (size_t at = 0; at < TOTAL; at += 65536)
            md5_sha1_crc32_update(&ctx, data() + at, 65536);
        md5_sha1_crc32_final(&ctx, md5, sha1, &crc);
        benchmark::DoNotOptimize(md5);
        benchmark::DoNotOptimize(sha1);
        benchmark::DoNotOptimize(crc);
    }
    set_bytes(state);
    (void)digest_force_paths(available);
}
BENCHMARK_CAPTURE(BM_Md5Sha1Crc32Together, chosen, ~0u);
BENCHMARK_CAPTURE(BM_Md5Sha1Crc32Together, in_turn, DIGEST_CRC32_HW | DIGEST_SHA1_HW);
BENCHMARK_CAPTURE(BM_Md5Sha1Crc32Together, portable, 0u);

void BM_Crc32(benchmark::State &state, uint32_t (*kernel)(uint32_t, const unsigned char *, size_t),
              bool available)
{
    if (!available) {
        state.SkipWithError("no CRC instructions on this processor");
        return;
    }
    data();
    for (auto _ : state) {
        uint32_t crc = CRC32_INITIAL;
        for (size_t at = 0; at < TOTAL; at += 4096)
            crc = kernel(crc, data() + at, 4096);
        benchmark::DoNotOptimize(crc);
    }
    set_bytes(state);
}
BENCHMARK_CAPTURE(BM_Crc32, table, crc32_update_table, true);
BENCHMARK_CAPTURE(BM_Crc32, hardware, crc32_update_hw, (digest_paths_available() & DIGEST_CRC32_HW) != 0);

} // namespace
