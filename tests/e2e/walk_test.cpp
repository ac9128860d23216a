// The walk that ls -R and rm -r share, against a tree that changes under
// it: a directory closed for want of descriptors whose number is handed to
// another, a way down that is removed while the walk is below it, and a
// directory that can be read but not searched at the lowest limit.
#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using e2e::run;

// Makes base and depth directories named c1, c2, ... one inside the other
// below it, with 12,000 empty files in the deepest, enough that a listing
// blocks on a full pipe there; returns the path of each level, base first.
std::vector<std::string> make_deep_tree(const std::string &base, int depth)
{
    e2e::make_dir(base);
    std::vector<std::string> names, levels;
    for (int i = 1; i <= depth; i++)
        names.push_back("c" + std::to_string(i));
    close(e2e::make_chain(base, names, "", 12000, &levels));
    return levels;
}

// Whether process pid holds a descriptor on path.
bool holds(pid_t pid, const std::string &path)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fds.c_str());
    if (!d)
        return false;
    bool found = false;
    while (const dirent *de = readdir(d)) {
        char buf[4096];
        const ssize_t n = readlinkat(dirfd(d), de->d_name, buf, sizeof buf);
        if (n > 0 && std::string(buf, n) == path) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// Stops pid once it holds a descriptor on path, that is, once the walk is
// inside that directory.
bool stop_inside(pid_t pid, const std::string &path)
{
    const double deadline = e2e::seconds_now() + 60;
    while (e2e::seconds_now() < deadline) {
        if (holds(pid, path))
            return kill(pid, SIGSTOP) == 0;
        usleep(200);
    }
    return false;
}

ino_t ino_of(const std::string &path)
{
    return e2e::lstat_of(path).st_ino;
}

// While the walk is at the bottom of a chain deeper than its descriptors
// reach, a closed level above it is freed and its inode number handed to a
// directory outside the tree, which then takes the walk's subtree. Coming
// back up through "..", the walk meets that directory with the level's
// device and inode numbers: it must not take it for the level.
TEST(WalkIdentityMount, RecycledInodeNumberIsNotTheLevel)
{
    e2e::TempDir dir;
    e2e::Ext4Mount fs(dir);
    if (!fs.mounted())
        GTEST_SKIP() << fs.why_not();
    const int depth = 20, attacked = 5;
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    int n = 0;
    for (const std::string flags : {"-r", "-rf", "-R"}) {
        SCOPED_TRACE(flags);
        const std::string tree = fs / ("t" + std::to_string(n));
        const std::string outside = fs / ("outside" + std::to_string(n));
        const std::string away = fs / ("away" + std::to_string(n));
        n++;
        e2e::make_dir(outside);
        const std::vector<std::string> levels = make_deep_tree(tree, depth);
        const bool is_ls = flags == "-R";
        const std::vector<std::string> args = {is_ls ? "ls" : "rm", flags, tree};

        e2e::RunOptions opts;
        opts.max_open_files = 10;
        e2e::Process p = e2e::start(args, opts);
        ASSERT_TRUE(stop_inside(p.pid, levels[depth])) << "the walk never reached the bottom";

        // The level's own subtree leaves it, the level is removed, and new
        // directories are made until one has its number.
        const ino_t old = ino_of(levels[attacked]);
        ASSERT_EQ(rename(levels[attacked + 1].c_str(), away.c_str()), 0) << strerror(errno);
        ASSERT_EQ(rmdir(levels[attacked].c_str()), 0) << strerror(errno);
        std::string recycled;
        for (int i = 0; i < 64 && recycled.empty(); i++) {
            const std::string cand = outside + "/d" + std::to_string(i);
            e2e::make_dir(cand);
            if (ino_of(cand) == old)
                recycled = cand;
        }
        if (recycled.empty()) {
            kill(p.pid, SIGCONT);
            (void)e2e::wait(p);
            GTEST_SKIP() << "ext4 did not hand the freed inode number out again";
        }
        e2e::make_dir(recycled + "/keep");
        e2e::make_file(recycled + "/keep/precious", "precious");
        e2e::make_file(recycled + "/precious", "precious");
        ASSERT_EQ(rename(away.c_str(), (recycled + "/c" + std::to_string(attacked + 1)).c_str()), 0);
        kill(p.pid, SIGCONT);
        const e2e::Result r = e2e::wait(p);

        // Nothing of the directory outside is read, listed or removed; the
        // walk's own subtree, which it took along, is emptied.
        EXPECT_EQ(e2e::list_names(recycled),
                  (std::vector<std::string>{"c" + std::to_string(attacked + 1), "keep", "precious"}));
        EXPECT_EQ(e2e::read_file(recycled + "/precious"), "precious");
        EXPECT_EQ(e2e::read_file(recycled + "/keep/precious"), "precious");
        if (is_ls) {
            EXPECT_EQ(r.out.find("precious"), std::string::npos);
            EXPECT_EQ(r.out.find("keep"), std::string::npos);
            EXPECT_EQ(r.err, "opendir failed, " + e2e::error_text(ESTALE) + "\n");
            EXPECT_EQ(r.status, 0);
        } else if (flags == "-r") {
            EXPECT_RUN(r, "", "rm failed for " + tree + ", " + e2e::error_text(ESTALE) + "\n", 255);
        } else {
            // What is left of the tree is removed; the level that was
            // freed under the walk is simply gone.
            EXPECT_RUN(r, "", "", 0);
            EXPECT_FALSE(e2e::exists(tree));
        }
    }
}

// A closed level is recognised by every stamp the file system gives, not
// by the first: here its inode generation changes while the walk is below
// it (as it would for a directory made in its place with its number),
// while its device, inode number and birth time stay. Coming back, the
// walk must not take it for the level it left.
TEST(WalkIdentityMount, ChangedGenerationIsNotTheLevel)
{
    e2e::TempDir dir;
    // Without checksums, so that ext4 lets a generation be set.
    e2e::Ext4Mount fs(dir, 65536, "^metadata_csum");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why_not();
    const int depth = 20, changed = 5;
    int n = 0;
    for (const std::string command : {"ls", "rm"}) {
        SCOPED_TRACE(command);
        const std::string tree = fs / ("t" + std::to_string(n++));
        const std::vector<std::string> levels = make_deep_tree(tree, depth);
        const std::string level = e2e::quote(levels[changed]);
        const unsigned long long gen = std::stoull(e2e::sh("lsattr -vd " + level));
        e2e::RunOptions opts;
        opts.max_open_files = 10;
        e2e::Process p = e2e::start({command, command == "ls" ? "-R" : "-r", tree}, opts);
        ASSERT_TRUE(stop_inside(p.pid, levels[depth])) << "the walk never reached the bottom";
        e2e::sh("chattr -v " + std::to_string((gen + 1) & 0xFFFFFFFFu) + " " + level);
        kill(p.pid, SIGCONT);
        const e2e::Result r = e2e::wait(p);
        if (command == "ls") {
            EXPECT_EQ(r.err, "opendir failed, " + e2e::error_text(ESTALE) + "\n");
            EXPECT_EQ(r.status, 0);
        } else {
            EXPECT_RUN(r, "", "rm failed for " + tree + ", " + e2e::error_text(ESTALE) + "\n", 255);
            EXPECT_TRUE(e2e::exists(levels[changed]));
        }
    }
}

// A way down that is removed while the walk is below it: back at the level
// it went down from, the walk reads on after it, and every later
// subdirectory of that level is listed.
TEST(WalkPlace, RemovedWayDownLeavesNothingOutOfTheListing)
{
    e2e::TempDir dir;
    const std::string tree = dir / "t";
    e2e::make_dir(tree);
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        e2e::make_dir(tree + "/" + name);
        e2e::make_file(tree + "/" + name + "/inside");
    }
    const std::vector<std::string> order = e2e::stream_names(tree);
    const std::string first = tree + "/" + order.front();
    const std::vector<std::string> chain = make_deep_tree(first + "/deep", 20);

    e2e::RunOptions opts;
    opts.max_open_files = 10;
    e2e::Process p = e2e::start({"ls", "-R", tree}, opts);
    ASSERT_TRUE(stop_inside(p.pid, chain.back())) << "the walk never reached the bottom";
    ASSERT_EQ(rename(first.c_str(), (dir / "moved").c_str()), 0) << strerror(errno);
    kill(p.pid, SIGCONT);
    const e2e::Result r = e2e::wait(p);

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (size_t i = 1; i < order.size(); i++)
        EXPECT_NE(r.out.find("\n" + tree + "/" + order[i] + ":\ninside\n"), std::string::npos) << order[i];
}

