// rm: operands, options, statuses and messages, and the recursive walk:
// what is left on disk afterwards, deep trees, long paths, and a tree that
// another process keeps changing while it is removed.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using e2e::exists;
using e2e::Kind;
using e2e::run;

std::string failed(const std::string &operand, const std::string &error)
{
    return "rm failed for " + operand + ", " + error + "\n";
}

using e2e::sorted;
using e2e::stream_names;

// Makes the directory name in the one open on dir_fd and returns a
// descriptor for it; works at any depth, past the length of a path.
int make_dir_at(int dir_fd, const std::string &name)
{
    if (mkdirat(dir_fd, name.c_str(), 0755) != 0) {
        ADD_FAILURE() << "mkdirat " << name.substr(0, 20) << ": " << strerror(errno);
        return -1;
    }
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(fd, 0) << strerror(errno);
    return fd;
}

void make_file_at(int dir_fd, const std::string &name)
{
    int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << "create " << name.substr(0, 20) << ": " << strerror(errno);
    close(fd);
}

// The names of a chain: first, then depth times each.
std::vector<std::string> chain_names(const std::string &first, int depth, const std::string &each)
{
    std::vector<std::string> names(depth + 1, each);
    names[0] = first;
    return names;
}

// Trees with paths longer than the system accepts are cleared with an
// independent tool that does not depend on path length.
struct RemoveWithOracle {
    std::string path;
    ~RemoveWithOracle() { e2e::sh("rm -rf " + e2e::quote(path)); }
};

// Marks a path immutable, which even root cannot remove, and clears the
// mark again when the test ends so the fixture can be cleaned up.
class Immutable {
public:
    explicit Immutable(std::string path) : path_(std::move(path))
    {
        const std::string cmd = "chattr +i " + e2e::quote(path_) + " 2>/dev/null";
        set_ = system(cmd.c_str()) == 0;
    }
    ~Immutable()
    {
        if (set_)
            e2e::sh("chattr -i " + e2e::quote(path_));
    }
    Immutable(const Immutable &) = delete;
    Immutable &operator=(const Immutable &) = delete;
    bool set() const { return set_; }

private:
    std::string path_;
    bool set_ = false;
};

