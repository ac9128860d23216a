// ls: lists a directory, optionally with its subdirectories, or one entry.
// The ls folder: ls_main and the walk here, the entry record in entry.cpp.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "entry.h"
#include "holders.h"
#include "output.h"

// "+": options end at the first operand, as with Android's getopt,
// whatever the C library or POSIXLY_CORRECT would do otherwise.
constexpr char LS_OPTIONS[] = "+lsRdai";
constexpr int LS_TOTAL_PATH_SIZE = 1024;

// "." and ".." never; other names beginning with "." only with -a.
static bool is_skipped(const char *name, unsigned opts)
{
    if (name[0] != '.')
        return false;
    if (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))
        return true;
    return !(opts & LS_ALL);
}

// A path ending in "/" is followed (stat), so a link to a directory given
// as "link/" lists the directory; any other path is taken as itself.
[[nodiscard]] static int examine(const char *path, struct stat *st)
{
    const size_t len = strlen(path);
    if (len > 0 && path[len - 1] == '/')
        return stat(path, st);
    return lstat(path, st);
}

// What goes between a directory's path and an entry name: nothing after
// the root itself, so its children read "/bin" and not "//bin".
static const char *child_separator(const char *dir)
{
    return strcmp(dir, "/") == 0 ? "" : "/";
}

static void print_header(const char *path)
{
    printf("\n%s:\n", path);
}

// Sums the entries' sizes in 1024-byte units, each rounded down before it
// is added, and prints the total; any entry that cannot be examined means
// no total. Leaves the stream rewound.
static void print_total(const char *path, DIR *dp, unsigned opts)
{
    const char *sep = child_separator(path);
    long long sum = 0;
    char child[LS_TOTAL_PATH_SIZE];
    while (const struct dirent *de = readdir(dp)) {
        if (is_skipped(de->d_name, opts))
            continue;
        const int n = snprintf(child, sizeof child, "%s%s%s", path, sep, de->d_name);
        struct stat st;
        if (n < 0 || n >= static_cast<int>(sizeof child)) {
            fprintf(stderr, "stat failed on %s%s%s: %s\n", path, sep, de->d_name,
                    strerror(ENAMETOOLONG));
            rewinddir(dp);
            return;
        }
        if (lstat(child, &st) != 0) {
            fprintf(stderr, "stat failed on %s: %s\n", child, strerror(errno));
            rewinddir(dp);
            return;
        }
        sum += static_cast<long long>(st.st_blocks) / 2;
    }
    printf("total %lld\n", sum);
    rewinddir(dp);
}

// Opens PATH for listing. Entry records need one more descriptor for the
// user and group lookups, so under -l a directory that takes the last one
// is given back and fails as opendir does when none is left, rather than
// listed with every owner and group shown as a number.
static DIR *open_listing(const char *path, unsigned opts)
{
    DIR *dp = opendir(path);
    if (!dp || !(opts & LS_LONG))
        return dp;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return dp;
    }
    const int err = errno;
    if (err != EMFILE && err != ENFILE)
        return dp;
    closedir(dp);
    errno = err;
    return nullptr;
}

// Lists the directory whose path fills the first LEN characters of PATH.
// Subdirectories are walked by extending PATH in place and cutting it back,
// so a deep tree costs one small frame and one open stream per level.
[[nodiscard]] static int list_dir(char *path, size_t len, unsigned opts)
{
    DirHolder dp(open_listing(path, opts));
    if (!dp.get()) {
        fprintf(stderr, "opendir failed, %s\n", strerror(errno));
        return LS_FAILED;
    }
    if (opts & LS_SIZE)
        print_total(path, dp.get(), opts);

    while (const struct dirent *de = readdir(dp.get())) {
        if (!is_skipped(de->d_name, opts))
            (void)print_entry(path, de->d_name, opts);
    }
    if (!(opts & LS_RECURSIVE))
        return LS_OK;

    rewinddir(dp.get());
    const char *sep = child_separator(path);
    const size_t sep_len = strlen(sep);
    while (const struct dirent *de = readdir(dp.get())) {
        if (is_skipped(de->d_name, opts))
            continue;
        const size_t name_len = strlen(de->d_name);
        const size_t child_len = len + sep_len + name_len;
        if (child_len >= LS_PATH_SIZE) {
            // Reported whole, as perror on the path would; a cut path could
            // name some other directory.
            fprintf(stderr, "%s%s%s: %s\n", path, sep, de->d_name, strerror(ENAMETOOLONG));
            return LS_FAILED;
        }
        memcpy(path + len, sep, sep_len);
        memcpy(path + len + sep_len, de->d_name, name_len + 1);

        struct stat st;
        if (examine(path, &st) != 0) {
            perror(path);
            path[len] = '\0';
            return LS_FAILED;
        }
        if (S_ISDIR(st.st_mode)) {
            print_header(path);
            // A subdirectory's failures are reported inside it and do not
            // change this directory's result.
            (void)list_dir(path, child_len, opts);
        }
        path[len] = '\0';
    }
    return LS_OK;
}

[[nodiscard]] static int list_path(const char *operand, unsigned opts)
{
    struct stat st;
    if (examine(operand, &st) != 0) {
        perror(operand);
        return LS_FAILED;
    }
    if ((opts & LS_DIRECTORY) || !S_ISDIR(st.st_mode))
        return print_entry(nullptr, operand, opts);

    const size_t len = strlen(operand);
    if (len >= LS_PATH_SIZE) {
        errno = ENAMETOOLONG;
        perror(operand);
        return LS_FAILED;
    }
    if (opts & LS_RECURSIVE)
        print_header(operand);
    char path[LS_PATH_SIZE];
    memcpy(path, operand, len + 1);
    return list_dir(path, len, opts);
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
        default: break; // getopt has reported it; the listing goes on
        }
    }
    const char *operand = optind >= 1 && optind < argc ? argv[optind] : ".";
    return finish_output(list_path(operand, opts));
}
