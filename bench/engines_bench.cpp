// Throughput of the digest engines in memory: MD5 and SHA-1 fed in 64 KiB
// pieces (what fs reads) and in 1024-byte ones, the SHA-1 compression on
// each of its variants, the three together as fs runs them (on the
// variants the program takes, and forced onto the others), and the CRC-32
// on each of its variants.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "digest/crc32.h"
#include "digest/dispatch.h"
#include "digest/md5.h"
#include "digest/md5_sha1_crc32.h"
#include "digest/sha1.h"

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
    unsigned char digest[20];
    for (auto _ : state) {
        sha1_context ctx;
        sha1_init(&ctx);
        for (size_t at = 0; at < TOTAL; at += piece)
            sha1_update(&ctx, data() + at, static_cast<uint32_t>(piece));
        sha1_final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    set_bytes(state);
}
BENCHMARK(BM_Sha1Engine)->Arg(1024)->Arg(65536);

// Forces exactly the given variants for one benchmark, or says why it
// cannot run; puts back those the program takes when it goes.
class Variants {
public:
    Variants(benchmark::State &state, unsigned variants)
    {
        ok_ = digest_force_variants(variants);
        if (!ok_)
            state.SkipWithError((variants & ~digest_variants_built()) ? "this build has no such variant"
                                                                       : "this processor lacks its instructions");
    }
    ~Variants() { (void)digest_force_variants(digest_variants_available()); }
    Variants(const Variants &) = delete;
    Variants &operator=(const Variants &) = delete;
    explicit operator bool() const { return ok_; }

private:
    bool ok_;
};

// The compression alone, on whole blocks.
void BM_Sha1Compress(benchmark::State &state, unsigned variants)
{
    const Variants forced(state, variants);
    if (!forced)
        return;
    uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    for (auto _ : state) {
        sha1_compress(h, data(), TOTAL / 64);
        benchmark::DoNotOptimize(h);
    }
    set_bytes(state);
}
BENCHMARK_CAPTURE(BM_Sha1Compress, portable, 0u);
BENCHMARK_CAPTURE(BM_Sha1Compress, shani, DIGEST_SHA1_SHANI);
BENCHMARK_CAPTURE(BM_Sha1Compress, armv8, DIGEST_SHA1_ARMV8);

// The three of the same bytes, in 64 KiB pieces as fs feeds them, with the
// engines on those of the available variants that the mask lets through.
void BM_Md5Sha1Crc32Together(benchmark::State &state, unsigned mask)
{
    const Variants forced(state, digest_variants_available() & mask);
    if (!forced)
        return;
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
}
BENCHMARK_CAPTURE(BM_Md5Sha1Crc32Together, chosen, DIGEST_ALL_VARIANTS);
BENCHMARK_CAPTURE(BM_Md5Sha1Crc32Together, in_turn, DIGEST_ALL_VARIANTS & ~DIGEST_STITCHED_X86);
BENCHMARK_CAPTURE(BM_Md5Sha1Crc32Together, portable, 0u);

void BM_Crc32(benchmark::State &state, unsigned variants)
{
    const Variants forced(state, variants);
    if (!forced)
        return;
    for (auto _ : state) {
        uint32_t crc = CRC32_INITIAL;
        for (size_t at = 0; at < TOTAL; at += 4096)
            crc = crc32_update(crc, data() + at, 4096);
        benchmark::DoNotOptimize(crc);
    }
    set_bytes(state);
}
BENCHMARK_CAPTURE(BM_Crc32, portable, 0u);
BENCHMARK_CAPTURE(BM_Crc32, pclmul, DIGEST_CRC32_PCLMUL);
BENCHMARK_CAPTURE(BM_Crc32, armv8, DIGEST_CRC32_ARMV8);

} // namespace
