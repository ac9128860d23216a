// mv: where each source ends up, and that nothing is moved or lost when
// the command refuses or fails.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "harness.h"

namespace {

using e2e::run;
using Names = std::vector<std::string>;

using e2e::in_dir;
using e2e::RunOptions;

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
    // Where renameat2 with RENAME_NOREPLACE would kill the program, as the
    // filter on Android's app processes may, it moves the same way without
    // it. The filter admits renameat2 without flags: Android's C library
    // makes that call for rename() on the releases whose filter admits it.
    for (const bool filtered : {false, true}) {
        if (filtered && !e2e::can_trap_calls())
            break;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.args[1] + " -> " + c.args.back() + (filtered ? ", renameat2 with flags trapped" : ""));
            e2e::TempDir dir;
            make_fixture(dir);
            if (c.args[1] == "-a")
                e2e::make_file(dir / "-a", "-A");
            RunOptions opts = in_dir(dir);
            if (filtered)
                opts.trapped_calls = {e2e::TrappedCall(e2e::Call::renameat2, true)};
            EXPECT_ROW({c.args}, opts);
            EXPECT_EQ(e2e::list_names(dir.path()), c.top);
            const bool d_moved = !e2e::exists(dir / "d");
            EXPECT_EQ(e2e::list_names(dir / (d_moved ? "e/d" : "d")), c.in_d);
            EXPECT_EQ(e2e::list_names(dir / "e"), c.in_e);
            EXPECT_EQ(e2e::read_file(dir / c.check), "A");
        }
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
                   "failed on " + c.dest + " - " + e2e::error_text(ENOTDIR) + "\n", 255);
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
        EXPECT_ROW({.args = c.args, .err = "failed on '" + c.repeated + "' - " + e2e::error_text(EEXIST) + "\n", .status = 255},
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

// Writes bytes to path with stdio: vfat and exFAT keep no modes, so the
// harness's builders, which set them, do not serve there.
void put(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f) << path << ": " << strerror(errno);
    fputs(bytes.c_str(), f);
    ASSERT_EQ(fclose(f), 0) << path;
}

void put_dir(const std::string &path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << strerror(errno);
}

// The bytes of every file under root, at any depth.
std::multiset<std::string> contents_under(const std::string &root)
{
    std::multiset<std::string> all;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            all.insert(e2e::read_file(e.path().string()));
    }
    return all;
}

// One case of sources that meet where the file system folds names: the
// files (or directories holding one file) to make, the command, and the
// first source it must refuse. Each file's bytes differ in length from
// every other's, so no two entries look alike to lstat.
struct Meeting {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files; // path, bytes
    Names args;                                             // after "mv"
    std::string refused;                                    // empty: all move
    bool dirs = false;     // each path is a directory holding "in" with the bytes
    Names empty_dirs = {}; // directories made before the files
};

// Runs each case in a directory of its own under base and checks that the
// command refuses the right source and that no file's bytes are lost.
void expect_meetings(const std::string &base, const std::vector<Meeting> &cases)
{
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = base + "/r" + std::to_string(row++);
        put_dir(dir);
        for (const char *d : {"a", "b", "c", "D"})
            put_dir(dir + "/" + d);
        for (const auto &d : c.empty_dirs)
            put_dir(dir + "/" + d);
        for (const auto &[path, bytes] : c.files) {
            if (c.dirs) {
                put_dir(dir + "/" + path);
                put(dir + "/" + path + "/in", bytes);
            } else {
                put(dir + "/" + path, bytes);
            }
        }
        Names args = {"mv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_ROW({.args = args,
                    .err = c.refused.empty() ? "" : "failed on '" + c.refused + "' - " + e2e::error_text(EEXIST) + "\n",
                    .status = c.refused.empty() ? 0 : 255,
                    .label = c.label,
                    .cwd = dir});
        // Only a target that is no source may be replaced.
        std::multiset<std::string> after = contents_under(dir);
        for (const auto &[path, bytes] : c.files) {
            if (bytes.rfind("old", 0) != 0) {
                EXPECT_EQ(after.count(bytes), 1u) << bytes << " of " << path;
            }
        }
        if (!c.refused.empty()) {
            EXPECT_TRUE(e2e::exists(dir + "/" + c.refused)) << c.refused << " must stay";
        }
    }
}

