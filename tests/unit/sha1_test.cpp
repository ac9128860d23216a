// The SHA-1 engine: standard vectors, padding boundaries and pieces of any
// size on each of its variants; when blocks are compressed, the 64-bit
// length, and each processor's compression against the portable one.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "digest/dispatch.h"
#include "digest/sha1.h"
#include "digest_helpers.h"

namespace {

using digest_test::hex;

const unsigned char *bytes_of(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Feeds msg to one context in consecutive pieces of the given sizes, which must add up to
// msg.size(). After each update fewer than 64 bytes may remain buffered, since a full block has to
// be compressed before the call returns.
std::string sha1_pieces(const std::string &msg, const std::vector<size_t> &sizes)
{
    sha1_context ctx;
    sha1_init(&ctx);
    size_t at = 0;
    for (size_t n : sizes) {
        sha1_update(&ctx, bytes_of(msg) + at, (uint32_t)n);
        EXPECT_GE(ctx.buffered, 0);
        EXPECT_LT(ctx.buffered, 64) << "an update returned with a full buffer";
        at += n;
    }
    EXPECT_EQ(at, msg.size());
    unsigned char digest[20];
    sha1_final(&ctx, digest);
    return hex(digest, 20);
}

std::string sha1_of(const std::string &msg)
{
    return sha1_pieces(msg, {msg.size()});
}

class Sha1 : public digest_test::ForcedVariants {};

TEST_P(Sha1, StandardVectors)
{
    const std::pair<std::string, const char *> vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &[message, digest] : vectors) {
        // Cut to 64 characters so that a failure in the last vector does not print a million
        // letters.
        SCOPED_TRACE(message.substr(0, 64));
        EXPECT_EQ(sha1_of(message), digest);
    }
}

TEST_P(Sha1, PaddingBoundaries)
{
    // Padding takes one byte and the length field eight, so 55 bytes fill a block exactly (55 + 1
    // + 8 = 64) and 56 spill into a second. 119 and 120 are the same two cases one block later,
    // and 64 and 128 leave no data for the padding block.
    const std::pair<size_t, const char *> cases[] = {
        {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {65, "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {119, "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {120, "f34c1488385346a55709ba056ddd08280dd4c6d6"},
        {128, "ad5b3fdbcb526778c2839d2f151ea753995e26a0"},
    };
    for (const auto &[n, digest] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(sha1_of(std::string(n, 'a')), digest);
    }
}

TEST_P(Sha1, PiecesOfAnySizeGiveTheSameDigest)
{
    digest_test::expect_same_digest_for_any_pieces(sha1_pieces, 54321);
}

INSTANTIATE_TEST_SUITE_P(Variants, Sha1,
                         testing::ValuesIn(digest_test::variant_sets(DIGEST_SHA1_SHANI | DIGEST_SHA1_ARMV8)),
                         digest_test::variants_param_name);

TEST(Sha1Engine, BlocksAreCompressedAsSoonAsTheyAreFull)
{
    // The 200 bytes are spent as 10 + 54 + 136, so the context passes from a partial block to an
    // exact boundary and then to whole blocks with a remainder.
    const std::string msg(200, 'q');
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, bytes_of(msg), 10);
    EXPECT_EQ(ctx.buffered, 10);
    EXPECT_EQ(ctx.block_count, 0u);
    sha1_update(&ctx, bytes_of(msg) + 10, 54); // fills the partial block exactly
    EXPECT_EQ(ctx.buffered, 0);
    EXPECT_EQ(ctx.block_count, 1u);
    // 136 is 2 * 64 + 8, which takes the count from 1 to 3.
    sha1_update(&ctx, bytes_of(msg) + 64, 136); // two whole blocks and 8 bytes
    EXPECT_EQ(ctx.buffered, 8);
    EXPECT_EQ(ctx.block_count, 3u);
}

TEST(Sha1Engine, UpdateOfNoBytesChangesNothing)
{
    // A length of zero must leave the context alone whether or not the pointer is null.
    const unsigned char *const sources[] = {nullptr, reinterpret_cast<const unsigned char *>("abc")};
    for (const unsigned char *data : sources) {
        SCOPED_TRACE(data ? "data" : "null");
        sha1_context ctx;
        // Every byte gets a value first, because the memcmp below also reads any padding and the
        // buffer bytes that 26 bytes of input do not reach.
        memset(&ctx, 0x5a, sizeof ctx);
        sha1_init(&ctx);
        // Leaves a partial block, so the empty update has buffered data that it could disturb.
        sha1_update(&ctx, reinterpret_cast<const unsigned char *>("abcdefghijklmnopqrstuvwxyz"), 26);
        sha1_context before;
        // Copied with memcpy, as a struct assignment need not carry padding bytes over and the
        // comparison covers them.
        memcpy(&before, &ctx, sizeof ctx);
        sha1_update(&ctx, data, 0);
        EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
    }
}

TEST(Sha1Engine, LengthIsExactPastTwoHundredFiftySixGibibytes)
{
    // Message lengths of 2^38 bytes and more need a block count wider than
    // 32 bits. The length field stays in buffer[56..63] after final.
    const std::string block(64, 'z');
    sha1_context ctx;
    sha1_init(&ctx);
    // Stands in for 2^32 - 1 blocks already hashed, without hashing them. The chaining state does
    // not match such a message, so the test checks the count and the length field and leaves the
    // digest uncompared.
    ctx.block_count = 0xffffffff;
    sha1_update(&ctx, bytes_of(block), 64);
    // A 32-bit count would have wrapped to 0 here.
    EXPECT_EQ(ctx.block_count, uint64_t{1} << 32);

    // Three more bytes make the low half of the length field non-zero, so both halves are checked:
    // 2^41 is 0x200 in the upper 32 bits and 24 is 0x18 in the lower.
    sha1_update(&ctx, bytes_of(block), 3);
    unsigned char digest[20];
    sha1_final(&ctx, digest);
    // (2^32 * 64 + 3) bytes = 2^41 + 24 bits.
    EXPECT_EQ(hex(ctx.buffer + 56, 8), "0000020000000018");
}

TEST(Sha1EngineLong, OnePieceOfTheLargestLengthStopsAtItsEnd)
{
    const size_t n = digest_test::largest_piece();
    if (n == 0)
        GTEST_SKIP() << "a 32-bit address space cannot map 4 GiB";
    const digest_test::SparseZeros zeros(n);
    ASSERT_NE(zeros.data(), nullptr) << "cannot map 4 GiB";
    sha1_context ctx;
    sha1_init(&ctx);
    // The whole length goes in one call, so a loop bound rounded up to a block in 32 bits would
    // wrap. 2^32 - 1 bytes are 67108863 blocks and 63 bytes, the fullest a partial block can be.
    sha1_update(&ctx, zeros.data(), static_cast<uint32_t>(n));
    EXPECT_EQ(ctx.block_count, n / 64);
    EXPECT_EQ(ctx.buffered, 63);
    unsigned char digest[20];
    sha1_final(&ctx, digest);
    EXPECT_EQ(hex(digest, 20), "d9e8f567727bab9a388f695b6cf6a0977028c959");
}

// Each processor's compression against the portable one, from any state.
class Sha1Variant : public digest_test::ForcedVariants {};

TEST_P(Sha1Variant, MatchesPortable)
{
    // Runs the same sha1_compress with the portable variants in force for the length of the call;
    // the direct calls below use the variant the test parameter selects.
    auto portable_compress = [](uint32_t state[5], const unsigned char *data, size_t blocks) {
        digest_test::on_portable_variants([&] {
            sha1_compress(state, data, blocks);
            return 0;
        });
    };
    digest_test::Random r(99);
    // One block, small runs, and 16 and 17 cover both even and odd counts, so a variant that
    // handles blocks in groups also meets a remainder.
    for (size_t blocks : {1, 2, 3, 16, 17}) {
        for (int trial = 0; trial < 50; trial++) {
            const std::string data = r.bytes(blocks * 64);
            uint32_t portable[5], variant[5];
            // Both sides start from one random state instead of SHA-1's initial values, since a
            // compression in mid-message can be given any state.
            for (int i = 0; i < 5; i++)
                portable[i] = variant[i] = r.next();
            portable_compress(portable, bytes_of(data), blocks);
            sha1_compress(variant, bytes_of(data), blocks);
            ASSERT_EQ(memcmp(portable, variant, sizeof variant), 0) << blocks << " blocks, trial " << trial;
        }
    }
    // Unaligned input, as it comes from the caller's memory.
    const std::string data = r.bytes(64 * 4 + 1);
    // Each compression updates its state in place, so the two need separate arrays with equal
    // contents.
    uint32_t portable[5] = {1, 2, 3, 4, 5}, variant[5] = {1, 2, 3, 4, 5};
    // The string has 257 bytes, so four blocks read from offset 1 end exactly at its last byte.
    portable_compress(portable, bytes_of(data) + 1, 4);
    sha1_compress(variant, bytes_of(data) + 1, 4);
    EXPECT_EQ(memcmp(portable, variant, sizeof variant), 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, Sha1Variant,
                         testing::ValuesIn(digest_test::single_variants(DIGEST_SHA1_SHANI | DIGEST_SHA1_ARMV8)),
                         digest_test::variants_param_name);
// A build without a SHA-1 variant has no instance of it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Sha1Variant);

} // namespace
