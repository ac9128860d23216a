// MD5, SHA-1 and CRC-32 together: the same results as the three engines on
// their own, stitched or not, for pieces of any size and contexts at any
// position.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "digest/crc32.h"
#include "digest/md5_sha1_crc32.h"
#include "digest_helpers.h"

namespace {

using digest_test::hex;

const unsigned char *bytes_of(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

struct Three {
    md5_context md5;
    sha1_context sha1;
    uint32_t crc;
    Three()
    {
        crc32_init();
        md5_init(&md5);
        sha1_init(&sha1);
        crc = CRC32_INITIAL;
    }
    std::string finish()
    {
        unsigned char digest[16];
        md5_final(&md5, digest);
        sha1_final(&sha1);
        char c[9];
        snprintf(c, sizeof c, "%08x", crc ^ CRC32_INITIAL);
        return hex(digest, 16) + " " + hex(sha1.buffer, 20) + " " + c;
    }
};

std::string separately(const std::string &msg)
{
    Three t;
    md5_update(&t.md5, bytes_of(msg), static_cast<uint32_t>(msg.size()));
    sha1_update(&t.sha1, bytes_of(msg), static_cast<uint32_t>(msg.size()));
    t.crc = crc32_update(t.crc, bytes_of(msg), msg.size());
    return t.finish();
}

std::string together(const std::string &msg, const std::vector<size_t> &sizes)
{
    Three t;
    size_t at = 0;
    for (size_t n : sizes) {
        md5_sha1_crc32_update(&t.md5, &t.sha1, &t.crc, bytes_of(msg) + at, static_cast<uint32_t>(n));
        at += n;
    }
    EXPECT_EQ(at, msg.size());
    return t.finish();
}

TEST(Md5Sha1Crc32, SameResultsAsEachEngineAlone)
{
    digest_test::Random r(31337);
    for (size_t n : {0, 1, 63, 64, 65, 128, 1000, 4096, 65536 + 17, 1000000}) {
        SCOPED_TRACE(n);
        const std::string msg = r.bytes(n);
        EXPECT_EQ(together(msg, {n}), separately(msg));
    }
    EXPECT_EQ(together("abc", {3}),
              "900150983cd24fb0d6963f7d28e17f72 a9993e364706816aba3e25717850c26c9cd0d89d 352441c2");
}

TEST(Md5Sha1Crc32, PiecesOfAnySizeGiveTheSameResults)
{
    digest_test::expect_same_digest_for_any_pieces(together, 8642);
}

TEST(Md5Sha1Crc32, ContextsAtDifferentPlacesInTheirBlocks)
{
    // MD5 has 5 bytes more than SHA-1 and the CRC when the three are fed together.
    digest_test::Random r(5);
    const std::string head = r.bytes(5);
    const std::string body = r.bytes(3 * 64 + 9);
    Three t;
    md5_update(&t.md5, bytes_of(head), 5);
    md5_sha1_crc32_update(&t.md5, &t.sha1, &t.crc, bytes_of(body), static_cast<uint32_t>(body.size()));
    const std::string got = t.finish();
    EXPECT_EQ(got.substr(0, 32), separately(head + body).substr(0, 32));
    EXPECT_EQ(got.substr(33), separately(body).substr(33));
}

} // namespace
