// ls: lists a directory, optionally with its subdirectories, or one entry.
// The ls folder: ls_main and the walk here, the entry record in entry.cpp.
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
#include "lib/platform.h"
#include "lib/walk.h"

// "+": options end at the first operand, as with Android's getopt,
// whatever the C library or POSIXLY_CORRECT would do otherwise.
constexpr char LS_OPTIONS[] = "+lsRdaiE";
constexpr int LS_TOTAL_PATH_SIZE = 1024;

static_assert(LS_PATH_SIZE == WALK_PATH_SIZE);

// What the recursion pass makes of one entry.
enum class Visit { Next, Entered, LevelDone, LevelFailed };

// "." and ".." never; other names beginning with "." only with -a.
static bool is_skipped(const char *name, unsigned opts)
{
    if (name[0] != '.')
        return false;
    if (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))
        return true;
    return !(opts & LS_ALL);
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

// What goes between a directory's path and an entry name: nothing after
// the root itself, so its children read "/bin" and not "//bin" in the
// headers that callers split.
static const char *child_separator(const char *dir)
{
    return strcmp(dir, "/") == 0 ? "" : "/";
}

static void print_header(const char *path, unsigned opts)
{
    putchar('\n');
    print_text(path, opts);
    fputs(":\n", stdout);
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
        if (fstatat(dirfd(dp), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fprintf(stderr, "stat failed on %s: %s\n", child, strerror(errno));
            rewinddir(dp);
            return;
        }
        sum += static_cast<long long>(st.st_blocks) / 2;
    }
    printf("total %lld\n", sum);
    rewinddir(dp);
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
        const int fd = fcntl(walk_fd(w), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (errno != EMFILE || !walk_make_room(w))
            return false;
    }
}

// What the entry pass saw of a level that the recursion pass would look
// at: an entry that may be a directory (or whose type is not reported), or
// whose path is too long; and the first entry that passes the filter.
struct EntrySummary {
    bool needs_pass;
    bool has_first;
    char first[NAME_MAX + 1];
};

// Builds the path of entry name of the current level in w.path; false when
// it would be too long.
[[nodiscard]] static bool build_child(Walk &w, const char *sep, const char *name, size_t *child_len)
{
    const size_t len = w.levels[w.depth].end;
    const size_t sep_len = strlen(sep);
    const size_t name_len = strlen(name);
    *child_len = len + sep_len + name_len;
    if (*child_len >= LS_PATH_SIZE)
        return false;
    memcpy(w.path + len, sep, sep_len);
    memcpy(w.path + len + sep_len, name, name_len + 1);
    return true;
}

static const char *separator(const Walk &w, const char *sep0)
{
    return w.depth == 0 ? sep0 : "/";
}

// The total line, when asked for, and the line of each entry of the
// current level.
static void list_entries(Walk &w, const char *sep0, unsigned opts, EntrySummary *sum)
{
    DIR *dp = walk_dir(w);
    if (opts & LS_SIZE)
        print_total(w.path, dp, opts);
    const size_t base = w.levels[w.depth].end + strlen(separator(w, sep0));
    sum->needs_pass = false;
    sum->has_first = false;
    while (const struct dirent *de = readdir(dp)) {
        if (is_skipped(de->d_name, opts))
            continue;
        (void)print_entry(dirfd(dp), w.path, de->d_name, opts);
        if (!sum->has_first) {
            sum->has_first = true;
            snprintf(sum->first, sizeof sum->first, "%s", de->d_name);
        }
        if (de->d_type == DT_DIR || de->d_type == DT_UNKNOWN ||
            base + strlen(de->d_name) >= LS_PATH_SIZE)
            sum->needs_pass = true;
    }
}

