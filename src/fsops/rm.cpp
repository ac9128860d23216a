// rm: removes files and, with -r or -R, whole directory trees.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "lib/walk.h"

// "+": options end at the first operand, as with Android's getopt,
// whatever the C library or POSIXLY_CORRECT would do otherwise.
constexpr char RM_OPTIONS[] = "+frR";

constexpr unsigned RM_RECURSIVE = 1;
constexpr unsigned RM_FORCE = 2;

// The longest path an entry may have, without its terminator. An entry
// whose path would be longer is a failed entry: it is never acted on.
constexpr size_t RM_PATH_MAX = 4095;

constexpr int RM_OK = 0;
constexpr int RM_REPORTED = 1; // at least one failure reported under -f
constexpr int RM_FAILED = -1;

// Whether the last component, after any trailing slashes, is "." or "..":
// removing such a name would empty the directory it stands for, or its
// parent, and then fail.
static bool names_dot_or_dot_dot(const char *path)
{
    size_t end = strlen(path);
    while (end > 0 && path[end - 1] == '/')
        end--;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        start--;
    const size_t n = end - start;
    return path[start] == '.' && (n == 1 || (n == 2 && path[start + 1] == '.'));
}

// Removes the entry just read from the current level, whose path the
// caller has put in w.path (len characters, the name from name_at). A
// directory is entered instead: *entered is set and its entries come next.
[[nodiscard]] static int remove_entry(Walk &w, const char *name, size_t name_at, size_t len,
                                      unsigned flags, bool *entered)
{
    struct stat st;
    if (fstatat(walk_fd(w), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return (flags & RM_FORCE) && errno == ENOENT ? RM_OK : RM_FAILED;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(walk_fd(w), name, 0);
    if (!walk_enter(w, name_at, len))
        return RM_FAILED;
    *entered = true;
    return RM_OK;
}

// Removes everything below the directory open as the walk's level 0, in
// the order the streams deliver the entries, each entry's subtree
// completely before the next entry is read, and then the directory itself
// (operand). Every call is made relative to the directory that holds the
// entry, so an entry swapped for a link while the walk runs never leads it
// out of the tree. Without -f the first failure ends the walk, with errno
// holding the error of the deepest failing call; with -f a failed entry is
// passed over, and what it leaves behind makes its directory's own removal
// fail.
[[nodiscard]] static int remove_levels(Walk &w, const char *operand, unsigned flags)
{
    const bool force = flags & RM_FORCE;
    bool level_ok = true;
    // errno is cleared before every read, so that a null entry with a
    // nonzero errno is a failed read and not the end of the directory.
    errno = 0;
    for (;;) {
        if (level_ok) {
            const struct dirent *de = walk_read(w);
            if (de) {
                if (strcmp(de->d_name, "..") == 0 || strcmp(de->d_name, ".") == 0)
                    continue;
                const size_t at = w.levels[w.depth].end;
                const size_t name_len = strlen(de->d_name);
                const size_t len = at + 1 + name_len;
                int rc = RM_FAILED;
                if (len > RM_PATH_MAX) {
                    errno = ENAMETOOLONG;
                } else {
                    w.path[at] = '/';
                    memcpy(w.path + at + 1, de->d_name, name_len + 1);
                    bool entered = false;
                    rc = remove_entry(w, de->d_name, at + 1, len, flags, &entered);
                    if (entered) {
                        errno = 0;
                        continue;
                    }
                    walk_cut(w);
                }
                if (rc < 0 && !force)
                    return RM_FAILED;
                errno = 0;
                continue;
            }
            level_ok = errno == 0;
        }

        // The current level is read to its end, or has failed.
        if (!level_ok && (!force || w.depth == 0))
            return RM_FAILED;
        if (w.depth == 0) {
            if (walk_leave(w) != 0)
                return RM_FAILED;
            return unlinkat(AT_FDCWD, operand, AT_REMOVEDIR);
        }
        const bool parent_ok = walk_open_parent(w);
        if (!parent_ok && !force)
            return RM_FAILED;
        const int parent_err = errno;
        int rc = level_ok && parent_ok ? RM_OK : RM_FAILED;
        if (walk_leave(w) != 0)
            rc = RM_FAILED;
        if (rc == RM_OK)
            rc = unlinkat(walk_fd(w), w.path + w.levels[w.depth + 1].name_at, AT_REMOVEDIR);
        walk_cut(w);
        if (rc < 0 && !force)
            return RM_FAILED;
        // A parent that could not be opened again is a failed level too.
        level_ok = parent_ok;
        errno = parent_ok ? 0 : parent_err;
    }
}

// Removes path and, if it is a directory, the whole tree below it.
[[nodiscard]] static int remove_tree(const char *path, unsigned flags)
{
    struct stat st;
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return (flags & RM_FORCE) && errno == ENOENT ? RM_OK : RM_FAILED;
    if (!S_ISDIR(st.st_mode))
        return unlink(path);
    const size_t len = strlen(path);
    if (len > RM_PATH_MAX) {
        errno = ENAMETOOLONG;
        return RM_FAILED;
    }
    Walk w;
    memcpy(w.path, path, len + 1);
    if (!walk_start(w, len, WALK_DIR_OPEN))
        return RM_FAILED;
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
            if (unlink(path) >= 0)
                continue;
            if ((flags & RM_FORCE) && errno == ENOENT)
                continue;
        }
        fprintf(stderr, "rm failed for %s, %s\n", path, strerror(errno));
        if (!(flags & RM_FORCE))
            return RM_FAILED;
        status = RM_REPORTED;
    }
    return status;
}
