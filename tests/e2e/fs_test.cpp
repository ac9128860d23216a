// fs: the three digest lines against independent tools, and every failure path.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "harness.h"

namespace {

// md5sum, sha1sum and Python's zlib give the lines fs must print, one
// string per file; one call of each tool serves all the files.
std::vector<std::string> oracle(const std::vector<std::string> &paths)
{
    std::string quoted;
    for (const auto &p : paths) {
        quoted += ' ';
        quoted += e2e::quote(p);
    }
    auto lines = [](const std::string &text, size_t width) {
        std::vector<std::string> v;
        for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
            v.push_back(text.substr(at, width));
        return v;
    };
    const auto md5 = lines(e2e::sh("md5sum" + quoted), 32);
    const auto sha1 = lines(e2e::sh("sha1sum" + quoted), 40);
    const auto crc = lines(e2e::sh("python3 -c 'import sys, zlib\n"
                                   "for p in sys.argv[1:]: print(\"%08x\" % zlib.crc32(open(p, \"rb\").read()))'" +
                                   quoted),
                           8);
    std::vector<std::string> out;
    for (size_t i = 0; i < paths.size(); i++) {
        if (i < md5.size() && i < sha1.size() && i < crc.size())
            out.push_back(md5[i] + "\n" + sha1[i] + "\n" + crc[i] + "\n");
        else
            out.push_back("(no oracle output)");
    }
    return out;
}

std::string oracle(const std::string &path)
{
    return oracle(std::vector<std::string>{path})[0];
}

TEST(FsDigest, KnownValues)
{
    e2e::TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e\nda39a3ee5e6b4b0d3255bfef95601890afd80709\n00000000\n"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72\na9993e364706816aba3e25717850c26c9cd0d89d\n352441c2\n"},
        {"123456789", "25f9e794323b453885f5181f1b624d0b\nf7c3bc1d808e04732adf679965ccc34ca7ae3441\ncbf43926\n"},
    };
    for (const auto &[content, lines] : cases) {
        e2e::make_file(dir / "f", content);
        EXPECT_ROW({.args = {"fs", dir / "f"}, .out = lines, .label = "content \"" + content + "\""});
    }
}

// Files of random bytes, one for each size, digested by fs and the oracles.
void expect_files_match_oracles(const std::vector<size_t> &sizes, uint32_t seed)
{
    e2e::TempDir dir;
    std::vector<std::string> paths;
    for (size_t n : sizes) {
        paths.push_back(dir / ("f" + std::to_string(n)));
        e2e::make_file(paths.back(), e2e::random_bytes(n, static_cast<uint32_t>(n) + seed));
    }
    const auto expected = oracle(paths);
    for (size_t i = 0; i < paths.size(); i++)
        EXPECT_ROW({.args = {"fs", paths[i]}, .out = expected[i], .label = std::to_string(sizes[i]) + " bytes"});
}

TEST(FsDigest, MatchesOraclesAcrossChunkAndBlockBoundaries)
{
    expect_files_match_oracles({0, 1, 55, 56, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 3 * 1024 * 1024 + 7}, 1);
}

TEST(FsDigest, OperandsAreFileNamesAndOnlyTheFirstCounts)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "-x", "hyphen");
    e2e::make_file(dir / "-", "dash");
    e2e::make_file(dir / "other", "other");
    const auto expected = oracle({dir / "-x", dir / "-", dir / "other"});
    const e2e::Row rows[] = {
        {.args = {"fs", "-x"}, .out = expected[0], .label = "a dash starts a name, not an option"},
        {.args = {"fs", "-"}, .out = expected[1], .label = "a lone dash is a file, not standard input"},
        {.args = {"fs", "other", "-x", "missing"}, .out = expected[2], .label = "later operands are ignored"},
    };
    for (const e2e::Row &row : rows)
        EXPECT_ROW(row, e2e::in_dir(dir));
}

TEST(FsDigest, Failures)
{
    e2e::TempDir dir;
    e2e::make_dir(dir / "d");
    const std::string enoent = "Open file failed.: " + e2e::error_text(ENOENT) + "\n";
    const e2e::Row rows[] = {
        {.args = {"fs"}, .status = 10},
        {.args = {"fs", dir / "missing"}, .err = enoent, .status = 255},
        {.args = {"fs", dir / "missing/below"}, .err = enoent, .status = 255},
        {.args = {"fs", ""}, .err = enoent, .status = 255},
        {.args = {"fs", dir / "d"}, .err = "Read file failed.: " + e2e::error_text(EISDIR) + "\n", .status = 255},
    };
    for (const e2e::Row &row : rows)
        EXPECT_ROW(row);
}

TEST(FsDigest, UnreadableFileFailsToOpen)
{
    if (e2e::is_root())
        GTEST_SKIP() << "root reads every file";
    e2e::TempDir dir;
    e2e::make_file(dir / "secret", "x", 0);
    EXPECT_ROW({.args = {"fs", dir / "secret"}, .err = "Open file failed.: " + e2e::error_text(EACCES) + "\n", .status = 255});
}

TEST(FsDigest, OutputThatCannotBeWrittenFails)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "f", "abc");
    e2e::RunOptions opts;
    opts.stdout_path = "/dev/full";
    EXPECT_ROW({.args = {"fs", dir / "f"}, .err = "stdout: " + e2e::error_text(ENOSPC) + "\n", .status = 255}, opts);
}

// Writes content into a FIFO that fs reads, in the given pieces with a
// pause after each, so that most reads return one piece, and checks the
// digests of all of it.
void expect_fifo_digested_whole(const std::string &content, const std::vector<size_t> &pieces)
{
    e2e::TempDir dir;
    const std::string fifo = dir / "p";
    e2e::make_fifo(fifo);
    e2e::make_file(dir / "copy", content);

    // A reader that stops early must fail the test, not kill it.
    signal(SIGPIPE, SIG_IGN);
    e2e::Process p = e2e::start({"fs", fifo});
    int fd = open(fifo.c_str(), O_WRONLY); // waits for fs to open its end
    ASSERT_GE(fd, 0);
    size_t at = 0;
    for (size_t n : pieces) {
        n = std::min(n, content.size() - at);
        if (write(fd, content.data() + at, n) != static_cast<ssize_t>(n))
            break;
        at += n;
        usleep(30000);
    }
    close(fd);
    EXPECT_EQ(at, content.size()) << "fs stopped reading before the end";
    EXPECT_RUN(e2e::wait(p), oracle(dir / "copy"), "", 0);
}

TEST(FsDigest, SlowFifoIsDigestedWhole)
{
    // Every read but the last returns less than a chunk here, long before
    // the end; all of it must be digested.
    expect_fifo_digested_whole(e2e::random_bytes(5000, 77), {1, 100, 1023, 7, 1024, 1, 2000, 5000});
}

TEST(FsDigest, MatchesOraclesAcrossReadAndSpanBoundaries)
{
    // Sizes around the 4 KiB spans and the 64 KiB reads, in files and in a
    // FIFO whose reads end in the middle of blocks and spans.
    expect_files_match_oracles({4095, 4096, 4097, 65535, 65536, 65537, 2 * 65536 + 63, 3 * 65536 + 4096 + 1}, 3);
    expect_fifo_digested_whole(e2e::random_bytes(200000, 78), {63, 4097, 65, 65536, 1, 70000, 4096, 60000});
}

} // namespace
