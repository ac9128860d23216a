// The MD5 engine: standard vectors, padding boundaries, pieces of any size
// and the 64-bit bit length.
#include <string.h>
#include <sys/mman.h>

#include <string>

#include <gtest/gtest.h>

#include "digest/md5.h"
#include "digest_helpers.h"

namespace {

using digest_test::hex;

std::string md5_pieces(const std::string &msg, const std::vector<size_t> &sizes)
{
    md5_context ctx;
    md5_init(&ctx);
    size_t at = 0;
    for (size_t n : sizes) {
        md5_update(&ctx, reinterpret_cast<const unsigned char *>(msg.data()) + at, (uint32_t)n);
        EXPECT_LT(ctx.buffered, 64) << "an update returned with a full buffer";
        at += n;
    }
    EXPECT_EQ(at, msg.size());
    unsigned char digest[16];
    md5_final(&ctx, digest);
    return hex(digest, 16);
}

std::string md5_of(const std::string &msg)
{
    return md5_pieces(msg, {msg.size()});
}

struct Vector {
    std::string message;
    const char *digest;
};

TEST(Md5Engine, StandardVectors)
{
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.message.substr(0, 64));
        EXPECT_EQ(md5_of(v.message), v.digest);
    }
}

TEST(Md5Engine, PaddingBoundaries)
{
    // n times "a": the length field fits after the data up to 55 bytes,
    // needs a second block from 56, and 64 bytes get a block of padding alone.
    const std::pair<size_t, const char *> cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {120, "5f61c0ccad4cac44c75ff505e1f1e537"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const auto &[n, digest] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(md5_of(std::string(n, 'a')), digest);
    }
}

TEST(Md5Engine, PiecesOfAnySizeGiveTheSameDigest)
{
    digest_test::expect_same_digest_for_any_pieces(md5_pieces, 12345);
}

// The length field that md5_final stores, least significant byte first;
// it stays in buffer[56..63] after final.
std::string length_field_after_final(md5_context &ctx, unsigned char digest[16])
{
    md5_final(&ctx, digest);
    return hex(ctx.buffer + 56, 8);
}

TEST(Md5Engine, BitLengthCarriesPastThirtyTwoBitsAndWrapsAtSixtyFour)
{
    const std::pair<uint64_t, const char *> cases[] = {
        {(uint64_t{1} << 29) - 1, "0000000001000000"}, // 2^29 bytes are 2^32 bits
        {(uint64_t{1} << 61) - 1, "0000000000000000"}, // 2^61 bytes are 2^64 bits, counted modulo 2^64
    };
    for (const auto &[before, field] : cases) {
        SCOPED_TRACE(before);
        md5_context ctx;
        md5_init(&ctx);
        // A context that has had `before` bytes, then one byte more.
        const std::string head = digest_test::Random(3).bytes(before % 64);
        md5_update(&ctx, reinterpret_cast<const unsigned char *>(head.data()), static_cast<uint32_t>(head.size()));
        ctx.block_count = before / 64;
        const unsigned char byte = 'x';
        md5_update(&ctx, &byte, 1);
        EXPECT_EQ(ctx.block_count, (before + 1) / 64);
        EXPECT_EQ(ctx.buffered, 0);
        unsigned char digest[16];
        EXPECT_EQ(length_field_after_final(ctx, digest), field);
    }
}

TEST(Md5EngineLong, OnePieceOfHalfAGibibyteCountsEveryBit)
{
    // 2^29 + 1 zero bytes in one call: more than 2^32 bits.
    // Untouched anonymous memory reads as zero and costs no real memory.
    const size_t n = (size_t{1} << 29) + 1;
    const digest_test::SparseZeros zeros(n);
    ASSERT_NE(zeros.data(), nullptr);
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, zeros.data(), (uint32_t)n);
    EXPECT_EQ(ctx.block_count, uint64_t{1} << 23);
    EXPECT_EQ(ctx.buffered, 1);
    unsigned char digest[16];
    EXPECT_EQ(length_field_after_final(ctx, digest), "0800000001000000");
    EXPECT_EQ(hex(digest, 16), "ea3b62c6b93cb3625a1fd76777985f5a");
}

TEST(Md5EngineLong, OnePieceOfTheLargestLengthStopsAtItsEnd)
{
    // 2^32 - 1 bytes in one call: a block loop whose bound wraps at 32 bits
    // reads past the end and never stops.
    const size_t n = digest_test::largest_piece();
    if (n == 0)
        GTEST_SKIP() << "a 32-bit address space cannot map 4 GiB";
    const digest_test::SparseZeros zeros(n);
    ASSERT_NE(zeros.data(), nullptr) << "cannot map 4 GiB";
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, zeros.data(), static_cast<uint32_t>(n));
    EXPECT_EQ(ctx.block_count, n / 64);
    EXPECT_EQ(ctx.buffered, 63);
    unsigned char digest[16];
    EXPECT_EQ(length_field_after_final(ctx, digest), "f8ffffff07000000");
    EXPECT_EQ(hex(digest, 16), "c654ebc4b3472cfa01ade24bbbbc6d3e");
}

} // namespace
