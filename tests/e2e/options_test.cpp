// Option parsing ends at the first operand on every build, whatever the C
// library and whatever POSIXLY_CORRECT says: what follows is an operand.
#include <errno.h>

#include "harness.h"

#include <string>
#include <vector>

namespace {

using e2e::exists;
using e2e::Kind;
using e2e::run;

// Each case runs once with a plain environment and once with
// POSIXLY_CORRECT set, which must change nothing.
const std::vector<std::vector<std::string>> ENVIRONMENTS = {{}, {"POSIXLY_CORRECT=1"}};

e2e::RunOptions options_in(const e2e::TempDir &dir, const std::vector<std::string> &env)
{
    e2e::RunOptions opts = e2e::in_dir(dir);
    opts.env = env;
    return opts;
}

TEST(OptionOrder, LsTakesOptionsOnlyBeforeThePath)
{
    for (const auto &env : ENVIRONMENTS) {
        SCOPED_TRACE(env.empty() ? "plain" : env[0]);
        e2e::TempDir dir;
        e2e::make_tree(dir.path(), {{Kind::Dir, "d", ""}, {Kind::File, "d/f", "12345"}});
        const std::string d = dir / "d";

        // "-l" after the path is a second operand, which ls ignores.
        EXPECT_ROW({.args = {"ls", d, "-l"}, .out = "f\n"}, options_in(dir, env));

        // "-d" after the path is ignored as well: the records of the
        // directory's entries, not of the directory itself.
        e2e::Result records = run({"ls", "-l", d}, options_in(dir, env));
        ASSERT_EQ(records.status, 0);
        ASSERT_NE(records.out.find("\\f\n"), std::string::npos) << records.out;
        EXPECT_ROW({.args = {"ls", "-l", d, "-d"}, .out = records.out}, options_in(dir, env));
    }
}

TEST(OptionOrder, RmTakesALaterDashOperandAsAName)
{
    for (const auto &env : ENVIRONMENTS) {
        SCOPED_TRACE(env.empty() ? "plain" : env[0]);
        {
            // a file, then a file named "-r": both go.
            e2e::TempDir dir;
            e2e::make_tree(dir.path(), {{Kind::File, "a", ""}, {Kind::File, "-r", ""}, {Kind::File, "keep", ""}});
            EXPECT_ROW({.args = {"rm", "a", "-r"}}, options_in(dir, env));
            EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{"keep"});
        }
        {
            // a directory without r fails first, and without f nothing
            // after it is touched.
            e2e::TempDir dir;
            e2e::make_tree(dir.path(), {{Kind::Dir, "a", ""}, {Kind::File, "a/x", ""}, {Kind::File, "-r", ""}});
            EXPECT_ROW({.args = {"rm", "a", "-r"}, .err = "rm failed for a, " + e2e::error_text(EISDIR) + "\n", .status = 255},
                       options_in(dir, env));
            EXPECT_EQ(e2e::list_names(dir.path()), (std::vector<std::string>{"-r", "a"}));
            EXPECT_TRUE(exists(dir / "a/x"));

            // under f the failure is reported and the next operand removed.
            EXPECT_ROW({.args = {"rm", "-f", "a", "-r"}, .err = "rm failed for a, " + e2e::error_text(EISDIR) + "\n", .status = 1},
                       options_in(dir, env));
            EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{"a"});
            EXPECT_TRUE(exists(dir / "a/x"));
        }
    }
}

TEST(OptionOrder, CtCopiesALaterDashOperandRaw)
{
    for (const auto &env : ENVIRONMENTS) {
        SCOPED_TRACE(env.empty() ? "plain" : env[0]);
        e2e::TempDir dir;
        e2e::make_tree(dir.path(), {{Kind::File, "a", "one\n\ttwo\n"}, {Kind::File, "-n", "three\n"}});
        EXPECT_ROW({.args = {"ct", "a", "-n"}, .out = "one\n\ttwo\nthree\n"}, options_in(dir, env));
    }
}

TEST(OptionOrder, RlWithALaterDashOperandHasTwoOperands)
{
    for (const auto &env : ENVIRONMENTS) {
        SCOPED_TRACE(env.empty() ? "plain" : env[0]);
        e2e::TempDir dir;
        e2e::make_tree(dir.path(), {{Kind::Symlink, "link", "target"}});
        EXPECT_ROW({.args = {"rl", "link", "-n"}, .status = 1}, options_in(dir, env));
        EXPECT_ROW({.args = {"rl", "-n", "link"}, .out = "target"}, options_in(dir, env));
    }
}

} // namespace