// Two rm -rf of one deep tree at once: each entry is removed by one or the
// other, and both end as if each had been alone, with nothing left.
TEST(WalkPlace, TwoRemovalsOfOneTreeAtOnce)
{
    char shm[] = "/dev/shm/quorvel-e2e-XXXXXX";
    e2e::TempDir dir;
    std::vector<std::string> bases = {dir.path()};
    if (mkdtemp(shm))
        bases.push_back(shm);
    for (const std::string &base : bases) {
        SCOPED_TRACE(base);
        const e2e::RunBudget budget(60, 5, 15);
        int runs = 0;
        for (; budget.more(runs); runs++) {
            const std::string tree = base + "/t";
            std::string path = tree;
            for (int i = 0; i < 40; i++) {
                e2e::make_dir(path);
                for (const char *f : {"f1", "f2", "f3", "f4", "f5"})
                    e2e::make_file(path + "/" + f);
                path += "/d";
            }
            e2e::Process one = e2e::start({"rm", "-rf", tree});
            e2e::Process two = e2e::start({"rm", "-rf", tree});
            const e2e::Result r1 = e2e::wait(one), r2 = e2e::wait(two);
            ASSERT_FALSE(e2e::exists(tree)) << "run " << runs;
            EXPECT_RUN(r1, "", "", 0);
            EXPECT_RUN(r2, "", "", 0);
            if (r1.status != 0 || r2.status != 0)
                break;
        }
        EXPECT_GE(runs, budget.fewest()) << "too few runs to mean anything";
    }
    if (bases.size() > 1)
        e2e::sh("rm -rf " + e2e::quote(shm));
}