// The sources that meet at one name where the file system folds it: the
// target was there at the start, the earlier twin stands in the
// destination, the later twin stands there. Spellings are given as
// {earlier, later[, third]}.
std::vector<Meeting> meetings_of(const Names &sp)
{
    const std::string &x = sp[0], &y = sp[1];
    const std::string all = x + "/" + y + (sp.size() > 2 ? "/" + sp[2] : "");
    std::vector<Meeting> v;
    {
        Meeting m{all + ": the target was there", {{"D/" + x, "old"}, {"a/" + x, "first"}, {"b/" + y, "second!"}},
                  {"a/" + x, "b/" + y}, "b/" + y};
        if (sp.size() > 2) {
            m.files.push_back({"c/" + sp[2], "third!!!"});
            m.args.push_back("c/" + sp[2]);
        }
        m.args.push_back("D");
        v.push_back(m);
    }
    {
        Meeting m{all + ": the earlier twin stands in D", {{"D/" + x, "first"}, {"b/" + y, "second!"}},
                  {"D/" + x, "b/" + y}, "b/" + y};
        if (sp.size() > 2) {
            m.files.push_back({"c/" + sp[2], "third!!!"});
            m.args.push_back("c/" + sp[2]);
        }
        m.args.push_back("D");
        v.push_back(m);
    }
    {
        const std::string &last = sp.back();
        Meeting m{all + ": the later twin stands in D", {{"a/" + x, "first"}, {"D/" + last, "second!"}},
                  {"a/" + x}, "a/" + x};
        if (sp.size() > 2) {
            m.files.push_back({"b/" + y, "third!!!"});
            m.args.push_back("b/" + y);
        }
        m.args.push_back("D/" + last);
        m.args.push_back("D");
        v.push_back(m);
    }
    return v;
}

// exFAT folds these, and gives each spelling of one name its own inode
// number through FUSE. Only exFAT: fusefat, which serves vfat where the
// kernel cannot mount it, refuses names beyond ASCII and loses a
// directory's contents when the directory is renamed, so these cases, and
// every case that moves a directory, run on exFAT alone.
TEST(MvRefusesMount, SourcesThatMeetWhereExfatFoldsNames)
{
    e2e::TempDir tmp;
    e2e::FoldingMount fs(tmp, "exfat");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why_not();
    std::vector<Meeting> cases;
    for (const Names &sp : {Names{"É", "é"}, Names{"σ", "Σ", "ς"}, Names{"Ａ", "ａ"}, Names{"Ж", "ж"}}) {
        for (auto &m : meetings_of(sp))
            cases.push_back(m);
    }
    // Directories meet the same way: the empty one that was there is
    // replaced, the later twin is not. Through FUSE, where each spelling
    // has its own inode number, directories made in one second look alike
    // to lstat in everything else, so the program cannot tell the sources
    // from the target and refuses the first.
    struct statfs sfs;
    ASSERT_EQ(statfs(fs.path().c_str(), &sfs), 0);
    const bool fuse = static_cast<uint32_t>(sfs.f_type) == 0x65735546;
    cases.push_back({"directories Ж/ж: an empty D/Ж was there",
                     {{"a/Ж", "first"}, {"b/ж", "second!"}},
                     {"a/Ж", "b/ж", "D"},
                     fuse ? "a/Ж" : "b/ж",
                     true,
                     {"D/Ж"}});
    expect_meetings(fs.path(), cases);
}

