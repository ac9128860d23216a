// ls: lists a directory, optionally with its subdirectories, or one entry.
// The ls folder: ls_main and its passes over each level here, the entry
// record in entry.cpp.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "ls/entry.h"
#include "lib/output.h"
#include "lib/path.h"
#include "lib/platform.h"
#include "lib/walk.h"

constexpr char LS_OPTIONS[] = OPTIONS_END_AT_FIRST_OPERAND "lsRdaiE";
constexpr int LS_TOTAL_PATH_SIZE = 1024;


// The passes over one level, in this order; the total pass only with -s,
// the recursion pass only with -R.
enum class LsPass : unsigned short { Total, Entries, Recursion };

// What ls keeps in each level's word of the walk (Walk::extra), which is 0
// when the level is entered: its pass, and what its recursion pass has met.
constexpr unsigned short LS_PASS = 3;         // the bits that hold the LsPass
constexpr unsigned short LS_EXAMINED = 4;     // an entry has been examined
constexpr unsigned short LS_CHILD_GONE = 8;   // a child was gone when it was examined
constexpr unsigned short LS_READ_FAILED = 16; // a pass could not read the level to its end

// What the total and entry passes over the current level have seen. They
// come before the recursion pass, the only one that goes down, so one
// record serves every level.
struct LsLevel {
    long long total;
    bool total_failed;
    // The entry pass: an entry that may be a directory (or whose type is
    // not reported), or whose path is too long; and the first entry.
    bool needs_pass;
    bool has_first;
    char first[NAME_MAX + 1];
};

// Names beginning with "." only with -a; the walk never gives "." and "..".
static bool is_hidden(const char *name, unsigned opts)
{
    return name[0] == '.' && !(opts & LS_ALL);
}

static bool ends_in_slash(const char *path)
{
    const size_t len = strlen(path);
    return len > 0 && path[len - 1] == '/';
}

// A path ending in "/" is followed (stat), so a link to a directory given
// as "link/" lists the directory; any other path is taken as itself.
[[nodiscard]] static int examine(const char *path, struct stat *st)
{
    return ends_in_slash(path) ? stat(path, st) : lstat(path, st);
}

static void print_header(const char *path, unsigned opts)
{
    putchar('\n');
    print_text(path, opts);
    fputs(":\n", stdout);
}

static LsPass pass_of(Walk &w)
{
    return static_cast<LsPass>(w.extra() & LS_PASS);
}

// Answers Again: the current level's next pass.
static WalkAnswer next_pass(Walk &w)
{
    const unsigned short pass = static_cast<unsigned short>(pass_of(w)) + 1;
    w.extra() = static_cast<unsigned short>((w.extra() & ~LS_PASS) | pass);
    return WalkAnswer::Again;
}

// Answers the end of the current level's last pass: the level is left,
// failed when a child was gone at its examination or the total pass could
// not read it, so that this shows in the status when it is the path given.
static WalkAnswer finish_level(Walk &w, int *err)
{
    if (!(w.extra() & (LS_CHILD_GONE | LS_READ_FAILED)))
        return WalkAnswer::Next;
    *err = w.extra() & LS_CHILD_GONE ? ENOENT : EIO;
    return WalkAnswer::Fail;
}

