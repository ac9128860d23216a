// Helpers shared by the engine tests: hex text, reproducible bytes,
// reproducible ways to cut a message into pieces, and tests that run with
// the engines' paths forced.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest/cpu.h"

namespace digest_test {

inline std::string hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// xorshift32: the same bytes on every ABI.
class Random {
public:
    explicit Random(uint32_t seed) : x_(seed ? seed : 1) {}
    uint32_t next()
    {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }
    std::string bytes(size_t n)
    {
        std::string s(n, '\0');
        for (auto &c : s)
            c = static_cast<char>(next() >> 24);
        return s;
    }

private:
    uint32_t x_;
};

// Piece sizes adding up to total. Sizes are drawn mostly near the block
// size, zero-length pieces and pieces that end on a block boundary included.
inline std::vector<size_t> random_split(size_t total, uint32_t seed)
{
    Random r(seed);
    std::vector<size_t> sizes;
    size_t done = 0;
    while (done < total) {
        size_t n;
        switch (r.next() % 6) {
        case 0: n = 0; break;
        case 1: n = 64 - done % 64; break; // up to the next block boundary
        case 2: n = 64 * (1 + r.next() % 3); break;
        case 3: n = 1 + r.next() % 3; break;
        default: n = r.next() % 200; break;
        }
        if (n > total - done)
            n = total - done;
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

// Fixed cuttings that stress the buffer: each entry is a list of piece
// sizes; the last piece takes whatever is left.
inline const std::vector<std::vector<size_t>> &fixed_splits()
{
    static const std::vector<std::vector<size_t>> splits = {
        {},                  // one piece
        {0, 0},              // empty pieces first
        {1},                 // a byte, then the rest
        {63, 1},             // fill the buffer exactly
        {64, 0, 64},         // whole blocks with an empty piece between
        {55, 1, 0, 8},       // around the length field
        {56, 7, 1},
        {65, 63},
        {3, 125, 1, 0, 191}, // mixed, ending on boundaries
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    };
    return splits;
}

// Applies a fixed cutting to a message of length total.
inline std::vector<size_t> cut(const std::vector<size_t> &split, size_t total)
{
    std::vector<size_t> sizes;
    size_t done = 0;
    for (size_t n : split) {
        if (n > total - done)
            n = total - done;
        sizes.push_back(n);
        done += n;
    }
    sizes.push_back(total - done);
    return sizes;
}

// digest(message, piece sizes) must not depend on the cutting: checked for
// lengths around the block boundaries, with fixed and random cuttings.
template <typename Digest>
void expect_same_digest_for_any_pieces(Digest digest, uint32_t seed)
{
    Random r(seed);
    for (size_t total : {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 1000, 4097}) {
        const std::string msg = r.bytes(total);
        const std::string whole = digest(msg, std::vector<size_t>{total});
        for (const auto &split : fixed_splits()) {
            SCOPED_TRACE(testing::Message() << "length " << total << ", fixed split of " << split.size());
            EXPECT_EQ(digest(msg, cut(split, total)), whole);
        }
        for (uint32_t s = 1; s <= 20; s++) {
            SCOPED_TRACE(testing::Message() << "length " << total << ", seed " << s);
            EXPECT_EQ(digest(msg, random_split(total, s)), whole);
        }
    }
}

} // namespace digest_test

namespace digest_test {

// n bytes of zeros that take no memory: untouched pages of a private
// anonymous mapping all read as the one zero page.
class SparseZeros {
public:
    explicit SparseZeros(size_t n) : n_(n)
    {
        void *p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        p_ = p == MAP_FAILED ? nullptr : static_cast<const unsigned char *>(p);
    }
    ~SparseZeros()
    {
        if (p_)
            munmap(const_cast<unsigned char *>(p_), n_);
    }
    SparseZeros(const SparseZeros &) = delete;
    SparseZeros &operator=(const SparseZeros &) = delete;
    const unsigned char *data() const { return p_; } // null when the mapping failed

private:
    size_t n_;
    const unsigned char *p_;
};

// The largest length that one engine call takes, 2^32 - 1, as a size_t;
// 0 where the address space cannot hold it.
inline size_t largest_piece()
{
    return sizeof(void *) >= 8 ? size_t{0xffffffff} : 0;
}

} // namespace digest_test

namespace digest_test {

// "portable", or the forced paths joined by "_": the instance names of the
// tests that run on each.
inline std::string paths_name(unsigned paths)
{
    const std::pair<unsigned, const char *> names[] = {
        {DIGEST_CRC32_HW, "crc32_hw"}, {DIGEST_SHA1_HW, "sha1_hw"}, {DIGEST_STITCHED, "stitched"}};
    std::string s;
    for (const auto &[bit, name] : names)
        if (paths & bit)
            s += (s.empty() ? "" : "_") + std::string(name);
    return s.empty() ? "portable" : s;
}

inline std::string paths_param_name(const testing::TestParamInfo<unsigned> &info)
{
    return paths_name(info.param);
}

// Every combination of the given paths, the portable one included.
inline std::vector<unsigned> path_sets(unsigned paths)
{
    std::vector<unsigned> sets;
    for (unsigned s = 0; s <= paths; s++)
        if ((s & ~paths) == 0)
            sets.push_back(s);
    return sets;
}

// Why the engines cannot take these paths here, or "" when they can.
inline std::string why_not_available(unsigned paths)
{
    if (paths & ~digest_paths_built())
        return "this build has no " + paths_name(paths & ~digest_paths_built()) + " path";
    if (paths & ~digest_paths_available())
        return "this processor (or its emulator) lacks the instructions of the " +
               paths_name(paths & ~digest_paths_available()) + " path";
    return "";
}

// A test that runs with the engines on the paths of its parameter, skipped
// with the reason where they cannot run; the paths are restored after it.
class ForcedPaths : public testing::TestWithParam<unsigned> {
protected:
    void SetUp() override
    {
        const std::string why = why_not_available(GetParam());
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(digest_force_paths(GetParam()));
    }
    void TearDown() override { EXPECT_TRUE(digest_force_paths(digest_paths_available())); }
};

// Runs f with the portable paths forced, then returns to those of the test.
template <typename F>
auto on_portable_paths(F f)
{
    const unsigned paths = digest_paths();
    EXPECT_TRUE(digest_force_paths(0));
    auto result = f();
    EXPECT_TRUE(digest_force_paths(paths));
    return result;
}

} // namespace digest_test
