// Throughput of the MD5 and SHA-1 engines, in memory: fed in the 1024-byte
// pieces that fs reads, and the two SHA-1 compression functions on their own.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "digest/md5.h"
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
        return b;
    }();
    return buf;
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}
BENCHMARK(BM_Md5Engine)->Arg(1024)->Arg(TOTAL);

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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}
BENCHMARK(BM_Sha1Engine)->Arg(1024)->Arg(TOTAL);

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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}
BENCHMARK_CAPTURE(BM_Sha1Transform, portable, sha1_transform_portable, true);
BENCHMARK_CAPTURE(BM_Sha1Transform, hardware, sha1_transform_hw, sha1_hw_supported());

} // namespace