// Entry records need one more descriptor for the user and group lookups,
// so under -l a directory is listed only when one is left (closing levels
// of the walk to free one if need be); otherwise it fails as opening it
// does when none is left, rather than being listed with every owner and
// group shown as a number.
[[nodiscard]] static bool keep_one_spare(Walk &w, unsigned opts)
{
    if (!(opts & LS_LONG))
        return true;
    for (;;) {
        const int fd = fcntl(w.dir_fd(), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (errno != EMFILE || !walk_make_room(w))
            return false;
    }
}

// One entry of the total pass: its blocks in 1024-byte units, rounded down
// before they are added. Any entry that cannot be examined, or whose path
// does not fit 1023 characters, means no total.
[[nodiscard]] static WalkAnswer add_to_total(Walk &w, LsLevel *lv)
{
    if (w.error() != 0 || !path_fits(w.dir_len(), w.sep(), w.name(), LS_TOTAL_PATH_SIZE)) {
        fprintf(stderr, "stat failed on %s%s%s: %s\n", w.path(), w.sep(), w.name(), strerror(ENAMETOOLONG));
        lv->total_failed = true;
        return next_pass(w);
    }
    struct stat st;
    if (fstatat(w.dir_fd(), w.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fprintf(stderr, "stat failed on %s%s%s: %s\n", w.path(), w.sep(), w.name(), strerror(errno));
        lv->total_failed = true;
        return next_pass(w);
    }
    lv->total += static_cast<long long>(st.st_blocks) / 2;
    return WalkAnswer::Next;
}

// One entry of the entry pass: its line, and what the recursion pass will
// need to look at.
static void list_entry(const Walk &w, unsigned opts, LsLevel *lv)
{
    (void)print_entry(w.dir_fd(), w.path(), w.name(), opts);
    if (!lv->has_first) {
        lv->has_first = true;
        snprintf(lv->first, sizeof lv->first, "%s", w.name());
    }
    if (w.type() == DT_DIR || w.type() == DT_UNKNOWN || w.error() != 0)
        lv->needs_pass = true;
}

// Examines the current level's entry name, whose path is built in
// w.path(), for the recursion pass: Down for a directory, Next for
// anything else. One that cannot be examined is reported with perror on
// the path. One that is gone (another process removed it since it was
// read) is passed over, and the pass goes on with the next, the level
// marked to fail at its end; any other failure (a directory that can be
// read but not searched) would be every entry's, and fails the level now
// (Fail, with *err).
[[nodiscard]] static WalkAnswer examine_child(Walk &w, const char *name, int *err)
{
    struct stat st;
    if (fstatat(w.dir_fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *err = errno;
        perror(w.path());
        if (*err != ENOENT)
            return WalkAnswer::Fail;
        w.extra() |= LS_CHILD_GONE;
        *err = 0;
        return WalkAnswer::Next;
    }
    return S_ISDIR(st.st_mode) ? WalkAnswer::Down : WalkAnswer::Next;
}

// One entry of the recursion pass. The type the directory reports spares a
// call for all but directories and unknown types. The first entry is
// always examined, so a directory that can be read but not searched fails
// there.
[[nodiscard]] static WalkAnswer visit(Walk &w, unsigned opts, int *err)
{
    if (w.error() != 0) {
        // Reported whole, as perror on the path would; a cut path could
        // name some other directory.
        fprintf(stderr, "%s%s%s: %s\n", w.path(), w.sep(), w.name(), strerror(ENAMETOOLONG));
        *err = ENAMETOOLONG;
        return WalkAnswer::Fail;
    }
    const bool first = !(w.extra() & LS_EXAMINED);
    w.extra() |= LS_EXAMINED;
    if (!first && w.type() != DT_DIR && w.type() != DT_UNKNOWN)
        return WalkAnswer::Next;
    (void)walk_child_path(w, w.name()); // it fits: the walk said so
    const WalkAnswer answer = examine_child(w, w.name(), err);
    if (answer == WalkAnswer::Down)
        print_header(w.path(), opts);
    return answer;
}

// The end of a pass: the total line after the total pass; after the entry
// pass, whether the recursion pass is needed. A level whose entries are
// all reported as something other than a directory needs no third
// reading: only its first entry is examined, as the pass would. A read
// that fails is reported once for the level. The total pass then gives no
// total and the entry pass lists what it can; any later pass that fails
// ends the level there, failed, since what it read has been listed.
[[nodiscard]] static WalkAnswer end_pass(Walk &w, unsigned opts, const LsLevel &lv, int *err)
{
    if (w.error() != 0) {
        if (!(w.extra() & LS_READ_FAILED))
            fprintf(stderr, "readdir failed on %s: %s\n", w.path(), strerror(w.error()));
        w.extra() |= LS_READ_FAILED;
        if (pass_of(w) == LsPass::Total)
            return next_pass(w);
        *err = w.error();
        return WalkAnswer::Fail;
    }
    switch (pass_of(w)) {
    case LsPass::Total:
        if (!lv.total_failed)
            printf("total %lld\n", lv.total);
        return next_pass(w);
    case LsPass::Entries:
        if (!(opts & LS_RECURSIVE) || !lv.has_first)
            return WalkAnswer::Next;
        if (!lv.needs_pass && walk_child_path(w, lv.first)) {
            // Not a directory, as reported: nothing below this level.
            const WalkAnswer answer = examine_child(w, lv.first, err);
            if (answer == WalkAnswer::Fail)
                return answer;
            if (answer != WalkAnswer::Down)
                return finish_level(w, err);
        }
        return next_pass(w);
    case LsPass::Recursion:
        break;
    }
    return finish_level(w, err);
}

static void report_opendir(int err)
{
    fprintf(stderr, "opendir failed, %s\n", strerror(err));
}

// Lists the directory open as the walk's level 0 and, under -R, every
// subdirectory below it, depth first: each is listed completely before the
// next entry of its parent is read. The result is level 0's own: failures
// below it are reported where they happen and do not change it.
[[nodiscard]] static int list_tree(Walk &w, unsigned opts)
{
    LsLevel lv;
    WalkEvent event = WalkEvent::Entered;
    for (;;) {
        WalkAnswer answer = WalkAnswer::Next;
        int err = 0; // with Fail, why the level failed
        switch (event) {
        case WalkEvent::Entered:
            memset(&lv, 0, sizeof lv);
            w.extra() = static_cast<unsigned short>(opts & LS_SIZE ? LsPass::Total : LsPass::Entries);
            if (!keep_one_spare(w, opts)) {
                err = errno;
                report_opendir(err);
                answer = WalkAnswer::Fail;
            }
            break;
        case WalkEvent::Entry:
            if (is_hidden(w.name(), opts))
                break;
            switch (pass_of(w)) {
            case LsPass::Total: answer = add_to_total(w, &lv); break;
            case LsPass::Entries: list_entry(w, opts, &lv); break;
            case LsPass::Recursion: answer = visit(w, opts, &err); break;
            }
            break;
        case WalkEvent::End:
            answer = end_pass(w, opts, lv, &err);
            break;
        case WalkEvent::NotEntered:
            // The subdirectory yields nothing; this level goes on.
            report_opendir(w.error());
            break;
        case WalkEvent::Lost:
            // The level cannot go on; the walk goes on above it.
            report_opendir(w.error());
            break;
        case WalkEvent::Left:
            // Back in the recursion pass; how the level below ended has
            // been reported.
            break;
        case WalkEvent::Done:
            return w.error() != 0 ? LS_FAILED : LS_OK;
        }
        event = walk_next(w, answer, err);
    }
}

[[nodiscard]] static int list_path(const char *operand, unsigned opts)
{
    struct stat st;
    if (examine(operand, &st) != 0) {
        perror(operand);
        return LS_FAILED;
    }
    if ((opts & LS_DIRECTORY) || !S_ISDIR(st.st_mode))
        return print_entry(AT_FDCWD, nullptr, operand, opts);

    if (strlen(operand) >= PLATFORM_PATH_SIZE) {
        errno = ENAMETOOLONG;
        perror(operand);
        return LS_FAILED;
    }
    if (opts & LS_RECURSIVE)
        print_header(operand, opts);
    Walk w;
    // lstat found a directory; it is not then opened through a link.
    const int flags = ends_in_slash(operand) ? WALK_DIR_OPEN & ~O_NOFOLLOW : WALK_DIR_OPEN;
    if (!walk_start(w, operand, flags)) {
        report_opendir(errno);
        return LS_FAILED;
    }
    return list_tree(w, opts);
}

// A listing that could not be written is a failure, whatever else happened.
[[nodiscard]] static int finish_output(int result)
{
    return flush_stdout() ? result : LS_FAILED;
}

int ls_main(int argc, char **argv)
{
    if (argc <= 1)
        return finish_output(list_path(".", 0));

    unsigned opts = 0;
    int c;
    while ((c = getopt(argc, argv, LS_OPTIONS)) != -1) {
        switch (c) {
        case 'l': opts |= LS_LONG; break;
        case 's': opts |= LS_SIZE; break;
        case 'R': opts |= LS_RECURSIVE; break;
        case 'd': opts |= LS_DIRECTORY; break;
        case 'a': opts |= LS_ALL; break;
        case 'i': opts |= LS_NUMERIC; break;
        case 'E': opts |= LS_ENCODE; break;
        default: break; // getopt has reported it; the listing goes on
        }
    }
    // Set once, it holds for every user and group lookup of the listing.
    if (opts & LS_LONG)
        keep_lookups_in_files();
    const char *operand = optind >= 1 && optind < argc ? argv[optind] : ".";
    return finish_output(list_path(operand, opts));
}
