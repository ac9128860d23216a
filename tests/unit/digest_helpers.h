// Helpers shared by the engine tests: hex text, reproducible bytes,
// reproducible ways to cut a message into pieces, and tests that run with
// the engines' variants forced.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../labels.h"
#include "digest/dispatch.h"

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
        test_labels::require_suite_suffix("Long");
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

// The name of each variant, for the instances of the tests that run on it.
inline const std::vector<std::pair<unsigned, const char *>> &variant_names()
{
    static const std::vector<std::pair<unsigned, const char *>> names = {
        {DIGEST_CRC32_PCLMUL, "crc32_pclmul"}, {DIGEST_SHA1_SHANI, "sha1_shani"},
        {DIGEST_STITCHED_X86, "stitched_x86"}, {DIGEST_CRC32_ARMV8, "crc32_armv8"},
        {DIGEST_SHA1_ARMV8, "sha1_armv8"},
    };
    return names;
}

// "portable", or the variants joined by "_".
inline std::string variants_name(unsigned variants)
{
    std::string s;
    for (const auto &[bit, name] : variant_names())
        if (variants & bit)
            s += (s.empty() ? "" : "_") + std::string(name);
    return s.empty() ? "portable" : s;
}

inline std::string variants_param_name(const testing::TestParamInfo<unsigned> &info)
{
    return variants_name(info.param);
}

// Every combination of those of the given variants that this build
// contains, the portable one (none) included.
inline std::vector<unsigned> variant_sets(unsigned variants)
{
    variants &= digest_variants_built();
    std::vector<unsigned> sets;
    for (unsigned s = 0; s <= variants; s++)
        if ((s & ~variants) == 0)
            sets.push_back(s);
    return sets;
}

// Each of the given variants that this build contains, alone.
inline std::vector<unsigned> single_variants(unsigned variants)
{
    std::vector<unsigned> singles;
    for (const auto &[bit, name] : variant_names())
        if (variants & bit & digest_variants_built())
            singles.push_back(bit);
    return singles;
}

// Why the engines cannot take these variants here, or "" when they can.
inline std::string why_not_available(unsigned variants)
{
    if (variants & ~digest_variants_built())
        return "this build has no " + variants_name(variants & ~digest_variants_built()) + " variant";
    if (variants & ~digest_variants_available())
        return "this processor (or its emulator) lacks the instructions of the " +
               variants_name(variants & ~digest_variants_available()) + " variant";
    return "";
}

// A test that runs with the engines on the variants of its parameter,
// skipped with the reason where they cannot run; the variants are restored
// after it.
class ForcedVariants : public testing::TestWithParam<unsigned> {
protected:
    void SetUp() override
    {
        const std::string why = why_not_available(GetParam());
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(digest_force_variants(GetParam()));
    }
    void TearDown() override { EXPECT_TRUE(digest_force_variants(digest_variants_available())); }
};

// Runs f with exactly the given variants forced, then returns to those of
// the test.
template <typename F>
auto on_variants(unsigned variants, F f)
{
    const unsigned before = digest_variants();
    EXPECT_TRUE(digest_force_variants(variants));
    auto result = f();
    EXPECT_TRUE(digest_force_variants(before));
    return result;
}

template <typename F>
auto on_portable_variants(F f)
{
    return on_variants(0, f);
}

} // namespace digest_test
