// rl: a link's stored text or a canonical path, the options that shape
// the output, and failures that print nothing on standard output.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "harness.h"

namespace {

using e2e::run;

// Resolves path with realpath, so expectations for -f stay right even when the temporary directory
// is itself reached through a symbolic link.
std::string real(const std::string &path)
{
    // realpath writes into a caller's buffer without being told its size, so it must hold at least
    // PATH_MAX bytes.
    char buf[PATH_MAX];
    EXPECT_NE(realpath(path.c_str(), buf), nullptr) << path;
    return buf;
}

// rel -> "sub/../f" (resolves to f), abs -> the absolute path of d,
// dangling -> "no/such", loop -> itself.
void make_fixture(const e2e::TempDir &dir)
{
    // sub looks unused but must exist: resolving "sub/../f" walks through it before ".." leads
    // back to f.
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
    // Only the -f rows build on this canonical base. The plain "abs" row expects dir / "d"
    // instead, because that is the text make_fixture stored in the link.
    const std::string base = real(dir.path());
    // Each out is the exact output, newline included: "rl rel" gives nine characters, and -n drops
    // the last to leave eight.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"rl", "rel"}, "sub/../f\n"},           // the stored text, not resolved further
        {{"rl", "dangling"}, "no/such\n"},
        {{"rl", "abs"}, dir / "d" + "\n"},
        {{"rl", "-n", "rel"}, "sub/../f"},
        {{"rl", "-nn", "rel"}, "sub/../f"},      // repeated
        {{"rl", "-f", "rel"}, base + "/f\n"},    // links resolved
        {{"rl", "-fn", "abs"}, base + "/d"},     // combined
        {{"rl", "-n", "-f", "abs"}, base + "/d"},
        {{"rl", "-f", "f"}, base + "/f\n"},
        {{"rl", "-f", "sub/.././d/"}, base + "/d\n"}, // "." and ".." gone, no trailing slash
        {{"rl", "-f", "."}, base + "\n"},
        {{"rl", "-q", "rel"}, "sub/../f\n"},     // quiet changes nothing on success
    };
    for (const auto &c : cases)
        EXPECT_ROW({.args = c.args, .out = c.out}, e2e::in_dir(dir));
}

TEST(RlFailures, MessageUnderReadlinkUnlessQuiet)
{
    e2e::TempDir dir;
    make_fixture(dir);
    // The prefix is "readlink" although the command is rl, and the operand is not named, so rows
    // failing with the same errno share one string.
    const std::string einval = "readlink: " + e2e::error_text(EINVAL) + "\n";
    const std::string enoent = "readlink: " + e2e::error_text(ENOENT) + "\n";
    // -q and -s silence the message but not the status. A wrong operand count is silent even
    // without them.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"rl", "f"}, einval},                 // not a link
        {{"rl", "d"}, einval},
        {{"rl", "missing"}, enoent},
        {{"rl", "-f", "missing"}, enoent},     // same word for the canonical path
        {{"rl", "-f", "dangling"}, enoent},
        {{"rl", "-f", "loop"}, "readlink: " + e2e::error_text(ELOOP) + "\n"},
        {{"rl", "-f", "f/x"}, "readlink: " + e2e::error_text(ENOTDIR) + "\n"},
        {{"rl", "-q", "f"}, ""},
        {{"rl", "-s", "f"}, ""},
        {{"rl", "-qf", "missing"}, ""},
        {{"rl", "-n", "-s", "missing"}, ""},
        // the operand count
        {{"rl"}, ""},
        {{"rl", "-n"}, ""},
        {{"rl", "rel", "f"}, ""},
        {{"rl", "-f", "f", "d"}, ""},
    };
    for (const auto &c : cases)
        EXPECT_ROW({.args = c.args, .err = c.err, .status = 1}, e2e::in_dir(dir));
}

TEST(RlFailures, UnknownOptionStops)
{
    e2e::TempDir dir;
    make_fixture(dir);
    // Only part of the message is matched, since getopt words the rest. rel is a readable link, so
    // empty output shows that the bad option stopped the command, where rm would carry on.
    e2e::Result r = run({"rl", "-x", "rel"}, e2e::in_dir(dir));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
}

TEST(RlFailures, OutputThatCannotBeWritten)
{
    e2e::TempDir dir;
    make_fixture(dir);
    e2e::RunOptions opts = e2e::in_dir(dir);
    // Opening /dev/full succeeds, but each write to it fails with ENOSPC.
    opts.stdout_path = "/dev/full";
    EXPECT_ROW({.args = {"rl", "rel"}, .err = "stdout: " + e2e::error_text(ENOSPC) + "\n", .status = 1}, opts);
    // With -n no newline ends the output, and the failed write must still be reported.
    EXPECT_ROW({.args = {"rl", "-nf", "f"}, .err = "stdout: " + e2e::error_text(ENOSPC) + "\n", .status = 1}, opts);
}

} // namespace
