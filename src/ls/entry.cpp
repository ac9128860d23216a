// print_entry: the one line ls writes for an entry, from a bare name to the
// backslash-separated entry record.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ls/entry.h"

// realpath writes up to PATH_MAX bytes into the buffer it is given.
static_assert(PATH_MAX <= LS_PATH_SIZE);

constexpr int LS_MODE_SIZE = 11;   // ten characters and the terminator
constexpr int LS_ID_SIZE = 16;     // a decimal id
constexpr int LS_TIME_SIZE = 32;
constexpr char LS_TIME_FORMAT[] = "%Y-%m-%d %H:%M";
// Shown when the modification time cannot be converted: the width of a
// real time, and plainly not a date: "????-??-?? ??:??" (escaped so that
// no "??x" is read as a trigraph).
constexpr char LS_TIME_UNKNOWN[] = "?\?\?\?-?\?-?\? ?\?:?\?";

// The type letter, indexed by the type bits shifted right by 12, minus 1.
constexpr char LS_TYPE_LETTERS[] = "pc?d?b?-?l?s";

// The nine permission bits in the order they are written, owner first.
constexpr mode_t LS_PERMISSION_BITS[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                          S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
constexpr char LS_PERMISSION_LETTERS[] = "rwxrwxrwx";

static void format_mode(mode_t mode, char (&out)[LS_MODE_SIZE])
{
    const int index = static_cast<int>((mode & S_IFMT) >> 12) - 1;
    out[0] = index >= 0 && index < 12 ? LS_TYPE_LETTERS[index] : '?';
    for (int i = 0; i < 9; i++)
        out[1 + i] = mode & LS_PERMISSION_BITS[i] ? LS_PERMISSION_LETTERS[i] : '-';
    if (mode & S_ISUID)
        out[3] = mode & S_IXUSR ? 's' : 'S';
    if (mode & S_ISGID)
        out[6] = mode & S_IXGRP ? 's' : 'S';
    if (mode & S_ISVTX)
        out[9] = mode & S_IXOTH ? 't' : 'T';
    out[10] = '\0';
}

// The database's name is shown whole, however long; an id without an entry,
// or any id under -i, is written as a number into NUM.
static const char *id_text(const char *db_name, int id, unsigned opts, char (&num)[LS_ID_SIZE])
{
    if (db_name && !(opts & LS_NUMERIC))
        return db_name;
    snprintf(num, sizeof num, "%d", id);
    return num;
}

// getpwuid and getgrgid keep their results in separate static areas, so
// the owner's name stays valid while the group is looked up. ls_main has
// kept both lookups to the files once for the whole listing.
static const char *owner_text(uid_t uid, unsigned opts, char (&num)[LS_ID_SIZE])
{
    const struct passwd *pw = getpwuid(uid);
    return id_text(pw ? pw->pw_name : nullptr, static_cast<int>(uid), opts, num);
}

static const char *group_text(gid_t gid, unsigned opts, char (&num)[LS_ID_SIZE])
{
    const struct group *gr = getgrgid(gid);
    return id_text(gr ? gr->gr_name : nullptr, static_cast<int>(gid), opts, num);
}

// A year past INT_MAX - 1900 converts, but %Y adds 1900 to it in an int and
// would write a negative year; such a time counts as unconvertible.
static void format_time(time_t mtime, char (&out)[LS_TIME_SIZE])
{
    const struct tm *tm = localtime(&mtime);
    if (!tm || tm->tm_year > INT_MAX - 1900 || strftime(out, sizeof out, LS_TIME_FORMAT, tm) == 0)
        snprintf(out, sizeof out, "%s", LS_TIME_UNKNOWN);
    out[sizeof out - 1] = '\0';
}

// The name field: what follows the last "/", empty for a path ending in "/".
static const char *name_field(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

[[nodiscard]] static int print_size_line(int dir_fd, const char *dir, const char *name,
                                         const char *path, bool too_long)
{
    struct stat st;
    if (too_long || fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = too_long ? ENAMETOOLONG : errno;
        // A path too long for the buffer is named whole, never in its cut form.
        if (dir)
            fprintf(stderr, "lstat '%s/%s' failed: %s\n", dir, name, strerror(err));
        else
            fprintf(stderr, "lstat '%s' failed: %s\n", path, strerror(err));
        return LS_FAILED;
    }
    printf("%lld %s\n", static_cast<long long>(st.st_blocks) / 2, name);
    return LS_OK;
}

// The fields after the name: the link text, with "/" when it leads to a
// directory, and the final file's size when it leads to a regular file.
// realpath has no form relative to a descriptor, so the link is resolved
// by its path.
[[nodiscard]] static int print_link_record(int dir_fd, const char *entry, const char *path,
                                           const char *mode, const char *owner, const char *group,
                                           const char *time, const char *name)
{
    char target[LS_PATH_SIZE + 2]; // the text, an appended "/" and the terminator
    const ssize_t n = readlinkat(dir_fd, entry, target, LS_PATH_SIZE);
    if (n < 0)
        return LS_FAILED;
    target[n] = '\0';

    char resolved[LS_PATH_SIZE];
    struct stat st;
    if (realpath(path, resolved) && lstat(resolved, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            printf("%s\\%s\\%s\\%s\\%s\\%s\\%lld\n", mode, owner, group, time, name, target,
                   static_cast<long long>(st.st_size));
            return LS_OK;
        }
        if (S_ISDIR(st.st_mode))
            strcpy(target + n, "/");
    }
    printf("%s\\%s\\%s\\%s\\%s\\%s\n", mode, owner, group, time, name, target);
    return LS_OK;
}

// entry: the name relative to dir_fd; path: the entry's whole path.
[[nodiscard]] static int print_record(int dir_fd, const char *entry, const char *path,
                                      unsigned opts)
{
    const char *name = name_field(path);
    struct stat st;
    if (fstatat(dir_fd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return LS_FAILED;

    char mode[LS_MODE_SIZE];
    format_mode(st.st_mode, mode);
    char owner_num[LS_ID_SIZE];
    const char *owner = owner_text(st.st_uid, opts, owner_num);
    char group_num[LS_ID_SIZE];
    const char *group = group_text(st.st_gid, opts, group_num);
    char time[LS_TIME_SIZE];
    format_time(st.st_mtime, time);

    switch (st.st_mode & S_IFMT) {
    case S_IFREG:
        printf("%s\\%s\\%s\\%lld\\%s\\%s\n", mode, owner, group,
               static_cast<long long>(st.st_size), time, name);
        return LS_OK;
    case S_IFLNK:
        return print_link_record(dir_fd, entry, path, mode, owner, group, time, name);
    default:
        printf("%s\\%s\\%s\\%s\\%s\n", mode, owner, group, time, name);
        return LS_OK;
    }
}

int print_entry(int dir_fd, const char *dir, const char *name, unsigned opts)
{
    // A bare name needs no look at the file, so it is shown even for an
    // entry that vanished since it was read.
    if (!(opts & (LS_LONG | LS_SIZE))) {
        puts(name);
        return LS_OK;
    }

    // The entry is examined relative to dir_fd; the whole path is what
    // messages name and what realpath resolves. Unlike the walk's headers it
    // never reaches standard output, so an entry of "/" is simply "//NAME",
    // which names the same file.
    char buf[LS_PATH_SIZE];
    const char *path = name;
    bool too_long = false;
    if (dir) {
        const int n = snprintf(buf, sizeof buf, "%s/%s", dir, name);
        too_long = n < 0 || n >= static_cast<int>(sizeof buf);
        path = buf;
    }

    if (!(opts & LS_LONG))
        return print_size_line(dir_fd, dir, name, path, too_long);
    // A cut path may name another file; the record is dropped like any
    // entry that cannot be examined.
    if (too_long)
        return LS_FAILED;
    return print_record(dir_fd, name, path, opts);
}
