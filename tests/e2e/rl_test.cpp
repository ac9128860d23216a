// rl: a link's stored text or a canonical path, the options that shape
// the output, and failures that print nothing on standard output.
#include <limits.h>
#include <stdlib.h>

#include "harness.h"

namespace {

using e2e::run;

std::string real(const std::string &path)
{
    char buf[PATH_MAX];
    EXPECT_NE(realpath(path.c_str(), buf), nullptr) << path;
    return buf;
}

// rel -> "sub/../f" (resolves to f), abs -> the absolute path of d,
// dangling -> "no/such", loop -> itself.
void make_fixture(const e2e::TempDir &dir)
{
    e2e::make_tree(dir.path(), {
                                   {e2e::Kind::File, "f", "F"},
                                   {e2e::Kind::Dir, "d", ""},
                                   {e2e::Kind::Dir, "sub", ""},
                                   {e2e::Kind::Symlink, "rel", "sub/../f"},
                                   {e2e::Kind::Symlink, "dangling", "no/such"},
                                   {e2e::Kind::Symlink, "loop", "loop"},
                               });
    e2e::make_symlink(dir / "d", dir / "abs");
}

TEST(RlOutput, TextOrCanonicalPath)
{
    e2e::TempDir dir;
    make_fixture(dir);
    const std::string base = real(dir.path());
    const struct {
        std::vector<std::string> args; // after "rl"
        std::string out;
    } cases[] = {
        {{"rel"}, "sub/../f\n"},           // the stored text, not resolved further
        {{"dangling"}, "no/such\n"},
        {{"abs"}, dir / "d" + "\n"},
        {{"-n", "rel"}, "sub/../f"},
        {{"-nn", "rel"}, "sub/../f"},      // repeated
        {{"-f", "rel"}, base + "/f\n"},    // links resolved
        {{"-fn", "abs"}, base + "/d"},     // combined
        {{"-n", "-f", "abs"}, base + "/d"},
        {{"-f", "f"}, base + "/f\n"},
        {{"-f", "sub/.././d/"}, base + "/d\n"}, // "." and ".." gone, no trailing slash
        {{"-f", "."}, base + "\n"},
        {{"-q", "rel"}, "sub/../f\n"},     // quiet changes nothing on success
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> args = {"rl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::RunOptions opts;
        opts.cwd = dir.path();
        EXPECT_RUN(run(args, opts), c.out, "", 0);
    }
}

TEST(RlFailures, MessageUnderReadlinkUnlessQuiet)
{
    e2e::TempDir dir;
    make_fixture(dir);
    const std::string einval = "readlink: Invalid argument\n";
    const std::string enoent = "readlink: No such file or directory\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"f"}, einval},                 // not a link
        {{"d"}, einval},
        {{"missing"}, enoent},
        {{"-f", "missing"}, enoent},     // same word for the canonical path
        {{"-f", "dangling"}, enoent},
        {{"-f", "loop"}, "readlink: Too many levels of symbolic links\n"},
        {{"-f", "f/x"}, "readlink: Not a directory\n"},
        {{"-q", "f"}, ""},
        {{"-s", "f"}, ""},
        {{"-qf", "missing"}, ""},
        {{"-n", "-s", "missing"}, ""},
        // the operand count
        {{}, ""},
        {{"-n"}, ""},
        {{"rel", "f"}, ""},
        {{"-f", "f", "d"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back());
        std::vector<std::string> args = {"rl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::RunOptions opts;
        opts.cwd = dir.path();
        EXPECT_RUN(run(args, opts), "", c.err, 1);
    }
}

TEST(RlFailures, UnknownOptionStops)
{
    e2e::TempDir dir;
    make_fixture(dir);
    e2e::RunOptions opts;
    opts.cwd = dir.path();
    e2e::Result r = run({"rl", "-x", "rel"}, opts);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
}

TEST(RlFailures, OutputThatCannotBeWritten)
{
    e2e::TempDir dir;
    make_fixture(dir);
    e2e::RunOptions opts;
    opts.cwd = dir.path();
    opts.stdout_path = "/dev/full";
    EXPECT_RUN(run({"rl", "rel"}, opts), "", "stdout: No space left on device\n", 1);
    EXPECT_RUN(run({"rl", "-nf", "f"}, opts), "", "stdout: No space left on device\n", 1);
}

} // namespace