TEST(RmArgs, NoOperandIsSilentFailure)
{
    const std::vector<std::vector<std::string>> cases = {
        {"rm"}, {"rm", "-f"}, {"rm", "-rf"}, {"rm", "-r", "-f"}, {"rm", "--"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_RUN(run(args), "", "", 255);
    }
}

TEST(RmArgs, OptionsInAnyGroupingAndOrder)
{
    // Without r the directory cannot be unlinked; with f that is status 1.
    const std::string refused = failed("d", e2e::error_text(EISDIR));
    const e2e::Row rows[] = {
        {{"rm", "-r", "f", "d"}},
        {{"rm", "-R", "f", "d"}},
        {{"rm", "-rf", "f", "d"}},
        {{"rm", "-fR", "f", "d"}},
        {{"rm", "-r", "-f", "f", "d"}},
        {{"rm", "-f", "-R", "-f", "f", "d"}},
        {{"rm", "-rRr", "f", "d"}},
        {{"rm", "-Rr", "-ff", "f", "d"}},
        {.args = {"rm", "-f", "f", "d"}, .err = refused, .status = 1},
        {.args = {"rm", "-ff", "-f", "f", "d"}, .err = refused, .status = 1},
    };
    for (const e2e::Row &row : rows) {
        e2e::TempDir dir;
        e2e::make_tree(dir.path(), {{Kind::Dir, "d", ""}, {Kind::File, "d/x", "1"}, {Kind::File, "f", ""}});
        EXPECT_ROW(row, e2e::in_dir(dir));
        EXPECT_FALSE(exists(dir / "f"));
        EXPECT_EQ(exists(dir / "d"), row.status != 0);
    }
}

TEST(RmArgs, UnknownOptionIsReportedAndIgnored)
{
    e2e::TempDir dir;
    e2e::make_tree(dir.path(), {{Kind::Dir, "d", ""}, {Kind::File, "d/x", ""}, {Kind::File, "f", ""}});
    e2e::Result r = run({"rm", "-rzq", "-y", dir / "d", dir / "f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The wording belongs to getopt; it names the letters and nothing else is said.
    EXPECT_NE(r.err.find('z'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find('q'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find('y'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("rm failed"), std::string::npos) << r.err;
    EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{});

    // An unknown letter does not change what a failure means.
    r = run({"rm", "-z", dir / "gone"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(failed(dir / "gone", e2e::error_text(ENOENT))), std::string::npos) << r.err;
}

TEST(RmOperands, StopsAtFirstFailureWithoutForce)
{
    for (const char *opt : {"", "-r"}) {
        SCOPED_TRACE(opt);
        e2e::TempDir dir;
        e2e::make_tree(dir.path(), {{Kind::File, "a", ""}, {Kind::File, "c", ""}});
        std::vector<std::string> args = {"rm"};
        if (*opt)
            args.push_back(opt);
        for (const char *name : {"a", "b", "c"})
            args.push_back(dir / name);
        EXPECT_RUN(run(args), "", failed(dir / "b", e2e::error_text(ENOENT)), 255);
        EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{"c"});
    }
}

TEST(RmOperands, MissingOperandPassedOverWithForce)
{
    const e2e::Row rows[] = {
        {{"rm", "-f", "a", "b", "c", "d/e"}},
        {{"rm", "-rf", "a", "b", "c", "d/e"}},
        {{"rm", "-r", "-f", "a", "b", "c", "d/e"}},
    };
    for (const e2e::Row &row : rows) {
        e2e::TempDir dir;
        e2e::make_tree(dir.path(), {{Kind::File, "a", ""}, {Kind::File, "c", ""}});
        EXPECT_ROW(row, e2e::in_dir(dir));
        EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{});
    }
}

TEST(RmOperands, DirectoryWithoutRecursive)
{
    e2e::TempDir dir;
    e2e::make_tree(dir.path(), {{Kind::File, "a", ""}, {Kind::Dir, "d", ""}, {Kind::File, "d/x", ""}, {Kind::File, "c", ""}});

    // Without f the command stops at the directory.
    EXPECT_RUN(run({"rm", dir / "a", dir / "d", dir / "c"}), "", failed(dir / "d", e2e::error_text(EISDIR)), 255);
    EXPECT_EQ(e2e::list_names(dir.path()), (std::vector<std::string>{"c", "d"}));

    // With f it is reported, the rest is removed and the status is 1.
    e2e::make_file(dir / "a");
    EXPECT_RUN(run({"rm", "-f", dir / "a", dir / "d", dir / "c"}), "", failed(dir / "d", e2e::error_text(EISDIR)), 1);
    EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{"d"});
    EXPECT_EQ(e2e::list_names(dir / "d"), std::vector<std::string>{"x"});
}

TEST(RmOperands, MessageNamesOperandAsTyped)
{
    e2e::TempDir dir;
    e2e::make_tree(dir.path(), {{Kind::Dir, "d", ""}});
    // Relative to the working directory, with extra slashes and a percent
    // sign that must not be read as a format.
    EXPECT_RUN(run({"rm", ".//d/%s%n"}, e2e::in_dir(dir)), "",
               failed(".//d/%s%n", e2e::error_text(ENOENT)), 255);
    EXPECT_RUN(run({"rm", ".//d"}, e2e::in_dir(dir)), "", failed(".//d", e2e::error_text(EISDIR)), 255);
}

TEST(RmTree, RemovesEveryKindAndNeverFollowsLinks)
{
    e2e::TempDir dir;
    e2e::make_tree(dir.path(), {
        {Kind::Dir, "out", ""},
        {Kind::File, "out/keep", "kept"},
        {Kind::Dir, "out/sub", ""},
        {Kind::File, "out/sub/keep2", "kept too"},
        {Kind::File, "outfile", "also kept"},
        {Kind::Dir, "t", ""},
        {Kind::File, "t/f", "x"},
        {Kind::File, "t/.hidden", ""},
        {Kind::Dir, "t/empty", ""},
        {Kind::Dir, "t/d", ""},
        {Kind::Dir, "t/d/e", ""},
        {Kind::File, "t/d/e/g", ""},
        {Kind::Fifo, "t/d/p", ""},
        {Kind::Socket, "t/d/s", ""},
        {Kind::Symlink, "t/d/to_out", dir / "out"},
        {Kind::Symlink, "t/d/to_out_rel", "../../out/sub"},
        {Kind::Symlink, "t/to_file", dir / "outfile"},
        {Kind::Symlink, "t/dangling", "nowhere"},
        {Kind::Symlink, "top_link", dir / "out"},
        {Kind::File, "plain", ""},
        {Kind::File, "t/d/big", ""},
    });
    // Sparse, but over 2 GiB: examined like any file on every ABI.
    ASSERT_EQ(truncate((dir / "t/d/big").c_str(), 3LL << 30), 0) << strerror(errno);
    EXPECT_RUN(run({"rm", "-r", dir / "t", dir / "top_link", dir / "plain"}), "", "", 0);
    EXPECT_EQ(e2e::list_names(dir.path()), (std::vector<std::string>{"out", "outfile"}));
    EXPECT_EQ(e2e::list_names(dir / "out"), (std::vector<std::string>{"keep", "sub"}));
    EXPECT_EQ(e2e::read_file(dir / "out/keep"), "kept");
    EXPECT_EQ(e2e::read_file(dir / "out/sub/keep2"), "kept too");
    EXPECT_EQ(e2e::read_file(dir / "outfile"), "also kept");
}

TEST(RmTree, TrailingSlashes)
{
    for (const char *suffix : {"/", "//"}) {
        SCOPED_TRACE(suffix);
        e2e::TempDir dir;
        e2e::make_tree(dir.path(), {{Kind::Dir, "d", ""}, {Kind::Dir, "d/e", ""}, {Kind::File, "d/e/f", ""}, {Kind::File, "d/g", ""}});
        EXPECT_RUN(run({"rm", "-r", dir / "d" + suffix}), "", "", 0);
        EXPECT_FALSE(exists(dir / "d"));
    }
}

// An operand whose last component is "." or ".." would empty the directory
// it stands for, or its parent, with the working directory and everything
// beside it: it is refused before anything is touched, and the -f rules
// decide what happens next.
TEST(RmOperands, DotAndDotDotAreRefused)
{
    const char *operands[] = {".", "..", "./", "..//", "sub/..", "sub/.", "sub/.//", "../cwd/.", "/."};
    for (const char *operand : operands) {
        for (const char *opts : {"-r", "-rf", "", "-f"}) {
            SCOPED_TRACE(std::string(opts) + " " + operand);
            e2e::TempDir dir;
            e2e::make_tree(dir.path(), {{Kind::Dir, "par", ""},
                                        {Kind::File, "par/beside", "kept"},
                                        {Kind::Dir, "par/sibling", ""},
                                        {Kind::File, "par/sibling/f", "kept"},
                                        {Kind::Dir, "par/cwd", ""},
                                        {Kind::File, "par/cwd/here", "kept"},
                                        {Kind::Dir, "par/cwd/sub", ""},
                                        {Kind::File, "par/cwd/sub/deep", "kept"},
                                        {Kind::File, "par/cwd/later", ""}});
            e2e::RunOptions in_cwd;
            in_cwd.cwd = dir / "par/cwd";
            std::vector<std::string> args = {"rm"};
            if (*opts)
                args.push_back(opts);
            args.push_back(operand);
            args.push_back("later");
            const bool force = strchr(opts, 'f') != nullptr;
            EXPECT_RUN(run(args, in_cwd), "", failed(operand, e2e::error_text(EINVAL)), force ? 1 : 255);
            // With -f the next operand is still removed; without, it stays.
            EXPECT_EQ(exists(dir / "par/cwd/later"), !force);
            EXPECT_EQ(e2e::list_names(dir / "par"), (std::vector<std::string>{"beside", "cwd", "sibling"}));
            EXPECT_EQ(e2e::read_file(dir / "par/beside"), "kept");
            EXPECT_EQ(e2e::read_file(dir / "par/sibling/f"), "kept");
            EXPECT_EQ(e2e::read_file(dir / "par/cwd/here"), "kept");
            EXPECT_EQ(e2e::read_file(dir / "par/cwd/sub/deep"), "kept");
        }
    }
    // Names that only begin with dots are names like any other.
    e2e::TempDir dir;
    e2e::make_tree(dir.path(), {{Kind::File, "...", ""}, {Kind::Dir, "..d", ""}, {Kind::File, ".x", ""}});
    EXPECT_RUN(run({"rm", "-r", dir / "...", dir / "..d", dir / ".x"}), "", "", 0);
    EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{});
}

// A file deep in the tree that cannot be removed: without f the walk stops
// there, having removed exactly the entries the stream delivered before it
// (each completely); with f everything else goes.
TEST(RmTree, FailureDeepInTree)
{
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "-rf" : "-r");
        e2e::TempDir dir;
        e2e::make_tree(dir.path(), {{Kind::Dir, "t", ""}, {Kind::Dir, "t/a", ""}, {Kind::Dir, "t/a/b", ""},
                                    {Kind::File, "t/a/b/stuck", ""}, {Kind::File, "t/a/x", ""}, {Kind::File, "later", ""}});
        for (const char *name : {"f1", "f2", "f3", "f4", "f5", "f6"})
            e2e::make_file(dir / "t/a/b/" + name);
        for (const char *name : {"d1", "d2", "d3"}) {
            e2e::make_dir(dir / "t/a/b/" + name);
            e2e::make_file(dir / "t/a/b/" + name + "/inner");
        }
        Immutable stuck(dir / "t/a/b/stuck");
        if (!stuck.set())
            GTEST_SKIP() << "this file system cannot mark a file immutable";
        const std::vector<std::string> order = stream_names(dir / "t/a/b");
        const std::vector<std::string> before_a = stream_names(dir / "t/a");

        std::vector<std::string> args = {"rm", force ? "-rf" : "-r", dir / "t", dir / "later"};
        if (!force) {
            EXPECT_RUN(run(args), "", failed(dir / "t", e2e::error_text(EPERM)), 255);
            const auto at = std::find(order.begin(), order.end(), "stuck");
            EXPECT_EQ(e2e::list_names(dir / "t/a/b"), sorted({at, order.end()}));
            for (auto it = at + 1; it != order.end(); ++it) {
                if ((*it)[0] == 'd') {
                    EXPECT_EQ(e2e::list_names(dir / "t/a/b/" + *it), std::vector<std::string>{"inner"});
                }
            }
            // x comes before b or after it in t/a's stream; only in the first case is it gone.
            const bool x_first = std::find(before_a.begin(), before_a.end(), "x") <
                                 std::find(before_a.begin(), before_a.end(), "b");
            EXPECT_EQ(exists(dir / "t/a/x"), !x_first);
            EXPECT_TRUE(exists(dir / "later"));
        } else {
            EXPECT_RUN(run(args), "", failed(dir / "t", e2e::error_text(ENOTEMPTY)), 1);
            EXPECT_EQ(e2e::list_names(dir / "t"), std::vector<std::string>{"a"});
            EXPECT_EQ(e2e::list_names(dir / "t/a"), std::vector<std::string>{"b"});
            EXPECT_EQ(e2e::list_names(dir / "t/a/b"), std::vector<std::string>{"stuck"});
            EXPECT_FALSE(exists(dir / "later"));
        }
    }
}

