// The command word: which entry runs, and the banner for anything else.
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

TEST(Dispatch, BannerThatCannotBeWrittenFails)
{
    e2e::RunOptions full, closed;
    full.stdout_path = "/dev/full";
    closed.stdout_closed = true;
    EXPECT_ROW({.args = {}, .err = "stdout: No space left on device\n", .status = 1}, full);
    EXPECT_ROW({.args = {"xx"}, .err = "stdout: Bad file descriptor\n", .status = 1}, closed);
}

TEST(Dispatch, CommandSeesItsOwnNameAsArgumentZero)
{
    // getopt names the program by element 0 of the vector it is given.
    e2e::TempDir dir;
    e2e::Result r = run({"rm", "-z", dir / "missing"});
    EXPECT_NE(r.err.find("rm: invalid option -- 'z'"), std::string::npos) << r.err;
}

TEST(Dispatch, FailureResultOfMinusOneIsStatus255)
{
    EXPECT_ROW({.args = {"mr"}, .status = 255});
}

} // namespace
