// MD5 and SHA-1 together: the same digests as the two engines on their own,
// stitched or not, for pieces of any size and contexts at any position.
#include <string>

#include <gtest/gtest.h>

#include "digest/md5_sha1.h"
#include "digest_helpers.h"

namespace {

using digest_test::hex;

const unsigned char *bytes_of(const std::string &s)
{
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Finalises both contexts, so each pair can be passed here only once. The 16 MD5 bytes give
// characters 0 to 31, a space stands at 32 and the 40 SHA-1 digits start at 33.
std::string digests(md5_context &md5, sha1_context &sha1)
{
    unsigned char digest[16];
    md5_final(&md5, digest);
    // Called without an output array, sha1_final leaves the digest in the first 20 bytes of the
    // context's own buffer.
    sha1_final(&sha1);
    return hex(digest, 16) + " " + hex(sha1.buffer, 20);
}

std::string separately(const std::string &msg)
{
    md5_context md5;
    sha1_context sha1;
    md5_init(&md5);
    sha1_init(&sha1);
    md5_update(&md5, bytes_of(msg), static_cast<uint32_t>(msg.size()));
    sha1_update(&sha1, bytes_of(msg), static_cast<uint32_t>(msg.size()));
    return digests(md5, sha1);
}

std::string together(const std::string &msg, const std::vector<size_t> &sizes)
{
    md5_context md5;
    sha1_context sha1;
    md5_init(&md5);
    sha1_init(&sha1);
    size_t at = 0;
    for (size_t n : sizes) {
        md5_sha1_update(&md5, &sha1, bytes_of(msg) + at, static_cast<uint32_t>(n));
        at += n;
    }
    EXPECT_EQ(at, msg.size());
    return digests(md5, sha1);
}

TEST(Md5Sha1, SameDigestsAsEachEngineAlone)
{
    digest_test::Random r(31337);
    // The sizes sit around the 64-byte block: 65536 + 17 is 1024 blocks and 17 bytes over, while
    // 1000000 is exactly 15625 blocks.
    for (size_t n : {0, 1, 63, 64, 65, 128, 1000, 4096, 65536 + 17, 1000000}) {
        SCOPED_TRACE(n);
        const std::string msg = r.bytes(n);
        EXPECT_EQ(together(msg, {n}), separately(msg));
    }
    // The loop only compares the engines with each other, so fixed digests catch an error they
    // share.
    EXPECT_EQ(together("abc", {3}),
              "900150983cd24fb0d6963f7d28e17f72 a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Md5Sha1, PiecesOfAnySizeGiveTheSameDigests)
{
    digest_test::expect_same_digest_for_any_pieces(together, 8642);
}

TEST(Md5Sha1, ContextsAtDifferentPlacesInTheirBlocks)
{
    // MD5 has 5 bytes more than SHA-1 when the two are fed together.
    digest_test::Random r(5);
    const std::string head = r.bytes(5);
    const std::string body = r.bytes(3 * 64 + 9);
    md5_context md5;
    sha1_context sha1;
    md5_init(&md5);
    sha1_init(&sha1);
    md5_update(&md5, bytes_of(head), 5);
    // The 201 bytes take MD5 from 5 to 206, three blocks and 14 bytes, and SHA-1 from 0 to 201,
    // three blocks and 9, so their block boundaries never fall on the same input byte.
    md5_sha1_update(&md5, &sha1, bytes_of(body), static_cast<uint32_t>(body.size()));
    const std::string got = digests(md5, sha1);
    EXPECT_EQ(got.substr(0, 32), separately(head + body).substr(0, 32));
    EXPECT_EQ(got.substr(33), separately(body).substr(33));
}

} // namespace
