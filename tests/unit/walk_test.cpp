// The walk in-process: scripts of answers, each with the events it must
// produce on a small tree, with levels closed (walk_make_room) and checked
// by their stamps when they are opened again, a read that fails, a level
// replaced while closed, and a child gone when it is examined; and the
// answers an event does not admit.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/walk.h"

namespace {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
struct Scratch {
    std::string path;
    Scratch()
    {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-walk-XXXXXX";
        if (mkdtemp(tmpl.data()))
            path = tmpl;
        EXPECT_FALSE(path.empty()) << strerror(errno);
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Makes each path under base in order: a directory where it ends in "/",
// else an empty file.
void make(const std::string &base, const std::vector<std::string> &paths)
{
    for (const std::string &p : paths) {
        const std::string full = base + "/" + p;
        if (p.back() == '/') {
            ASSERT_EQ(mkdir(full.c_str(), 0755), 0) << full << ": " << strerror(errno);
        } else {
            const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0) << full << ": " << strerror(errno);
            close(fd);
        }
    }
}

size_t open_descriptors()
{
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

std::string error_name(int err)
{
    const char *name = strerrorname_np(err);
    return name ? name : std::to_string(err);
}

// One event as a word of the trace: Entered and Left name the level by its
// path under base, Entry and Left by name, and every error by its symbol.
std::string describe(WalkEvent event, const Walk &w, const std::string &base)
{
    const std::string err = w.error() ? error_name(w.error()) : "";
    auto with = [&](const std::string &word, const std::string &what) {
        std::string s = word + "(" + what;
        if (!what.empty() && !err.empty())
            s += ",";
        return s + err + ")";
    };
    switch (event) {
    case WalkEvent::Entered: return "Entered(" + std::string(w.path()).substr(base.size() + 1) + ")";
    case WalkEvent::Entry: return with("Entry", w.name());
    case WalkEvent::End: return err.empty() ? "End" : with("End", "");
    case WalkEvent::NotEntered: return with("NotEntered", "");
    case WalkEvent::Lost: return with("Lost", "");
    case WalkEvent::Left: return with("Left", w.name());
    case WalkEvent::Done: return err.empty() ? "Done" : with("Done", "");
    }
    return "?";
}

// Whether got matches want, where a "?" in want stands for any name (the
// order of a directory's entries is the file system's): one or more
// characters other than "(", ")", "," and " ".
bool matches(const char *got, const char *want)
{
    if (*want == '\0')
        return *got == '\0';
    if (*want != '?')
        return *got == *want && matches(got + 1, want + 1);
    for (const char *g = got; *g && !strchr("(), ", *g);) {
        if (matches(++g, want + 1))
            return true;
    }
    return false;
}

struct Script {
    const char *label;
    std::vector<std::string> tree; // under the scratch directory; the walk starts at "t"
    // Answers and actions, in order: N, D, A, L (Next, Down, Again, Leave),
    // F:ERRNO (Fail); room (walk_make_room, which must close a level), gone
    // (the current entry is removed), readfail (the current level's reads
    // fail from now on), and any name in acts (done on the scratch path).
    std::string steps;
    std::string events; // the trace the steps must give, from the first Entered
    std::map<std::string, std::function<void(const std::string &)>> acts = {};
    bool needs_stamps = false; // a level is closed and must be recognised again
};

const std::map<std::string, int> ERRORS = {
    {"EPERM", EPERM}, {"EACCES", EACCES}, {"EIO", EIO}, {"ENOTDIR", ENOTDIR}};

// Runs a script; the trace it gave.
std::string run(const Script &s, const std::string &base)
{
    Walk w;
    std::string trace;
    if (!walk_start(w, (base + "/t").c_str(), WALK_DIR_OPEN))
        return std::string("walk_start: ") + strerror(errno);
    WalkEvent event = WalkEvent::Entered;
    trace = describe(event, w, base);
    std::istringstream steps(s.steps);
    for (std::string step; steps >> step;) {
        if (event == WalkEvent::Done)
            return trace + " [steps left at " + step + "]";
        WalkAnswer answer;
        int error = 0;
        if (step == "room") {
            EXPECT_TRUE(walk_make_room(w)) << "no level to close";
            continue;
        } else if (step == "gone") {
            EXPECT_EQ(unlinkat(w.dir_fd(), w.name(), AT_REMOVEDIR), 0) << strerror(errno);
            continue;
        } else if (step == "readfail") {
            // The level's descriptor is made /dev/null: reading it fails.
            const int null = open("/dev/null", O_RDONLY);
            EXPECT_GE(dup2(null, w.dir_fd()), 0) << strerror(errno);
            close(null);
            continue;
        } else if (s.acts.count(step)) {
            s.acts.at(step)(base);
            continue;
        } else if (step == "N") {
            answer = WalkAnswer::Next;
        } else if (step == "D") {
            answer = WalkAnswer::Down;
        } else if (step == "A") {
            answer = WalkAnswer::Again;
        } else if (step == "L") {
            answer = WalkAnswer::Leave;
        } else if (step.rfind("F:", 0) == 0 && ERRORS.count(step.substr(2))) {
            answer = WalkAnswer::Fail;
            error = ERRORS.at(step.substr(2));
        } else {
            ADD_FAILURE() << "no such step: " << step;
            return trace;
        }
        event = walk_next(w, answer, error);
        trace += " " + describe(event, w, base);
    }
    return trace;
}

// Whether the file system under path gives a stamp the walk recognises a
// closed level by; a scratch level is closed and opened again to see.
bool gives_stamps(const std::string &base)
{
    make(base, {"probe/", "probe/c/"});
    Walk w;
    if (!walk_start(w, (base + "/probe").c_str(), WALK_DIR_OPEN))
        return false;
    WalkEvent event = walk_next(w, WalkAnswer::Next);
    if (event != WalkEvent::Entry || walk_next(w, WalkAnswer::Down) != WalkEvent::Entered || !walk_make_room(w))
        return false;
    event = walk_next(w, WalkAnswer::Leave);
    std::filesystem::remove_all(base + "/probe");
    return event == WalkEvent::Left;
}

// Moves t/a/b out of t/a and makes a new directory in t/a's place, so that
// neither the way up from b nor the way by names leads to the level a.
void replace_a(const std::string &base)
{
    ASSERT_EQ(rename((base + "/t/a/b").c_str(), (base + "/b-moved").c_str()), 0) << strerror(errno);
    ASSERT_EQ(rmdir((base + "/t/a").c_str()), 0) << strerror(errno);
    ASSERT_EQ(mkdir((base + "/t/a").c_str(), 0755), 0) << strerror(errno);
    make(base, {"t/a/decoy"});
}

const Script SCRIPTS[] = {
    {"down into a directory and back",
     {"t/", "t/a/", "t/a/f"},
     "N D N N N N N",
     "Entered(t) Entry(a) Entered(t/a) Entry(f) End Left(a) End Done"},
    {"Again reads the level again, from an Entry or an End",
     {"t/", "t/f"},
     "N A N A N N",
     "Entered(t) Entry(f) Entry(f) End Entry(f) End Done"},
    {"Leave ends a level at once, with no failure",
     {"t/", "t/a/", "t/a/f", "t/a/g", "t/a/h"},
     "N D N L N N",
     "Entered(t) Entry(a) Entered(t/a) Entry(?) Left(a) End Done"},
    {"Fail carries its error to the Left or the Done",
     {"t/", "t/a/", "t/a/f"},
     "N D N F:EPERM N F:EACCES",
     "Entered(t) Entry(a) Entered(t/a) Entry(f) Left(a,EPERM) End Done(EACCES)"},
    {"Down to a file is not entered, and the level goes on",
     {"t/", "t/f"},
     "N D N N",
     "Entered(t) Entry(f) NotEntered(ENOTDIR) End Done"},
    {"a child gone at its examination skips nothing else",
     {"t/", "t/a/", "t/b/"},
     "N gone D N D N N N N",
     "Entered(t) Entry(?) NotEntered(ENOENT) Entry(?) Entered(t/?) End Left(?) End Done"},
    {"a read that fails ends the pass with its error",
     {"t/", "t/a/", "t/a/f", "t/a/g"},
     "N D N readfail N N F:ENOTDIR N N",
     "Entered(t) Entry(a) Entered(t/a) Entry(?) Entry(?) End(ENOTDIR) Left(a,ENOTDIR) End Done"},
    {"closed levels are opened again, recognised by their stamps, and read on",
     {"t/", "t/a/", "t/a/b/", "t/a/c/"},
     "N D N D room room N N N D N N N N N N",
     "Entered(t) Entry(a) Entered(t/a) Entry(?) Entered(t/a/?) End Left(?) Entry(?) Entered(t/a/?) End Left(?) "
     "End Left(a) End Done",
     {},
     true},
    {"a level replaced while closed is lost, and the walk goes on above it",
     {"t/", "t/a/", "t/a/b/", "t/a/b/f"},
     "N D N D room room N replace N N N N N",
     "Entered(t) Entry(a) Entered(t/a) Entry(b) Entered(t/a/b) Entry(f) End Lost(ESTALE) Left(a,ESTALE) End Done",
     {{"replace", replace_a}},
     true},
};

TEST(WalkScript, EachScriptGivesItsEvents)
{
    Scratch scratch;
    const bool stamps = gives_stamps(scratch.path);
    for (const Script &s : SCRIPTS) {
        SCOPED_TRACE(s.label);
        if (s.needs_stamps && !stamps) {
            printf("[ skipped ] %s: this file system gives no stamp\n", s.label);
            continue;
        }
        Scratch dir;
        make(dir.path, s.tree);
        const size_t before = open_descriptors();
        const std::string trace = run(s, dir.path);
        EXPECT_TRUE(matches(trace.c_str(), s.events.c_str())) << "got:  " << trace << "\nwant: " << s.events;
        EXPECT_EQ(open_descriptors(), before) << "a descriptor outlived the walk";
    }
}

// A walk given up before its Done closes all it holds.
TEST(WalkScript, AWalkGivenUpClosesWhatItHolds)
{
    Scratch dir;
    make(dir.path, {"t/", "t/a/", "t/a/b/", "t/a/b/f"});
    const size_t before = open_descriptors();
    {
        Walk w;
        ASSERT_TRUE(walk_start(w, (dir.path + "/t").c_str(), WALK_DIR_OPEN));
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(walk_next(w, WalkAnswer::Next), WalkEvent::Entry);
            ASSERT_EQ(walk_next(w, WalkAnswer::Down), WalkEvent::Entered);
        }
        EXPECT_GT(open_descriptors(), before);
        // Starting again closes the first walk's levels.
        ASSERT_TRUE(walk_start(w, (dir.path + "/t").c_str(), WALK_DIR_OPEN));
        EXPECT_EQ(open_descriptors(), before + 1);
    }
    EXPECT_EQ(open_descriptors(), before);
}

// An answer that the event does not admit stops the debug and sanitizer
// builds; the others take it as Next.
TEST(WalkScript, AnAnswerTheEventDoesNotAdmitIsCaught)
{
#if defined(NDEBUG)
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    // The fast style forks at each case: the child uses this test's
    // scratch directory and dies, and the parent removes it.
    GTEST_FLAG_SET(death_test_style, "fast");
    Scratch dir;
    make(dir.path, {"t/", "t/f"});
    const std::string top = dir.path + "/t";
    struct Illegal {
        const char *label;
        int nexts; // Next answers to reach the event
        WalkAnswer answer;
        int error;
    };
    const Illegal cases[] = {
        {"Down to an Entered", 0, WalkAnswer::Down, 0},
        {"Again to an Entered", 0, WalkAnswer::Again, 0},
        {"Down to an End", 2, WalkAnswer::Down, 0},
        {"Fail with no error", 1, WalkAnswer::Fail, 0},
        {"an error with Next", 1, WalkAnswer::Next, EIO},
        {"Leave to a Done", 3, WalkAnswer::Leave, 0},
    };
    for (const Illegal &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_DEATH(
            {
                Walk w;
                if (!walk_start(w, top.c_str(), WALK_DIR_OPEN))
                    abort();
                for (int i = 0; i < c.nexts; i++)
                    (void)walk_next(w, WalkAnswer::Next);
                (void)walk_next(w, c.answer, c.error);
                _exit(0);
            },
            "does not admit");
    }
#endif
}

} // namespace
