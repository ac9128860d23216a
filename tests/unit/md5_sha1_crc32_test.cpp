// MD5, SHA-1 and CRC-32 together, on every combination of the engines'
// variants: the published values, and the same results as the three
// engines alone on their portable variants, for pieces of any size and
// contexts at any position; and the test hook that forces the variants.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "digest/crc32.h"
#include "digest/dispatch.h"
#include "digest/md5_sha1_crc32.h"
#include "digest_helpers.h"

namespace {

using digest_test::hex;

const unsigned char *bytes_of(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// One message's worth of state: the constructor initialises all three engines' contexts, and a
// test may feed them together or one by one through ctx before calling finish().
struct Three {
    md5_sha1_crc32_context ctx;
    Three() { md5_sha1_crc32_init(&ctx); }
    // The text is 32 hex digits of MD5, a space, 40 of SHA-1, a space and 8 of the CRC, so MD5 is
    // substr(0, 32) and the rest starts at 33. Tests cut it at these positions.
    std::string finish()
    {
        unsigned char md5[16], sha1[20];
        uint32_t crc;
        md5_sha1_crc32_final(&ctx, md5, sha1, &crc);
        char c[9];
        snprintf(c, sizeof c, "%08x", crc);
        return hex(md5, 16) + " " + hex(sha1, 20) + " " + c;
    }
};

// The reference: each engine alone, on the portable variants.
std::string separately(const std::string &msg)
{
    // The finishing step stays inside the lambda, so the padding blocks are also hashed on the
    // portable variants. The variants of the calling test are back in force once this returns.
    return digest_test::on_portable_variants([&] {
        Three t;
        md5_update(&t.ctx.md5, bytes_of(msg), static_cast<uint32_t>(msg.size()));
        sha1_update(&t.ctx.sha1, bytes_of(msg), static_cast<uint32_t>(msg.size()));
        t.ctx.crc = crc32_update(t.ctx.crc, bytes_of(msg), msg.size());
        return t.finish();
    });
}

std::string together(const std::string &msg, const std::vector<size_t> &sizes)
{
    Three t;
    size_t at = 0;
    for (size_t n : sizes) {
        md5_sha1_crc32_update(&t.ctx, bytes_of(msg) + at, static_cast<uint32_t>(n));
        at += n;
    }
    // The sizes must cover the whole message; otherwise the result would be the digest of a
    // prefix.
    EXPECT_EQ(at, msg.size());
    return t.finish();
}

class Md5Sha1Crc32 : public digest_test::ForcedVariants {};

TEST_P(Md5Sha1Crc32, PublishedValues)
{
    const std::pair<std::string, const char *> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e da39a3ee5e6b4b0d3255bfef95601890afd80709 00000000"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72 a9993e364706816aba3e25717850c26c9cd0d89d 352441c2"},
        {"message digest",
         "f96b697d7cb7938d525a2f31aaf161d0 c12252ceda8be8994d5fa0290a47231c1d16aae3 20159d7f"},
        {std::string(1000000, 'a'),
         "7707d6ae4e027c70eea2a935c2296f21 34aa973cd4c4daa4f61eeb2bdbad27316534016f dc25bfbc"},
    };
    for (const auto &[message, digests] : vectors) {
        SCOPED_TRACE(message.substr(0, 64));
        EXPECT_EQ(together(message, {message.size()}), digests);
    }
}

TEST_P(Md5Sha1Crc32, SameResultsAsEachEngineAlone)
{
    digest_test::Random r(31337);
    // 65536 + 17 leaves a 17-byte tail after 1024 whole blocks, while 1000000 is exactly 15625
    // blocks of 64.
    for (size_t n : {0, 1, 63, 64, 65, 128, 1000, 4096, 65536 + 17, 1000000}) {
        SCOPED_TRACE(n);
        const std::string msg = r.bytes(n);
        EXPECT_EQ(together(msg, {n}), separately(msg));
    }
}

TEST_P(Md5Sha1Crc32, PiecesOfAnySizeGiveTheSameResults)
{
    digest_test::expect_same_digest_for_any_pieces(together, 8642);
}

TEST_P(Md5Sha1Crc32, ContextsAtDifferentPlacesInTheirBlocks)
{
    // MD5 has 5 bytes more than SHA-1 and the CRC when the three are fed together.
    digest_test::Random r(5);
    const std::string head = r.bytes(5);
    const std::string body = r.bytes(3 * 64 + 9);
    // MD5 takes 5 + 201 = 206 bytes and the other two 201, so in the joint call MD5's block
    // boundaries fall 5 bytes earlier in body than SHA-1's.
    Three t;
    md5_update(&t.ctx.md5, bytes_of(head), 5);
    md5_sha1_crc32_update(&t.ctx, bytes_of(body), static_cast<uint32_t>(body.size()));
    const std::string got = t.finish();
    EXPECT_EQ(got.substr(0, 32), separately(head + body).substr(0, 32));
    EXPECT_EQ(got.substr(33), separately(body).substr(33));
}

// The set with no variant is among these, so the portable code is tested on every build; sets the
// processor lacks are skipped in SetUp.
INSTANTIATE_TEST_SUITE_P(Variants, Md5Sha1Crc32, testing::ValuesIn(digest_test::variant_sets(DIGEST_ALL_VARIANTS)),
                         digest_test::variants_param_name);

TEST(DigestVariants, OnlyAvailableVariantsCanBeForced)
{
    const unsigned available = digest_variants_available();
    printf("digest variants built: %s; available here: %s\n",
           digest_test::variants_name(digest_variants_built()).c_str(), digest_test::variants_name(available).c_str());
    EXPECT_EQ(available & ~digest_variants_built(), 0u);
    EXPECT_EQ(digest_variants(), available);
    // Every combination, those of other processors included.
    for (unsigned variants = 0; variants <= DIGEST_ALL_VARIANTS; variants++) {
        // Counting up to the mask also meets numbers with bits outside it when the mask has gaps:
        // with a mask of binary 101, 010 is passed over.
        if (variants & ~DIGEST_ALL_VARIANTS)
            continue;
        SCOPED_TRACE(digest_test::variants_name(variants));
        const bool can = (variants & ~available) == 0;
        EXPECT_EQ(digest_force_variants(variants), can);
        // A refused request must leave the selection untouched, which is available here because
        // each round ends by restoring it.
        EXPECT_EQ(digest_variants(), can ? variants : available);
        EXPECT_TRUE(digest_force_variants(available));
    }
    EXPECT_EQ(digest_variants(), available);
}

} // namespace