// As a user whom permissions apply to, at five descriptors: a directory
// that can be read but not searched cannot be left through "..", and the
// way back by names must still fit. The listing is the one a higher limit
// gives.
TEST(WalkLimits, UnsearchableDirectoryAtFiveDescriptors)
{
    e2e::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Two levels above the directories, so that the way back by names
    // takes more than one step.
    const std::string top = dir / "t";
    const std::string tree = top + "/p/q";
    e2e::make_dir(top);
    e2e::make_dir(top + "/p");
    e2e::make_dir(tree);
    for (const char *name : {"a", "b", "c", "d"}) {
        const std::string sub = tree + "/" + name;
        e2e::make_dir(sub);
        e2e::make_dir(sub + "/deeper");
        for (int i = 0; i < 10; i++) {
            e2e::make_file(sub + "/f" + std::to_string(i));
            e2e::make_file(sub + "/deeper/g" + std::to_string(i));
        }
    }
    const std::vector<std::string> order = e2e::stream_names(tree);
    // The first subdirectory in stream order can be read but not searched.
    ASSERT_EQ(chmod((tree + "/" + order.front()).c_str(), 0644), 0);

    std::string program;
    for (const std::string &part : e2e::emulator())
        program += e2e::quote(part) + " ";
    program += e2e::quote(e2e::exe_path());
    const std::string as_user =
        e2e::is_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    auto listing = [&](const std::string &limit) {
        // The shell redirects before the limit is set, as it moves
        // descriptors above 9 to redirect, and closes those the suite may
        // have left open below the limit.
        return e2e::sh("cd / && exec 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; (ulimit -n " + limit +
                       " && exec " + as_user + program + " ls -lR " + e2e::quote(top) +
                       "); echo status $?");
    };
    const std::string plenty = listing("1024");
    EXPECT_NE(plenty.find(tree + "/" + order.front() + "/f"), std::string::npos) << plenty;
    EXPECT_NE(plenty.find(": " + e2e::error_text(EACCES) + "\n"), std::string::npos) << plenty;
    EXPECT_NE(plenty.find("/" + order.back() + "/deeper:\n"), std::string::npos) << plenty;
    EXPECT_EQ(listing("5"), plenty);
}

} // namespace