// The ASCII forms, on vfat and exFAT. None moves a directory, so fusefat
// serves for vfat.
TEST(MvRefusesMount, SourcesThatMeetWhereVfatAndExfatFoldCase)
{
    const std::string skipped = e2e::on_folding_mounts([](const e2e::FoldingMount &fs) {
        expect_meetings(fs.path(),
                        {
                            {"X onto D/x, a later source", {{"X", "from X"}, {"D/x", "from D/x!"}}, {"X", "D/x", "D"}, "X"},
                            {"three spellings",
                             {{"a/notes.txt", "new notes"}, {"a/Photo.jpg", "first"}, {"b/photo.jpg", "second!"}, {"D/NOTES.TXT", "old notes!!"}},
                             {"a/notes.txt", "a/Photo.jpg", "b/photo.jpg", "D"},
                             "b/photo.jpg"},
                            {"a/PHOTO then D/photo", {{"a/PHOTO", "first"}, {"D/photo", "second!"}}, {"a/PHOTO", "D/photo", "D"}, "a/PHOTO"},
                            {"D/photo then a/PHOTO", {{"a/PHOTO", "first"}, {"D/photo", "second!"}}, {"D/photo", "a/PHOTO", "D"}, "a/PHOTO"},
                            {"a target that was there is replaced", {{"a/one", "first"}, {"b/TWO", "second!"}, {"D/ONE", "old"}}, {"a/one", "b/TWO", "D"}, ""},
                        });
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// Where the file system keeps case, the same commands move every source:
// names that differ in any byte are two names.
TEST(MvMoves, SourcesThatMeetOnlyWhereNamesFold)
{
    e2e::TempDir dir;
    expect_meetings(dir.path(),
                    {
                        {"f and F onto f and F", {{"D/f", "old"}, {"D/F", "old!"}, {"a/f", "first"}, {"b/F", "second!"}}, {"a/f", "b/F", "D"}, ""},
                        {"É and é onto É", {{"D/É", "old"}, {"a/É", "first"}, {"b/é", "second!"}}, {"a/É", "b/é", "D"}, ""},
                        {"X and D/x", {{"X", "from X"}, {"D/x", "from D/x!"}}, {"X", "D/x", "D"}, ""},
                        {"a source already in D", {{"D/x", "in D"}, {"a/y", "from a"}}, {"D/x", "a/y", "D"}, ""},
                    });
    EXPECT_EQ(e2e::list_names(dir / "r0/D"), (Names{"F", "f"}));
    EXPECT_EQ(e2e::read_file(dir / "r2/D/X"), "from X");
}

// The three-letter name of operand i: aaa, aab, ...
std::string operand_name(int i)
{
    const char name[] = {static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
                         static_cast<char>('a' + i % 26), '\0'};
    return name;
}

// The most three-letter operands the program is started with as opts say
// (under a stack limit): the kernel takes arguments, environment and their
// pointers up to a quarter of the limit (128 KiB at least), 10,880 such
// operands when nothing stands in front of the program, and an emulator or
// a loader in front of it takes its share of that. (qemu-user keeps a
// stack limit to itself: there all 10,880 are taken.)
int most_operands(const e2e::RunOptions &opts)
{
    constexpr int MOST = 10880;
    auto starts = [&](int n) {
        std::vector<std::string> args = {"xx"};
        for (int i = 0; i < n; i++)
            args.push_back(operand_name(i));
        const e2e::Result r = run(args, opts);
        return r.status == 0 && r.out == "Quorvel v1.7.1(Bin)\n";
    };
    int fits = 1000, too_many = MOST + 1;
    EXPECT_TRUE(starts(fits));
    while (too_many - fits > 1) {
        const int n = fits + (too_many - fits) / 2;
        (starts(n) ? fits : too_many) = n;
    }
    return fits;
}

// The check of several sources takes the same small stack for any number
// of them: as many sources as the kernel takes under a small stack limit,
// a target that was there, so that the check runs in full, and a message at
// the end.
TEST(MvMoves, ManySourcesUnderASmallStackLimit)
{
    for (const long limit : {176L << 10, 192L << 10}) {
        SCOPED_TRACE(limit);
        e2e::TempDir dir;
        e2e::RunOptions opts = in_dir(dir);
        opts.max_stack_bytes = limit;
        // "mv", the sources and "D" take no more than "xx" and one more name.
        const int count = most_operands(opts) - 1;
        e2e::make_dir(dir / "D");
        std::vector<std::string> args = {"mv"};
        for (int i = 0; i < count; i++) {
            args.push_back(operand_name(i));
            if (i + 1 < count) // the last is missing
                e2e::make_file(dir / args.back(), args.back());
        }
        e2e::make_file(dir / "D/aaa", "old");
        args.push_back("D");
        EXPECT_RUN(run(args, opts), "", "failed on '" + args[count] + "' - " + e2e::error_text(ENOENT) + "\n", 255);
        EXPECT_EQ(e2e::list_names(dir / "D").size(), static_cast<size_t>(count - 1));
        EXPECT_EQ(e2e::read_file(dir / "D/aaa"), "aaa");
        EXPECT_EQ(e2e::list_names(dir.path()), Names{"D"});
    }
}

// Every source lands in the directory that was the destination when the
// command started, even where an earlier move replaces a link that the
// destination's path goes through: here sub/L replaces L, and L/.. would
// then name far, whose y nobody named.
TEST(MvMoves, DestinationIsLookedUpOnce)
{
    e2e::TempDir dir;
    e2e::make_tree(dir.path(), {
                                   {e2e::Kind::Dir, "D1", ""},
                                   {e2e::Kind::Dir, "far", ""},
                                   {e2e::Kind::Dir, "far/D2", ""},
                                   {e2e::Kind::Dir, "sub", ""},
                                   {e2e::Kind::Symlink, "L", "D1"},
                                   {e2e::Kind::Symlink, "sub/L", "far/D2"},
                                   {e2e::Kind::File, "y", "NEW"},
                                   {e2e::Kind::File, "far/y", "OLD"},
                               });
    EXPECT_ROW({.args = {"mv", "sub/L", "y", "L/.."}}, in_dir(dir));
    EXPECT_EQ(e2e::read_file(dir / "far/y"), "OLD");
    EXPECT_EQ(e2e::read_file(dir / "y"), "NEW");
    EXPECT_EQ(e2e::link_text(dir / "L"), "far/D2");
    EXPECT_EQ(e2e::list_names(dir / "sub"), Names{});
}

// A rename between two names of one file is taken by the kernel as done,
// moving nothing, so the command says so and fails. A source that stands
// at its target already, and a target that is another name of a later
// source (which keeps the file), are no such case.
TEST(MvRefuses, TwoNamesOfOneFile)
{
    const struct {
        Names args;
        std::string err;
        Names top, in_d; // names afterwards
    } cases[] = {
        {{"mv", "a", "b"}, "failed on 'a' - " + e2e::error_text(EEXIST) + "\n", {"D", "a", "b", "h", "s", "z"}, {"a", "x"}},
        {{"mv", "a", "D"}, "failed on 'a' - " + e2e::error_text(EEXIST) + "\n", {"D", "a", "b", "h", "s", "z"}, {"a", "x"}},
        {{"mv", "z", "a", "D"}, "failed on 'a' - " + e2e::error_text(EEXIST) + "\n", {"D", "a", "b", "h", "s"}, {"a", "x", "z"}},
        {{"mv", "D/a", "D"}, "", {"D", "a", "b", "h", "s", "z"}, {"a", "x"}},
        {{"mv", "z", "D/a", "D"}, "", {"D", "a", "b", "h", "s"}, {"a", "x", "z"}},
        {{"mv", "s/x", "h", "D"}, "", {"D", "a", "b", "s", "z"}, {"a", "h", "x"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1] + " ... " + c.args.back());
        e2e::TempDir dir;
        e2e::make_tree(dir.path(), {
                                       {e2e::Kind::File, "a", "A"},
                                       {e2e::Kind::File, "h", "H"},
                                       {e2e::Kind::File, "z", "Z"},
                                       {e2e::Kind::Dir, "D", ""},
                                       {e2e::Kind::Dir, "s", ""},
                                       {e2e::Kind::File, "s/x", "new x"},
                                   });
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"a", "b"}, {"a", "D/a"}, {"h", "D/x"}})
            ASSERT_EQ(link((dir / from).c_str(), (dir / to).c_str()), 0) << to;
        EXPECT_ROW({.args = c.args, .err = c.err, .status = c.err.empty() ? 0 : 255}, in_dir(dir));
        EXPECT_EQ(e2e::list_names(dir.path()), c.top);
        EXPECT_EQ(e2e::list_names(dir / "D"), c.in_d);
        EXPECT_EQ(e2e::read_file(dir / "D/a"), "A");
        EXPECT_EQ(e2e::read_file(dir / "D/x"), e2e::exists(dir / "s/x") ? "H" : "new x");
    }
}

