// mv: where each source ends up, and that nothing is moved or lost when
// the command refuses or fails.
#include <sys/stat.h>

#include "harness.h"

namespace {

using e2e::run;
using Names = std::vector<std::string>;

using e2e::in_dir;

// The fixture every case starts from: files a, b and f, directory d
// holding x, empty directory e, a link ld to d and a link lf to f.
void make_fixture(const e2e::TempDir &dir)
{
    e2e::make_tree(dir.path(), {
                                   {e2e::Kind::File, "a", "A"},
                                   {e2e::Kind::File, "b", "B"},
                                   {e2e::Kind::File, "f", "F"},
                                   {e2e::Kind::Dir, "d", ""},
                                   {e2e::Kind::File, "d/x", "X"},
                                   {e2e::Kind::Dir, "e", ""},
                                   {e2e::Kind::Symlink, "ld", "d"},
                                   {e2e::Kind::Symlink, "lf", "f"},
                               });
}

TEST(MvMoves, WhereEachSourceEndsUp)
{
    const struct {
        Names args;        // run in the fixture directory
        Names top;         // names in the fixture directory afterwards
        Names in_d, in_e;  // names in d and in e afterwards
        std::string check; // a path that must now hold "A"
    } cases[] = {
        {{"mv", "a", "new"}, {"b", "d", "e", "f", "ld", "lf", "new"}, {"x"}, {}, "new"},
        {{"mv", "a", "f"}, {"b", "d", "e", "f", "ld", "lf"}, {"x"}, {}, "f"}, // one source replaces a file
        {{"mv", "a", "b", "d"}, {"d", "e", "f", "ld", "lf"}, {"a", "b", "x"}, {}, "d/a"},
        {{"mv", "a", "d/"}, {"b", "d", "e", "f", "ld", "lf"}, {"a", "x"}, {}, "d/a"}, // no doubled slash
        {{"mv", "a", "ld"}, {"b", "d", "e", "f", "ld", "lf"}, {"a", "x"}, {}, "d/a"}, // link to a directory
        {{"mv", "d/x", "a", "e"}, {"b", "d", "e", "f", "ld", "lf"}, {}, {"a", "x"}, "e/a"}, // last component only
        {{"mv", "-a", "e"}, {"a", "b", "d", "e", "f", "ld", "lf"}, {"x"}, {"-a"}, "a"}, // a dash is a path
        // A trailing slash is no part of the component: d goes into e, it
        // does not take e's place.
        {{"mv", "d/", "e"}, {"a", "b", "e", "f", "ld", "lf"}, {"x"}, {"d"}, "a"},
        {{"mv", "d//", "e/"}, {"a", "b", "e", "f", "ld", "lf"}, {"x"}, {"d"}, "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1] + " -> " + c.args.back());
        e2e::TempDir dir;
        make_fixture(dir);
        if (c.args[1] == "-a")
            e2e::make_file(dir / "-a", "-A");
        EXPECT_ROW({c.args}, in_dir(dir));
        EXPECT_EQ(e2e::list_names(dir.path()), c.top);
        const bool d_moved = !e2e::exists(dir / "d");
        EXPECT_EQ(e2e::list_names(dir / (d_moved ? "e/d" : "d")), c.in_d);
        EXPECT_EQ(e2e::list_names(dir / "e"), c.in_e);
        EXPECT_EQ(e2e::read_file(dir / c.check), "A");
    }
}

TEST(MvMoves, LinkSourceMovesTheLinkItself)
{
    e2e::TempDir dir;
    make_fixture(dir);
    EXPECT_RUN(run({"mv", "lf", "e"}, in_dir(dir)), "", "", 0);
    EXPECT_EQ(e2e::link_text(dir / "e/lf"), "f");
    EXPECT_EQ(e2e::read_file(dir / "f"), "F");
}

TEST(MvRefuses, SeveralSourcesOntoOneNameMoveNothing)
{
    const struct {
        std::string dest;
        bool dest_exists;
    } cases[] = {{"f", true}, {"missing", false}, {"lf", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dest);
        e2e::TempDir dir;
        make_fixture(dir);
        EXPECT_RUN(run({"mv", "a", "b", c.dest}, in_dir(dir)), "",
                   "failed on " + c.dest + " - Not a directory\n", 255);
        EXPECT_EQ(e2e::read_file(dir / "a"), "A");
        EXPECT_EQ(e2e::read_file(dir / "b"), "B");
        EXPECT_EQ(e2e::read_file(dir / "f"), "F");
        EXPECT_EQ(e2e::exists(dir / c.dest), c.dest_exists);
    }
}

TEST(MvRefuses, TwoSourcesWithOneNameInTheDirectoryMoveNothing)
{
    // The fixture's d/x and a new s/x both want e/x; d/ and a new s/d both want e/d.
    const struct {
        Names args;
        std::string repeated;
    } cases[] = {
        {{"mv", "d/x", "a", "s/x", "e"}, "s/x"},
        {{"mv", "a", "d/", "s/d", "e"}, "s/d"},
        {{"mv", "a", "b", "a", "e"}, "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.repeated);
        e2e::TempDir dir;
        make_fixture(dir);
        e2e::make_dir(dir / "s");
        e2e::make_file(dir / "s/x", "SX");
        e2e::make_dir(dir / "s/d");
        EXPECT_ROW({.args = c.args, .err = "failed on '" + c.repeated + "' - File exists\n", .status = 255},
                   in_dir(dir));
        EXPECT_EQ(e2e::list_names(dir / "e"), Names{});
        EXPECT_EQ(e2e::read_file(dir / "d/x"), "X");
        EXPECT_EQ(e2e::read_file(dir / "s/x"), "SX");
        EXPECT_EQ(e2e::read_file(dir / "a"), "A");
    }
}

TEST(MvRefuses, DestinationThatCannotBeExamined)
{
    e2e::TempDir dir;
    make_fixture(dir);
    EXPECT_RUN(run({"mv", "a", "f/sub"}, in_dir(dir)), "", "failed on f/sub - Not a directory\n",
               255);
    EXPECT_EQ(e2e::read_file(dir / "a"), "A");
    EXPECT_EQ(e2e::read_file(dir / "f"), "F");
}

TEST(MvRefuses, TooFewPathsIsSilent)
{
    e2e::TempDir dir;
    make_fixture(dir);
    EXPECT_RUN(run({"mv"}, in_dir(dir)), "", "", 255);
    EXPECT_RUN(run({"mv", "a"}, in_dir(dir)), "", "", 255);
    EXPECT_EQ(e2e::read_file(dir / "a"), "A");
}

TEST(MvFails, StopsAtTheFirstFailedRename)
{
    e2e::TempDir dir;
    make_fixture(dir);
    EXPECT_RUN(run({"mv", "a", "missing", "b", "e"}, in_dir(dir)), "",
               "failed on 'missing' - No such file or directory\n", 255);
    EXPECT_EQ(e2e::list_names(dir / "e"), Names{"a"});
    EXPECT_EQ(e2e::read_file(dir / "b"), "B");

    // A directory into itself, and a file onto a non-empty directory.
    EXPECT_RUN(run({"mv", "d", "d"}, in_dir(dir)), "",
               "failed on 'd' - Invalid argument\n", 255);
    e2e::make_dir(dir / "e/f");
    e2e::make_file(dir / "e/f/keep", "K");
    EXPECT_RUN(run({"mv", "f", "e"}, in_dir(dir)), "", "failed on 'f' - Is a directory\n", 255);
    EXPECT_EQ(e2e::read_file(dir / "f"), "F");
    EXPECT_EQ(e2e::read_file(dir / "e/f/keep"), "K");
}

TEST(MvFails, LengthOfDestinationAndSource)
{
    // The source is never looked at before the length test, so a long
    // name made of "./" shows where the limit lies: 8192 characters of
    // destination and source together still reach rename.
    e2e::TempDir dir;
    make_fixture(dir);
    auto source_of = [](size_t len) { return std::string(len - 1, '/').insert(0, "."); };
    const struct {
        size_t source_len;
        std::string err;
    } cases[] = {
        {8191, "failed on '" + source_of(8191) + "' - File name too long\n"},
        {8192, "path too long\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source_len);
        EXPECT_RUN(run({"mv", source_of(c.source_len), "e"}, in_dir(dir)), "", c.err, 255);
        EXPECT_RUN(run({"mv", source_of(c.source_len), "g"}, in_dir(dir)), "", c.err, 255);
    }
    EXPECT_EQ(e2e::list_names(dir / "e"), Names{});
    EXPECT_FALSE(e2e::exists(dir / "g"));
}

} // namespace
