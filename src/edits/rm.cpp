// rm: removes files and, with -r or -R, whole directory trees.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "lib/path.h"
#include "lib/platform.h"
#include "lib/walk.h"

constexpr char RM_OPTIONS[] = OPTIONS_END_AT_FIRST_OPERAND "frR";

constexpr unsigned RM_RECURSIVE = 1;
constexpr unsigned RM_FORCE = 2;

constexpr int RM_OK = 0;
constexpr int RM_REPORTED = 1; // at least one failure reported under -f
constexpr int RM_FAILED = 255;

// The helpers answer as the calls they make do: 0, or -1 with errno set.

// Whether the last component, after any trailing slashes, is "." or "..":
// removing such a name would empty the directory it stands for, or its
// parent, and then fail.
static bool names_dot_or_dot_dot(const char *path)
{
    return is_dot_or_dot_dot(last_component(path));
}

// What a call that failed with errno comes to: under -f an entry that is
// not there is no failure.
static int failed_unless_missing(unsigned flags)
{
    return (flags & RM_FORCE) && errno == ENOENT ? 0 : -1;
}

// Removes the entry of the walk's cursor; for a directory it answers Down
// instead, and the directory's entries come next. The type the directory
// reports spares the look at a file, which is removed at once; only an
// entry that is, or has become, a directory costs the look.
[[nodiscard]] static int remove_entry(const Walk &w, unsigned flags, WalkAnswer *answer)
{
    if (w.type() != DT_DIR && w.type() != DT_UNKNOWN) {
        if (unlinkat(w.dir_fd(), w.name(), 0) == 0)
            return 0;
        if (errno != EISDIR)
            return failed_unless_missing(flags);
    }
    struct stat st;
    if (fstatat(w.dir_fd(), w.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed_unless_missing(flags);
    if (!S_ISDIR(st.st_mode))
        return unlinkat(w.dir_fd(), w.name(), 0);
    *answer = WalkAnswer::Down;
    return 0;
}

// Removes everything below the directory open as the walk's level 0, in
// the order the streams deliver the entries, each entry's subtree
// completely before the next entry is read, and then the directory itself
// (operand). Every call is made relative to the directory that holds the
// entry, so an entry swapped for a link while the walk runs never leads it
// out of the tree. Without -f the first failure ends the walk, with errno
// holding the error of the deepest failing call; with -f a failed entry is
// passed over, and what it leaves behind makes its directory's own removal
// fail. A level that cannot be read to its end, or found again, is never
// removed.
[[nodiscard]] static int remove_levels(Walk &w, const char *operand, unsigned flags)
{
    WalkEvent event = WalkEvent::Entered;
    for (;;) {
        WalkAnswer answer = WalkAnswer::Next;
        int rc = 0;
        switch (event) {
        case WalkEvent::Entered:
            break;
        case WalkEvent::Entry:
            errno = w.error();
            rc = w.error() != 0 ? -1 : remove_entry(w, flags, &answer);
            break;
        case WalkEvent::NotEntered:
        case WalkEvent::Lost:
            errno = w.error();
            rc = -1;
            break;
        case WalkEvent::End:
            if (w.error() != 0) {
                errno = w.error();
                rc = -1;
                answer = WalkAnswer::Fail;
            }
            break;
        case WalkEvent::Left:
            errno = w.error();
            rc = w.error() != 0 ? -1 : unlinkat(w.dir_fd(), w.name(), AT_REMOVEDIR);
            break;
        case WalkEvent::Done:
            errno = w.error();
            if (w.error() != 0)
                return -1;
            // Under -f an operand another process has removed meanwhile is
            // missing, as one that was never there.
            if (unlinkat(AT_FDCWD, operand, AT_REMOVEDIR) == 0)
                return 0;
            return failed_unless_missing(flags);
        }
        if (rc < 0 && !(flags & RM_FORCE))
            return -1;
        event = walk_next(w, answer, answer == WalkAnswer::Fail ? w.error() : 0);
    }
}

// Removes path and, if it is a directory, the whole tree below it.
[[nodiscard]] static int remove_tree(const char *path, unsigned flags)
{
    struct stat st;
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed_unless_missing(flags);
    if (!S_ISDIR(st.st_mode))
        return unlink(path);
    Walk w;
    // Under -f, one removed by another process since the look at it is
    // missing too.
    if (!walk_start(w, path, WALK_DIR_OPEN))
        return failed_unless_missing(flags);
    return remove_levels(w, path, flags);
}

int rm_main(int argc, char **argv)
{
    if (argc < 2)
        return RM_FAILED;

    unsigned flags = 0;
    int c;
    while ((c = getopt(argc, argv, RM_OPTIONS)) != -1) {
        switch (c) {
        case 'r':
        case 'R':
            flags |= RM_RECURSIVE;
            break;
        case 'f':
            flags |= RM_FORCE;
            break;
        default:
            // getopt has reported the letter; the operands still count.
            break;
        }
    }
    if (optind < 1 || optind >= argc)
        return RM_FAILED;

    // Without -f the first failure stops the command; with it, each
    // failure is reported and the next operand is tried.
    int status = RM_OK;
    for (int i = optind; i < argc; i++) {
        const char *path = argv[i];
        if (names_dot_or_dot_dot(path)) {
            errno = EINVAL;
        } else if (flags & RM_RECURSIVE) {
            if (remove_tree(path, flags) >= 0)
                continue;
        } else {
            if (unlink(path) >= 0 || failed_unless_missing(flags) == 0)
                continue;
        }
        fprintf(stderr, "rm failed for %s, %s\n", path, strerror(errno));
        if (!(flags & RM_FORCE))
            return RM_FAILED;
        status = RM_REPORTED;
    }
    return status;
}