// exFAT through FUSE numbers each spelling of a name apart, and the kernel
// keeps a FUSE entry's attributes for a while: X's target D/X was looked
// at before D/x changed, so only attributes taken fresh show that it is
// the later source D/x. And two files written in one second with one size
// are two files where only one of them lies in the destination, or where
// the destination stores each name as it is written.
TEST(MvRefusesMount, ExfatAttributesThatAreStale)
{
    e2e::TempDir tmp;
    e2e::FoldingMount fs(tmp, "exfat");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why_not();
    // Where statx is trapped, as a filter that admits only what Android's
    // C library had at API level 21 would, the plan keys on types alone
    // and refuses the first source whose target is taken.
    for (const bool filtered : {false, true}) {
        if (filtered && !e2e::can_trap_calls())
            break;
        SCOPED_TRACE(filtered ? "statx and renameat2 trapped" : "statx admitted");
        const std::string dir = fs / (filtered ? "filtered" : "open");
        put_dir(dir);
        put_dir(dir + "/D");
        put(dir + "/P", "new\n");
        put(dir + "/D/p", "old\n");
        put(dir + "/X", "mine\n");
        put(dir + "/D/x", "keep-me\n");
        sleep(2);
        struct stat st;
        ASSERT_EQ(stat((dir + "/D/X").c_str(), &st), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/D/x").c_str(), nullptr, 0), 0);
        RunOptions opts;
        opts.cwd = dir;
        if (filtered)
            opts.trapped_calls = {e2e::Call::statx, e2e::TrappedCall(e2e::Call::renameat2, true)};
        const std::string refused = filtered ? "P" : "X";
        EXPECT_ROW({.args = {"mv", "P", "X", "D/x", "D"},
                    .err = "failed on '" + refused + "' - " + e2e::error_text(EEXIST) + "\n",
                    .status = 255},
                   opts);
        EXPECT_EQ(e2e::read_file(dir + "/D/x"), "keep-me\n");
        EXPECT_EQ(e2e::read_file(dir + "/X"), "mine\n");

        const std::string same = dir + "/same";
        put_dir(same);
        put_dir(same + "/D");
        put_dir(same + "/S");
        put(same + "/S/p1", "1\n");
        put(same + "/S/p2", "222\n");
        put(same + "/D/P1", "OLD\n");
        opts.cwd = same;
        EXPECT_ROW({.args = {"mv", "S/p1", "S/p2", "D"}}, opts);
        EXPECT_EQ(contents_under(same + "/D"), (std::multiset<std::string>{"1\n", "222\n"}));
        EXPECT_EQ(e2e::list_names(same + "/S"), Names{});

        // Names that the directory stores as they are written are as many
        // entries, however alike: c replaces D/c after a and b moved in.
        const std::string stored = dir + "/stored";
        put_dir(stored);
        put_dir(stored + "/D");
        put(stored + "/a", "same\n");
        put(stored + "/b", "same\n");
        put(stored + "/c", "new!\n");
        put(stored + "/D/c", "old!\n");
        opts.cwd = stored;
        EXPECT_ROW({.args = {"mv", "a", "b", "c", "D"}}, opts);
        EXPECT_EQ(e2e::list_names(stored + "/D"), (Names{"a", "b", "c"}));
        EXPECT_EQ(e2e::read_file(stored + "/D/c"), "new!\n");
    }
}

TEST(MvRefuses, DestinationThatCannotBeExamined)
{
    e2e::TempDir dir;
    make_fixture(dir);
    EXPECT_RUN(run({"mv", "a", "f/sub"}, in_dir(dir)), "", "failed on f/sub - " + e2e::error_text(ENOTDIR) + "\n",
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
               "failed on 'missing' - " + e2e::error_text(ENOENT) + "\n", 255);
    EXPECT_EQ(e2e::list_names(dir / "e"), Names{"a"});
    EXPECT_EQ(e2e::read_file(dir / "b"), "B");

    // A directory into itself, and a file onto a non-empty directory.
    EXPECT_RUN(run({"mv", "d", "d"}, in_dir(dir)), "",
               "failed on 'd' - " + e2e::error_text(EINVAL) + "\n", 255);
    e2e::make_dir(dir / "e/f");
    e2e::make_file(dir / "e/f/keep", "K");
    EXPECT_RUN(run({"mv", "f", "e"}, in_dir(dir)), "", "failed on 'f' - " + e2e::error_text(EISDIR) + "\n", 255);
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
        {8191, "failed on '" + source_of(8191) + "' - " + e2e::error_text(ENAMETOOLONG) + "\n"},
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
