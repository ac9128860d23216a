// The digest engines: any input, split into any sequence of update calls
// (empty ones included), must give the digests of the one-shot call on the
// portable variants, for MD5, SHA-1, CRC-32 and the stitched engine that
// computes all three at once, with each combination of the variants this
// processor has forced through the test hook.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "digest/crc32.h"
#include "digest/dispatch.h"
#include "digest/md5.h"
#include "digest/md5_sha1_crc32.h"
#include "digest/sha1.h"

namespace {

// The digests of one pass over the input. The CRC is held in its finished form, so that results of
// separate() and stitched() compare directly.
struct Sums {
    unsigned char md5[16];
    unsigned char sha1[20];
    uint32_t crc;
    bool operator==(const Sums &o) const
    {
        return memcmp(md5, o.md5, sizeof md5) == 0 && memcmp(sha1, o.sha1, sizeof sha1) == 0 && crc == o.crc;
    }
};

using Pieces = std::vector<std::pair<size_t, size_t>>; // offset, length

// Feeds each piece to the three engines in turn, so that all of them see the same split. The
// pieces must lie within data and follow one another without gaps.
Sums separate(const unsigned char *data, const Pieces &pieces)
{
    Sums s;
    md5_context m;
    sha1_context h;
    uint32_t crc = CRC32_INITIAL;
    md5_init(&m);
    sha1_init(&h);
    for (auto [at, n] : pieces) {
        md5_update(&m, data + at, static_cast<uint32_t>(n));
        sha1_update(&h, data + at, static_cast<uint32_t>(n));
        crc = crc32_update(crc, data + at, n);
    }
    md5_final(&m, s.md5);
    sha1_final(&h, s.sha1);
    // The running value starts at CRC32_INITIAL and needs this last XOR to become the CRC that the
    // stitched engine's final call is compared with.
    s.crc = crc ^ CRC32_INITIAL;
    return s;
}

Sums stitched(const unsigned char *data, const Pieces &pieces)
{
    Sums s;
    md5_sha1_crc32_context c;
    md5_sha1_crc32_init(&c);
    for (auto [at, n] : pieces)
        md5_sha1_crc32_update(&c, data + at, static_cast<uint32_t>(n));
    md5_sha1_crc32_final(&c, s.md5, s.sha1, &s.crc);
    return s;
}

// Prints only the lengths: the pieces are adjacent and start at 0, so the offsets follow from
// them.
[[noreturn]] void broken(const char *what, unsigned variants, const Pieces &pieces)
{
    fprintf(stderr, "\n*** property broken: %s, variants 0x%x, %zu pieces:", what, variants, pieces.size());
    for (auto [at, n] : pieces)
        fprintf(stderr, " %zu", n);
    fputc('\n', stderr);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fprintf(stderr, "INFO: digest variants built 0x%x, available here 0x%x\n", digest_variants_built(),
            digest_variants_available());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider in(bytes, size);
    // The mask keeps the forced set within what this processor has; 0 leaves the portable
    // variants.
    const unsigned variants = in.ConsumeIntegral<uint8_t>() & digest_variants_available();
    const int count = in.ConsumeIntegralInRange<int>(0, 40);
    std::vector<size_t> lengths;
    for (int i = 0; i < count; i++) {
        // Mostly short pieces; now and then one of several blocks.
        const uint8_t n = in.ConsumeIntegral<uint8_t>();
        // Below 200 the length is 0 to 69 (199 gives 59); from 200 it is a multiple of 23, from 0
        // up to 1265 for 255.
        lengths.push_back(n < 200 ? n % 70 : (n - 200) * 23);
    }
    const std::vector<unsigned char> data = in.ConsumeRemainingBytes<unsigned char>();
    Pieces pieces;
    size_t at = 0;
    for (size_t n : lengths) {
        // Since at never passes data.size(), the subtraction cannot wrap. With 100 bytes, lengths
        // 60 and 69 become {0, 60} and {60, 40}, and later ones are empty.
        n = n < data.size() - at ? n : data.size() - at;
        pieces.push_back({at, n});
        at += n;
    }
    pieces.push_back({at, data.size() - at});
    const Pieces whole = {{0, data.size()}};

    // The forced set outlasts the call, so the reference needs the portable variants put back for
    // each input.
    if (!digest_force_variants(0))
        abort();
    const Sums reference = separate(data.data(), whole);
    if (!(stitched(data.data(), whole) == reference))
        broken("the stitched engine's one-shot digests differ from the engines'", 0, whole);
    if (!digest_force_variants(variants))
        abort();
    // Tested unsplit first, so that a failure here points to a variant and not to the splitting.
    if (!(separate(data.data(), whole) == reference))
        broken("a one-shot digest differs from the portable variants'", variants, whole);
    if (!(separate(data.data(), pieces) == reference))
        broken("digests of split updates differ from the one-shot digests", variants, pieces);
    if (!(stitched(data.data(), pieces) == reference))
        broken("the stitched engine's digests of split updates differ from the one-shot digests", variants,
               pieces);
    return 0;
}