TEST(RmTree, UnremovableOperandUnderForceGoesOn)
{
    e2e::TempDir dir;
    e2e::make_tree(dir.path(), {{Kind::Dir, "empty", ""}, {Kind::File, "a", ""}, {Kind::Dir, "d", ""}, {Kind::File, "d/x", ""}});
    Immutable lock(dir / "empty");
    if (!lock.set())
        GTEST_SKIP() << "this file system cannot mark a directory immutable";
    EXPECT_RUN(run({"rm", "-rf", dir / "empty", dir / "a", dir / "d"}), "",
               failed(dir / "empty", e2e::error_text(EPERM)), 1);
    EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{"empty"});
}

// The deepest tree of one-letter names whose paths (down to the file in
// the deepest directory) still fit, about 2,000 levels with a file at each,
// removed with 32 descriptors and a 1 MiB stack; and a deep tree with one
// entry that cannot be removed at the bottom, which under -f leaves exactly
// the chain down to it.
TEST(RmTree, DeepestTreeWithFewDescriptorsAndASmallStack)
{
    e2e::RunOptions opts;
    opts.timeout_seconds = 600;
    opts.max_open_files = 32;
    opts.max_stack_bytes = 1 << 20;
    for (const char *flags : {"-r", "-rf"}) {
        SCOPED_TRACE(flags);
        e2e::TempDir dir;
        e2e::make_file(dir / "beside", "kept");
        const std::string op = dir / "deep";
        const int depth = static_cast<int>((4095 - op.size()) / 2) - 1;
        ASSERT_GT(depth, 2000);
        int fd = e2e::make_chain(dir.path(), chain_names("deep", depth, "d"), "f");
        ASSERT_GE(fd, 0);
        make_file_at(fd, "z");
        close(fd);
        EXPECT_RUN(run({"rm", flags, op}, opts), "", "", 0);
        EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{"beside"});
        EXPECT_EQ(e2e::read_file(dir / "beside"), "kept");
    }

    e2e::TempDir dir;
    const int depth = 100;
    int fd = e2e::make_chain(dir.path(), chain_names("deep", depth, "d"), "f");
    ASSERT_GE(fd, 0);
    make_file_at(fd, "stuck");
    close(fd);
    std::string bottom = dir / "deep";
    for (int i = 0; i < depth; i++)
        bottom += "/d";
    Immutable stuck(bottom + "/stuck");
    if (!stuck.set())
        GTEST_SKIP() << "this file system cannot mark a file immutable";
    opts.max_open_files = 12;
    EXPECT_RUN(run({"rm", "-rf", dir / "deep"}, opts), "", failed(dir / "deep", e2e::error_text(ENOTEMPTY)), 1);
    std::string level = dir / "deep";
    for (int i = 0; i < depth; i++) {
        EXPECT_EQ(e2e::list_names(level), std::vector<std::string>{"d"}) << level;
        level += "/d";
    }
    EXPECT_EQ(e2e::list_names(bottom), std::vector<std::string>{"stuck"});
}