// Lists the entries of a level just opened and, under -R, starts its
// recursion pass. A level whose entries are all reported as something
// other than a directory needs no second reading: only its first entry is
// examined, as the pass would (a directory that can be read but not
// searched fails there).
[[nodiscard]] static Visit start_level(Walk &w, const char *sep0, unsigned opts)
{
    EntrySummary sum;
    list_entries(w, sep0, opts, &sum);
    if (!(opts & LS_RECURSIVE))
        return Visit::LevelDone;
    if (!sum.needs_pass && sum.has_first) {
        size_t child_len;
        if (build_child(w, separator(w, sep0), sum.first, &child_len)) {
            struct stat st;
            if (fstatat(walk_fd(w), sum.first, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                perror(w.path);
                walk_cut(w);
                return Visit::LevelFailed;
            }
            walk_cut(w);
            // Not a directory, as reported: nothing below this level.
            if (!S_ISDIR(st.st_mode))
                return Visit::LevelDone;
        }
    } else if (!sum.needs_pass) {
        return Visit::LevelDone;
    }
    rewinddir(walk_dir(w));
    return Visit::Entered;
}

// One step of the recursion pass over the current level: the next entry
// that passes the filter, and if it is a directory, its header, its
// entries, and the walk into it. first: no entry of this level has been
// examined yet.
[[nodiscard]] static Visit visit_next(Walk &w, const char *sep0, unsigned opts, bool first)
{
    const struct dirent *de;
    do {
        de = walk_read(w);
        if (!de)
            return Visit::LevelDone;
    } while (is_skipped(de->d_name, opts));

    const char *sep = separator(w, sep0);
    const size_t len = w.levels[w.depth].end;
    size_t child_len;
    if (!build_child(w, sep, de->d_name, &child_len)) {
        // Reported whole, as perror on the path would; a cut path could
        // name some other directory.
        fprintf(stderr, "%s%s%s: %s\n", w.path, sep, de->d_name, strerror(ENAMETOOLONG));
        return Visit::LevelFailed;
    }

    // The type readdir reports spares a call for all but directories and
    // unknown types. The first entry is always examined, so a directory
    // that can be read but not searched fails there.
    bool is_dir = false;
    if (first || de->d_type == DT_DIR || de->d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(walk_fd(w), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            perror(w.path);
            walk_cut(w);
            return Visit::LevelFailed;
        }
        is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
        print_header(w.path, opts);
        if (walk_enter(w, len + strlen(sep), child_len)) {
            if (keep_one_spare(w, opts))
                return start_level(w, sep0, opts);
            const int err = errno;
            (void)walk_leave(w);
            errno = err;
        }
        // The subdirectory yields nothing; this level goes on.
        fprintf(stderr, "opendir failed, %s\n", strerror(errno));
    }
    walk_cut(w);
    return Visit::Next;
}

// The recursion pass, from level 0 down, depth first: each subdirectory is
// listed completely before the next entry of its parent is read. v is what
// starting level 0 gave. The result is level 0's own: failures below it
// are reported where they happen and do not change it.
[[nodiscard]] static int list_tree(Walk &w, const char *sep0, unsigned opts, Visit v)
{
    bool first = true;
    for (;;) {
        if (v == Visit::Next || v == Visit::Entered)
            v = visit_next(w, sep0, opts, first);
        first = v == Visit::Entered;
        if (v == Visit::Next || v == Visit::Entered)
            continue;
        bool failed = v == Visit::LevelFailed;
        v = Visit::Next;
        for (;;) {
            if (w.depth == 0)
                return failed ? LS_FAILED : LS_OK;
            const bool parent_open = walk_open_parent(w);
            if (!parent_open)
                fprintf(stderr, "opendir failed, %s\n", strerror(errno));
            (void)walk_leave(w);
            walk_cut(w);
            if (parent_open)
                break;
            // The parent's own recursion pass cannot go on either.
            failed = true;
        }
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

    const size_t len = strlen(operand);
    if (len >= LS_PATH_SIZE) {
        errno = ENAMETOOLONG;
        perror(operand);
        return LS_FAILED;
    }
    if (opts & LS_RECURSIVE)
        print_header(operand, opts);
    Walk w;
    memcpy(w.path, operand, len + 1);
    // lstat found a directory; it is not then opened through a link.
    const int flags = ends_in_slash(operand) ? WALK_DIR_OPEN & ~O_NOFOLLOW : WALK_DIR_OPEN;
    if (!walk_start(w, len, flags) || !keep_one_spare(w, opts)) {
        fprintf(stderr, "opendir failed, %s\n", strerror(errno));
        return LS_FAILED;
    }
    const char *sep0 = child_separator(operand);
    const Visit v = start_level(w, sep0, opts);
    if (!(opts & LS_RECURSIVE))
        return LS_OK;
    return list_tree(w, sep0, opts, v);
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
