// The command word: which entry runs, and the banner for anything else.
#include <errno.h>

#include "harness.h"

namespace {

using e2e::run;

const std::string BANNER = "Quorvel v1.7.1(Bin)\n";

TEST(Dispatch, BannerForAnythingThatNamesNoCommand)
{
    const struct {
        std::vector<std::string> args;
        std::string label;
    } cases[] = {
        {{}, "no command word"},
        {{"xx"}, "unknown word"},
        {{"LS"}, "case matters"},
        {{"lsx"}, "no prefixes"},
        {{"l"}, "no abbreviations"},
        {{""}, "empty word"},
        {{"help", "ls", "-l"}, "what follows an unknown word is ignored"},
    };
    for (const auto &c : cases)
        EXPECT_ROW({.args = c.args, .out = BANNER, .label = c.label});
}

// A closed standard output fails too, unless the C library opens it on
// /dev/null before main, as Android's does: the banner goes there.
TEST(Dispatch, BannerThatCannotBeWrittenFails)
{
    e2e::RunOptions full, closed;
    full.stdout_path = "/dev/full";
    closed.stdout_closed = true;
    EXPECT_ROW({.args = {}, .err = "stdout: " + e2e::error_text(ENOSPC) + "\n", .status = 1}, full);
    if (e2e::closed_descriptors_reopened())
        EXPECT_ROW({.args = {"xx"}}, closed);
    else
        EXPECT_ROW({.args = {"xx"}, .err = "stdout: " + e2e::error_text(EBADF) + "\n", .status = 1}, closed);
}

TEST(Dispatch, CommandSeesItsOwnNameAsArgumentZero)
{
    // getopt is given the command's word as element 0 of its vector: the
    // GNU library names the program by it, Android's by the file started.
    e2e::TempDir dir;
    e2e::Result r = run({"rm", "-z", dir / "missing"});
    const std::string message = e2e::unknown_option_message("rm", 'z');
    EXPECT_NE(message, "");
    EXPECT_EQ(r.err.substr(0, message.size()), message) << r.err;
}

TEST(Dispatch, FailureResultOfMinusOneIsStatus255)
{
    EXPECT_ROW({.args = {"mr"}, .status = 255});
}

} // namespace
