// rm: removes files and, with -r or -R, whole directory trees.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "holders.h"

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

// A directory is opened only as a directory and never through a link, so
// an entry that was swapped for a link after it was examined fails here
// instead of leading the walk out of the tree.
constexpr int RM_DIR_OPEN = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Examines name in the directory open on parent_fd without following a
// link: a link to a directory is removed as a link.
[[nodiscard]] static int examine_at(int parent_fd, const char *name, bool *is_dir)
{
    struct stat st;
    if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return RM_FAILED;
    *is_dir = S_ISDIR(st.st_mode);
    return RM_OK;
}

// Closes the stream and returns RM_FAILED with errno as it was before.
[[nodiscard]] static int fail_closing(DirHolder &dir)
{
    const int saved = errno;
    dir.reset();
    errno = saved;
    return RM_FAILED;
}

// Removes name in the directory open on parent_fd (AT_FDCWD for an
// operand) and, if it is a directory, everything below it, in the order
// the stream delivers the entries. path_len is the length of the entry's
// path as the operand, "/" and the names below it would spell it. Every
// call is made relative to the directory that holds the entry, so an entry
// swapped for a link while the walk runs never leads it out of the tree.
// On failure errno holds the error of the deepest failing call.
[[nodiscard]] static int remove_at(int parent_fd, const char *name, size_t path_len,
                                   unsigned flags)
{
    bool is_dir = false;
    if (examine_at(parent_fd, name, &is_dir) != RM_OK)
        return (flags & RM_FORCE) && errno == ENOENT ? RM_OK : RM_FAILED;
    if (!is_dir)
        return unlinkat(parent_fd, name, 0);

    const int fd = openat(parent_fd, name, RM_DIR_OPEN);
    if (fd < 0)
        return RM_FAILED;
    DirHolder dir(fdopendir(fd));
    if (!dir.get()) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return RM_FAILED;
    }
    // errno is cleared before every read, so that a null entry with a
    // nonzero errno is a failed read and not the end of the directory.
    errno = 0;
    while (const dirent *de = readdir(dir.get())) {
        if (strcmp(de->d_name, "..") == 0 || strcmp(de->d_name, ".") == 0)
            continue;
        const size_t len = path_len + 1 + strlen(de->d_name);
        int rc;
        if (len > RM_PATH_MAX) {
            errno = ENAMETOOLONG;
            rc = RM_FAILED;
        } else {
            rc = remove_at(dirfd(dir.get()), de->d_name, len, flags);
        }
        // With -f a failed entry is passed over; what it leaves behind
        // makes this directory's own removal fail below.
        if (rc < 0 && !(flags & RM_FORCE))
            return fail_closing(dir);
        errno = 0;
    }
    if (errno != 0)
        return fail_closing(dir);
    if (closedir(dir.release()) != 0)
        return RM_FAILED;
    return unlinkat(parent_fd, name, AT_REMOVEDIR);
}

// Removes path and, if it is a directory, the whole tree below it.
[[nodiscard]] static int remove_tree(const char *path, unsigned flags)
{
    return remove_at(AT_FDCWD, path, strlen(path), flags);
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
        if (flags & RM_RECURSIVE) {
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
