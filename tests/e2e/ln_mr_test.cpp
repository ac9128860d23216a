// ln and mr: which names are made from which arguments, and what stays
// when a call fails.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "harness.h"

namespace {

// Both names must share one inode that has exactly two links, so the existing file must have had a
// single name before the call. Reading b with lstat makes a symbolic link fail S_ISREG instead of
// being followed to its target.
void expect_hard_link(const std::string &a, const std::string &b)
{
    struct stat sa = e2e::lstat_of(a), sb = e2e::lstat_of(b);
    EXPECT_TRUE(S_ISREG(sb.st_mode)) << b;
    EXPECT_EQ(sa.st_ino, sb.st_ino) << a << " and " << b;
    EXPECT_EQ(sb.st_nlink, 2u) << b;
}

TEST(LnArgs, TooFewPathsIsSilent)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "A");
    const std::vector<std::vector<std::string>> cases = {
        {"ln"}, {"ln", "a"}, {"ln", "-s"}, {"ln", "-s", "a"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        // The paths are relative, so the command has to run inside the fixture directory; the
        // listing below would show a link made under any other name there.
        EXPECT_ROW({.args = args, .status = 255, .cwd = dir.path()});
        EXPECT_EQ(e2e::list_names(dir.path()), std::vector<std::string>{"a"});
    }
}

TEST(LnArgs, WhichArgumentsNameTheLink)
{
    // The fixture holds the files "a" and "-x".
    const struct {
        std::vector<std::string> args;
        std::string existing, new_name;
        // Compared element by element, so order counts: '-' (0x2D) comes before the letters, which
        // puts "-s" and "-x" ahead of "a".
        std::vector<std::string> names_after;
    } cases[] = {
        {{"ln", "a", "b"}, "a", "b", {"-x", "a", "b"}},
        {{"ln", "a", "-s"}, "a", "-s", {"-s", "-x", "a"}},    // "-s" second is a name
        {{"ln", "a", "b", "-s"}, "a", "b", {"-x", "a", "b"}}, // third and later are ignored
        {{"ln", "a", "b", "c", "d"}, "a", "b", {"-x", "a", "b"}},
        {{"ln", "-x", "y"}, "-x", "y", {"-x", "a", "y"}},     // any other dash is a path
    };
    for (const auto &c : cases) {
        // Reads two elements past the command name, so each case needs at least three.
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        // A fresh directory for each case keeps the link count at two; a link to "a" left by an
        // earlier case would make it three.
        e2e::TempDir dir;
        e2e::make_file(dir / "a", "A");
        e2e::make_file(dir / "-x", "X");
        EXPECT_ROW({.args = c.args, .cwd = dir.path()});
        expect_hard_link(dir / c.existing, dir / c.new_name);
        EXPECT_EQ(e2e::list_names(dir.path()), c.names_after);
    }
}

TEST(LnSymbolic, StoresTheFirstPathExactlyAsWritten)
{
    e2e::TempDir dir;
    const std::vector<std::string> texts = {"missing", "../x/./y", "/abs/path", "-s", "a b"};
    int n = 0;
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        // Numbered names, l0 to l4, give each link an unused place, since texts such as
        // "/abs/path" could not serve as names in dir.
        const std::string name = dir / ("l" + std::to_string(n++));
        EXPECT_ROW({.args = {"ln", "-s", text, name, "extra"}});
        EXPECT_TRUE(S_ISLNK(e2e::lstat_of(name).st_mode));
        EXPECT_EQ(e2e::link_text(name), text);
    }
    EXPECT_FALSE(e2e::exists(dir / "extra"));
}

