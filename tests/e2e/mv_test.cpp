// mv: where each source ends up, and that nothing is moved or lost when
// the command refuses or fails.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

// Two sources with the same last component would meet inside the
// directory, whether or not that name is there already: nothing moves.
TEST(MvRefuses, TwoSourcesWithOneNameMoveNothing)
{
    const struct {
        Names args;
        std::string repeated;
        bool x_there; // e/x exists before the command
    } cases[] = {
        // The fixture's d/x and a new s/x both want e/x; d/ and s/d both want e/d.
        {{"mv", "d/x", "a", "s/x", "e"}, "s/x", false},
        {{"mv", "d/x", "a", "s/x", "e"}, "s/x", true},
        {{"mv", "a", "d/", "s/d", "e"}, "s/d", false},
        {{"mv", "a", "b", "a", "e"}, "a", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.repeated + (c.x_there ? ", e/x there" : ""));
        e2e::TempDir dir;
        make_fixture(dir);
        e2e::make_dir(dir / "s");
        e2e::make_file(dir / "s/x", "SX");
        e2e::make_dir(dir / "s/d");
        if (c.x_there)
            e2e::make_file(dir / "e/x", "OLD");
        EXPECT_ROW({.args = c.args, .err = "failed on '" + c.repeated + "' - File exists\n", .status = 255},
                   in_dir(dir));
        EXPECT_EQ(e2e::list_names(dir / "e"), c.x_there ? Names{"x"} : Names{});
        if (c.x_there) {
            EXPECT_EQ(e2e::read_file(dir / "e/x"), "OLD");
        }
        EXPECT_EQ(e2e::read_file(dir / "d/x"), "X");
        EXPECT_EQ(e2e::read_file(dir / "s/x"), "SX");
        EXPECT_EQ(e2e::read_file(dir / "a"), "A");
        EXPECT_EQ(e2e::read_file(dir / "b"), "B");
    }
}

// A target that was there when the command started is replaced as by any
// move, and names that differ in case are two names where the file system
// keeps case.
TEST(MvMoves, OntoWhatWasThereAndNamesThatDifferInCase)
{
    const struct {
        Names args;
        const char *there; // a name in e before the command, or null
        Names in_e;
    } cases[] = {
        {{"mv", "s/old", "a", "e"}, "old", {"a", "old"}},
        {{"mv", "s/Photo", "s/photo", "e"}, nullptr, {"Photo", "photo"}},
        {{"mv", "s/Photo", "s/photo", "e"}, "photo", {"Photo", "photo"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2] + (c.there ? std::string(", e/") + c.there + " there" : ""));
        e2e::TempDir dir;
        make_fixture(dir);
        e2e::make_dir(dir / "s");
        e2e::make_file(dir / "s/old", "NEW");
        e2e::make_file(dir / "s/Photo", "first");
        e2e::make_file(dir / "s/photo", "second");
        if (c.there)
            e2e::make_file(dir / (std::string("e/") + c.there), "OLD");
        EXPECT_ROW({.args = c.args}, in_dir(dir));
        EXPECT_EQ(e2e::list_names(dir / "e"), c.in_e);
        const std::pair<std::string, std::string> moved[] = {
            {"e/a", "A"}, {"e/old", "NEW"}, {"e/Photo", "first"}, {"e/photo", "second"}};
        for (const auto &[path, bytes] : moved) {
            if (e2e::exists(dir / path)) {
                EXPECT_EQ(e2e::read_file(dir / path), bytes) << path;
            }
        }
    }
}

// On vfat and exFAT two spellings of one name meet at one entry, and
// exFAT through FUSE even gives them different inode numbers: the second
// source is refused instead of replacing the first.
TEST(MvRefuses, NamesThatDifferOnlyInCaseOnAFoldingFileSystem)
{
    const std::string skipped = e2e::on_folding_mounts([](const e2e::FoldingMount &fs) {
        // These file systems keep no modes, so the harness's builders,
        // which set them, do not serve here.
        for (const char *d : {"a", "b", "D"})
            ASSERT_EQ(mkdir((fs / d).c_str(), 0755), 0) << d << ": " << strerror(errno);
        const std::pair<const char *, const char *> files[] = {
            {"a/Photo.jpg", "first"}, {"b/photo.jpg", "second"}, {"a/notes.txt", "new notes"}, {"D/NOTES.TXT", "old notes"}};
        for (const auto &[name, bytes] : files) {
            FILE *f = fopen((fs / name).c_str(), "w");
            ASSERT_TRUE(f) << name << ": " << strerror(errno);
            fputs(bytes, f);
            ASSERT_EQ(fclose(f), 0) << name;
        }
        e2e::RunOptions opts;
        opts.cwd = fs.path();
        // notes.txt meets NOTES.TXT, which was there before: replaced, as
        // any target that existed.
        EXPECT_ROW({.args = {"mv", "a/notes.txt", "a/Photo.jpg", "b/photo.jpg", "D"},
                    .err = "failed on 'b/photo.jpg' - File exists\n",
                    .status = 255},
                   opts);
        EXPECT_EQ(e2e::read_file(fs / "D/photo.jpg"), "first");
        EXPECT_EQ(e2e::read_file(fs / "b/photo.jpg"), "second");
        EXPECT_EQ(e2e::read_file(fs / "D/notes.txt"), "new notes");
        EXPECT_EQ(e2e::list_names(fs / "D").size(), 2u);
        EXPECT_EQ(e2e::list_names(fs / "a"), Names{});

        // Two spellings onto a name that was there: the first replaces it,
        // the second would replace the first, and is refused.
        FILE *f = fopen((fs / "b/Notes.TXT").c_str(), "w");
        ASSERT_TRUE(f) << strerror(errno);
        fputs("other notes", f);
        ASSERT_EQ(fclose(f), 0);
        ASSERT_EQ(rename((fs / "D/notes.txt").c_str(), (fs / "a/NOTES.txt").c_str()), 0) << strerror(errno);
        f = fopen((fs / "D/notes.TXT").c_str(), "w");
        ASSERT_TRUE(f) << strerror(errno);
        fputs("old notes", f);
        ASSERT_EQ(fclose(f), 0);
        EXPECT_ROW({.args = {"mv", "a/NOTES.txt", "b/Notes.TXT", "D"},
                    .err = "failed on 'b/Notes.TXT' - File exists\n",
                    .status = 255},
                   opts);
        EXPECT_EQ(e2e::read_file(fs / "D/notes.txt"), "new notes");
        EXPECT_EQ(e2e::read_file(fs / "b/Notes.TXT"), "other notes");
        EXPECT_EQ(e2e::list_names(fs / "D").size(), 2u);
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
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