// Through FUSE, vfat and exFAT count a directory's offsets in entries, so
// removing the entries before a closed level's place moves that place. A
// deep chain with files on both sides of each subdirectory, walked with few
// descriptors, is still listed whole and removed completely.
TEST(RmTreeMount, DeepTreeWhereOffsetsCountEntries)
{
    const std::string skipped = e2e::on_folding_mounts([](const e2e::FoldingMount &fs) {
        // These file systems keep no modes: plain calls, not the builders.
        std::string path = fs / "t";
        const int depth = 30;
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << strerror(errno);
        auto touch = [](const std::string &file) {
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
            EXPECT_GE(fd, 0) << file << ": " << strerror(errno);
            close(fd);
        };
        for (int i = 0; i < depth; i++) {
            for (int f = 0; f < 8; f++)
                touch(path + "/a" + std::to_string(f));
            ASSERT_EQ(mkdir((path + "/d").c_str(), 0755), 0) << strerror(errno);
            for (int f = 0; f < 8; f++)
                touch(path + "/z" + std::to_string(f));
            path += "/d";
        }
        e2e::RunOptions few;
        few.max_open_files = 10;
        const e2e::Result plenty = run({"ls", "-R", fs / "t"});
        EXPECT_EQ(plenty.status, 0);
        EXPECT_RUN(run({"ls", "-R", fs / "t"}, few), plenty.out, "", 0);
        EXPECT_RUN(run({"rm", "-r", fs / "t"}, few), "", "", 0);
        EXPECT_EQ(e2e::list_names(fs.path()), std::vector<std::string>{});
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// Directories of long names, so that the deepest one holds an entry whose
// path is exactly 4095 characters and one whose path would be 4096: the
// first is removed, the second never touched, however the walk ends.
TEST(RmTree, PathLengthLimit)
{
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "-rf" : "-r");
        e2e::TempDir dir;
        RemoveWithOracle cleanup{dir.path()};
        e2e::make_file(dir / "beside", "kept");
        const std::string op = dir / "long";
        const std::string level(250, 'n');
        const int depth = static_cast<int>((4093 - op.size()) / (level.size() + 1));
        const size_t deepest_len = op.size() + depth * (level.size() + 1);
        const std::string fits(4095 - deepest_len - 1, 'a');
        const std::string too_long = fits + "a"; // cut to fit, it would name the other one

        int fd = e2e::make_chain(dir.path(), chain_names("long", depth, level), "f");
        ASSERT_GE(fd, 0);
        make_file_at(fd, fits);
        int sub = make_dir_at(fd, too_long);
        make_file_at(sub, "inside");
        close(sub);
        const std::vector<std::string> order = stream_names(fd);

        e2e::Result r = run({"rm", force ? "-rf" : "-r", op});
        const std::vector<std::string> left = sorted(stream_names(fd));
        close(fd);
        if (force) {
            EXPECT_RUN(r, "", failed(op, e2e::error_text(ENOTEMPTY)), 1);
            EXPECT_EQ(left, std::vector<std::string>{too_long});
        } else {
            EXPECT_RUN(r, "", failed(op, e2e::error_text(ENAMETOOLONG)), 255);
            const bool fits_first = order.front() == fits;
            EXPECT_EQ(left, fits_first ? std::vector<std::string>{too_long} : sorted({fits, too_long}));
        }
        // The entry that is too long is left as it was, contents and all.
        fd = open(op.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < depth && fd >= 0; i++) {
            int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        ASSERT_GE(fd, 0) << "the chain above the long entry is gone";
        sub = openat(fd, too_long.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(sub, 0);
        EXPECT_EQ(stream_names(sub), std::vector<std::string>{"inside"});
        close(sub);
        EXPECT_EQ(e2e::read_file(dir / "beside"), "kept");
    }
}

TEST(RmSwap, LinkSwappedIntoTreeNeverLeadsOutside)
{
    const e2e::RunBudget budget(150, 3, 8);
    e2e::TempDir dir;
    const std::string outside = dir / "outside";
    e2e::make_dir(outside);
    std::vector<std::string> outside_names;
    for (int i = 0; i < 40; i++) {
        outside_names.push_back("o" + std::to_string(100 + i));
        e2e::make_file(outside + "/" + outside_names.back(), "precious");
    }
    e2e::make_dir(outside + "/sub");
    e2e::make_file(outside + "/sub/deeper", "precious");
    outside_names.push_back("sub");
    std::sort(outside_names.begin(), outside_names.end());

    int runs = 0, removed = 0;
    for (; budget.more(runs); runs++) {
        const std::string tree = dir / ("t" + std::to_string(runs));
        e2e::make_dir(tree);
        e2e::make_tree(tree, {{Kind::Dir, "a", ""}, {Kind::Dir, "a/victim", ""}, {Kind::Symlink, "a/link", outside},
                              {Kind::Dir, "b", ""}, {Kind::Symlink, "b/link", "../../outside"}, {Kind::Dir, "b/victim", ""}});
        for (int i = 0; i < 60; i++) {
            e2e::make_file(tree + "/a/victim/v" + std::to_string(i));
            e2e::make_file(tree + "/b/victim/v" + std::to_string(i));
        }
        e2e::Result r;
        {
            e2e::Exchanger a(tree + "/a/victim", tree + "/a/link");
            e2e::Exchanger b(tree + "/b/link", tree + "/b/victim");
            r = run({"rm", "-rf", tree});
        }

        // The walk may fail at a swapped entry, but only with a report.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        EXPECT_TRUE(r.err.empty() || r.err.rfind("rm failed for " + tree + ", ", 0) == 0) << r.err;
        EXPECT_EQ(r.status == 0, !exists(tree)) << r.err;
        removed += r.status == 0;
        ASSERT_EQ(e2e::list_names(outside), outside_names) << "run " << runs;
        ASSERT_TRUE(exists(outside + "/sub/deeper")) << "run " << runs;
    }
    for (const std::string &name : outside_names) {
        if (name != "sub") {
            EXPECT_EQ(e2e::read_file(outside + "/" + name), "precious");
        }
    }
    EXPECT_GE(runs, budget.fewest()) << "too few runs to mean anything";
    // A walk that always gives up early would pass the checks above.
    EXPECT_GT(removed, 0) << "no run removed its tree";
    printf("[ RmSwap ] %d runs, %d trees removed completely\n", runs, removed);
}

} // namespace