TEST(LnErrors, ExistingNameIsKeptAndNotNamed)
{
    const std::vector<std::string> modes = {"", "-s"};
    for (const std::string &mode : modes) {
        SCOPED_TRACE(mode);
        e2e::TempDir dir;
        e2e::make_file(dir / "a", "A");
        e2e::make_file(dir / "b", "B");
        std::vector<std::string> args = {"ln"};
        // An empty mode means a hard link. Passing it on as "" would add a real argument and shift
        // both paths.
        if (!mode.empty())
            args.push_back(mode);
        args.push_back(dir / "a");
        args.push_back(dir / "b");
        EXPECT_ROW({.args = args, .err = "link failed " + e2e::error_text(EEXIST) + "\n", .status = 255});
        EXPECT_EQ(e2e::read_file(dir / "b"), "B");
        // A count still at 1 shows that the failed hard link added no name to "a".
        EXPECT_EQ(e2e::lstat_of(dir / "a").st_nlink, 1u);
    }
}

TEST(LnErrors, MissingExistingFile)
{
    e2e::TempDir dir;
    EXPECT_ROW({.args = {"ln", dir / "nope", dir / "b"}, .err = "link failed " + e2e::error_text(ENOENT) + "\n",
                .status = 255});
    EXPECT_FALSE(e2e::exists(dir / "b"));
}

TEST(Mr, MakesEveryDirectoryInOrder)
{
    e2e::TempDir dir;
    // "p/c" can be made only because "p" comes before it, and "-p" after them is one more
    // directory name, not an option.
    EXPECT_ROW({.args = {"mr", "p", "p/c", "-p", "q"}, .cwd = dir.path()});
    EXPECT_EQ(e2e::list_names(dir.path()), (std::vector<std::string>{"-p", "p", "q"}));
    EXPECT_EQ(e2e::list_names(dir / "p"), std::vector<std::string>{"c"});
    EXPECT_TRUE(S_ISDIR(e2e::lstat_of(dir / "p/c").st_mode));
}

TEST(Mr, StopsAtTheFirstFailureAndKeepsWhatItMade)
{
    // "f" is a regular file in each fixture, so naming it gives EEXIST and going through it, as in
    // "f/x", gives ENOTDIR. In the first case "c/d" fails before "c" is tried, which leaves only
    // "f".
    const struct {
        std::vector<std::string> args;
        std::string err;
        std::vector<std::string> names_after;
    } cases[] = {
        {{"mr", "c/d", "c"}, "mkdir failed for c/d, " + e2e::error_text(ENOENT) + "\n", {"f"}},
        {{"mr", "a", "f", "b"}, "mkdir failed for f, " + e2e::error_text(EEXIST) + "\n", {"a", "f"}},
        {{"mr", "a", "a"}, "mkdir failed for a, " + e2e::error_text(EEXIST) + "\n", {"a", "f"}},
        {{"mr", "a", "f/x"}, "mkdir failed for f/x, " + e2e::error_text(ENOTDIR) + "\n", {"a", "f"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        e2e::TempDir dir;
        e2e::make_file(dir / "f", "F");
        EXPECT_ROW({.args = c.args, .err = c.err, .status = 255, .cwd = dir.path()});
        EXPECT_EQ(e2e::list_names(dir.path()), c.names_after);
        EXPECT_EQ(e2e::read_file(dir / "f"), "F");
    }
    EXPECT_ROW({.args = {"mr"}, .status = 255});
}

TEST(Mr, ModeIsNarrowedByTheCreationMask)
{
    // Each mode is 0777 with the mask's bits cleared: 022 leaves 0755, and 077 leaves 0700.
    const struct {
        mode_t mask;
        mode_t mode;
    } cases[] = {{022, 0755}, {0, 0777}, {077, 0700}};
    for (const auto &c : cases) {
        char mask[16];
        snprintf(mask, sizeof mask, "umask %03o", static_cast<unsigned>(c.mask));
        SCOPED_TRACE(mask);
        e2e::TempDir dir;
        // The mask belongs to the whole process, so it is set after the fixture exists and put
        // back before the next one is made.
        const mode_t old = umask(c.mask); // the child inherits it
        EXPECT_ROW({.args = {"mr", dir / "d"}});
        umask(old);
        // 07777 drops the file type but keeps the set-id and sticky bits, so a stray one of those
        // fails too.
        EXPECT_EQ(e2e::lstat_of(dir / "d").st_mode & 07777, c.mode);
    }
}

} // namespace
