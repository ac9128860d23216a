// The CRC-32 engine on each of its variants: standard values, pieces of
// any size, and each processor's variant against the portable one on every
// length and alignment.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "digest/crc32.h"
#include "digest/dispatch.h"
#include "digest_helpers.h"

namespace {

const unsigned char *bytes_of(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

std::string text_of(uint32_t crc)
{
    char s[9];
    snprintf(s, sizeof s, "%08x", crc);
    return s;
}

std::string crc_pieces(const std::string &msg, const std::vector<size_t> &sizes)
{
    uint32_t crc = CRC32_INITIAL;
    size_t at = 0;
    for (size_t n : sizes) {
        crc = crc32_update(crc, bytes_of(msg) + at, n);
        at += n;
    }
    EXPECT_EQ(at, msg.size());
    return text_of(crc ^ CRC32_INITIAL);
}

class Crc32 : public digest_test::ForcedVariants {};

TEST_P(Crc32, StandardValues)
{
    // 123456789 gives the check value of the standard; the others are
    // zlib.crc32's.
    const std::pair<std::string, const char *> vectors[] = {
        {"", "00000000"},
        {"a", "e8b7be43"},
        {"abc", "352441c2"},
        {"123456789", "cbf43926"},
        {"message digest", "20159d7f"},
        {"The quick brown fox jumps over the lazy dog", "414fa339"},
        {std::string(32, '\0'), "190a55ad"},
        {std::string(32, '\xff'), "ff6cab0b"},
        {std::string(1000000, 'a'), "dc25bfbc"},
    };
    for (const auto &[message, crc] : vectors) {
        SCOPED_TRACE(message.substr(0, 64));
        EXPECT_EQ(crc_pieces(message, {message.size()}), crc);
    }
}

TEST_P(Crc32, PiecesOfAnySizeGiveTheSameCrc)
{
    digest_test::expect_same_digest_for_any_pieces(crc_pieces, 2468);
}

INSTANTIATE_TEST_SUITE_P(Variants, Crc32,
                         testing::ValuesIn(digest_test::variant_sets(DIGEST_CRC32_PCLMUL | DIGEST_CRC32_ARMV8)),
                         digest_test::variants_param_name);

// Each processor's variant against the portable one, from any running value.
class Crc32Variant : public digest_test::ForcedVariants {};

TEST_P(Crc32Variant, MatchesPortableOnEveryLengthAndAlignment)
{
    digest_test::Random r(4242);
    const std::string buffer = r.bytes(5000 + 32);
    // Start from a 16-byte boundary, so that align is the true alignment.
    const unsigned char *base = bytes_of(buffer);
    base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 160; n++)
        lengths.push_back(n);
    for (int i = 0; i < 200; i++)
        lengths.push_back(r.next() % 5001);
    lengths.push_back(5000);
    for (size_t align = 0; align < 16; align++) {
        for (size_t n : lengths) {
            const uint32_t start = r.next();
            const uint32_t variant = crc32_update(start, base + align, n);
            const uint32_t portable =
                digest_test::on_portable_variants([&] { return crc32_update(start, base + align, n); });
            ASSERT_EQ(text_of(variant), text_of(portable))
                << "length " << n << ", alignment " << align << ", start " << text_of(start);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, Crc32Variant,
                         testing::ValuesIn(digest_test::single_variants(DIGEST_CRC32_PCLMUL | DIGEST_CRC32_ARMV8)),
                         digest_test::variants_param_name);
// A build without a CRC-32 variant has no instance of it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Crc32Variant);

} // namespace
