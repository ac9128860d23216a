// The CRC-32 engine: standard values, pieces of any size, and the processor's
// CRC instructions against the tables on every length and alignment.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "digest/crc32.h"
#include "digest/crc32_kernels.h"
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

using Kernel = uint32_t (*)(uint32_t, const unsigned char *, size_t);

std::string crc_with(Kernel kernel, const std::string &msg, const std::vector<size_t> &sizes)
{
    uint32_t crc = CRC32_INITIAL;
    size_t at = 0;
    for (size_t n : sizes) {
        crc = kernel(crc, bytes_of(msg) + at, n);
        at += n;
    }
    EXPECT_EQ(at, msg.size());
    return text_of(crc ^ CRC32_INITIAL);
}

std::string crc_pieces(const std::string &msg, const std::vector<size_t> &sizes)
{
    return crc_with(crc32_update, msg, sizes);
}

class Crc32 : public testing::Test {
protected:
    void SetUp() override { crc32_init(); }
};

TEST_F(Crc32, StandardValues)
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
    std::vector<std::pair<const char *, Kernel>> kernels = {{"crc32_update", crc32_update},
                                                            {"table", crc32_update_table}};
    if (crc32_hw_supported())
        kernels.push_back({"hardware", crc32_update_hw});
    for (const auto &[name, kernel] : kernels) {
        for (const auto &[message, crc] : vectors) {
            SCOPED_TRACE(testing::Message() << name << ": " << message.substr(0, 64));
            EXPECT_EQ(crc_with(kernel, message, {message.size()}), crc);
        }
    }
}

TEST_F(Crc32, PiecesOfAnySizeGiveTheSameCrc)
{
    digest_test::expect_same_digest_for_any_pieces(crc_pieces, 2468);
}

TEST_F(Crc32, HardwareMatchesTableOnEveryLengthAndAlignment)
{
    if (!crc32_hw_supported())
        GTEST_SKIP() << "this processor has no CRC instructions that the engine uses";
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
            const uint32_t table = crc32_update_table(start, base + align, n);
            const uint32_t hw = crc32_update_hw(start, base + align, n);
            ASSERT_EQ(text_of(hw), text_of(table))
                << "length " << n << ", alignment " << align << ", start " << text_of(start);
        }
    }
}

} // namespace
