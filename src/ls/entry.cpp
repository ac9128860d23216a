// print_entry: the one line ls writes for an entry, from a bare name to the
// backslash-separated entry record.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ls/entry.h"
#include "lib/path.h"
#include "lib/platform.h"

// On the 32-bit Android ABIs time_t, and so st_mtime, is 32 bits; the
// 64-bit conversions come from <time64.h>.
#if defined(__ANDROID__) && !defined(__LP64__)
#include <time64.h>
#define LS_TIME_32_BITS 1
#endif

// realpath writes up to PATH_MAX bytes into the buffer it is given.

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

// The bytes that -E writes as "%XX": "%" itself, so that decoding is
// unambiguous, "\\", the separator, and every control byte, the line end
// among them. The terminator is marked too, so one scan stops at either.
struct ByteSet {
    bool has[256];
};
constexpr ByteSet LS_ENCODED = [] {
    ByteSet set{};
    for (int c = 0x00; c < 0x20; c++)
        set.has[c] = true;
    set.has[static_cast<unsigned char>('%')] = true;
    set.has[static_cast<unsigned char>('\\')] = true;
    set.has[0x7F] = true;
    return set;
}();
constexpr char LS_HEX_DIGITS[] = "0123456789ABCDEF";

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
static void format_time(int64_t mtime, char (&out)[LS_TIME_SIZE])
{
    struct tm buf;
#if defined(LS_TIME_32_BITS)
    const time64_t t = mtime;
    const struct tm *tm = localtime64_r(&t, &buf);
#else
    const time_t t = static_cast<time_t>(mtime);
    const struct tm *tm = localtime_r(&t, &buf);
#endif
    if (!tm || tm->tm_year > INT_MAX - 1900 || strftime(out, sizeof out, LS_TIME_FORMAT, tm) == 0)
        snprintf(out, sizeof out, "%s", LS_TIME_UNKNOWN);
    out[sizeof out - 1] = '\0';
}

// The entry's status and its modification time in seconds, in 64 bits on
// every ABI. The 32-bit kernel interface that a 32-bit Android build's
// fstatat uses hands over the seconds as an unsigned 32-bit number, which
// the C library keeps in its signed 32-bit time_t: read as unsigned, it is
// right from 1970 to 2106. statx, where the filter admits it, gives the
// 64-bit seconds of any time, and the fields a record shows.
[[nodiscard]] static bool stat_entry(int dir_fd, const char *entry, struct stat *st, int64_t *mtime)
{
#if defined(LS_TIME_32_BITS)
    PlatformStatx sx;
    if (platform_statx(dir_fd, entry, AT_SYMLINK_NOFOLLOW, PLATFORM_STATX_BASIC_STATS, &sx) == 0) {
        memset(st, 0, sizeof *st);
        st->st_mode = sx.mode;
        st->st_uid = sx.uid;
        st->st_gid = sx.gid;
        st->st_size = static_cast<long long>(sx.size);
        *mtime = sx.mtime.sec;
        return true;
    }
    if (errno != ENOSYS)
        return false;
    if (fstatat(dir_fd, entry, st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    *mtime = static_cast<uint32_t>(st->st_mtime);
#else
    if (fstatat(dir_fd, entry, st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    *mtime = st->st_mtime;
#endif
    return true;
}

// The name field: what follows the last "/", empty for a path ending in "/".
static const char *name_field(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void print_text(const char *s, unsigned opts)
{
    if (!(opts & LS_ENCODE)) {
        fputs(s, stdout);
        return;
    }
    // Runs of bytes that stay as they are go out whole.
    for (;;) {
        size_t n = 0;
        while (!LS_ENCODED.has[static_cast<unsigned char>(s[n])])
            n++;
        fwrite(s, 1, n, stdout);
        if (s[n] == '\0')
            return;
        const auto c = static_cast<unsigned char>(s[n]);
        const char escape[3] = {'%', LS_HEX_DIGITS[c >> 4], LS_HEX_DIGITS[c & 0xF]};
        fwrite(escape, 1, sizeof escape, stdout);
        s += n + 1;
    }
}

// A link's stored text. Under -E a "/" that ends it is written "%2F", so
// that a bare "/" after the text only ever means "leads to a directory".
static void print_link_text(char *text, unsigned opts)
{
    const size_t len = strlen(text);
    if (!(opts & LS_ENCODE) || len == 0 || text[len - 1] != '/') {
        print_text(text, opts);
        return;
    }
    text[len - 1] = '\0';
    print_text(text, opts);
    text[len - 1] = '/';
    fputs("%2F", stdout);
}

[[nodiscard]] static int print_size_line(int dir_fd, const char *dir, const char *name,
                                         const char *path, bool too_long, unsigned opts)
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
    printf("%lld ", static_cast<long long>(st.st_blocks) / 2);
    print_text(name, opts);
    putchar('\n');
    return LS_OK;
}

// What a link's record holds after its name: the link text as stored, a
// "/" after it when the link leads to a directory, and the final file's
// size when it leads to a regular file.
struct LinkTail {
    char text[PLATFORM_PATH_SIZE + 1];
    bool to_dir;
    bool to_file;
    long long size;
};

// false when the link cannot be read. realpath has no form relative to a
// descriptor, so the link is resolved by its path.
[[nodiscard]] static bool read_link_tail(int dir_fd, const char *entry, const char *path,
                                         LinkTail *link)
{
    const ssize_t n = readlinkat(dir_fd, entry, link->text, PLATFORM_PATH_SIZE);
    if (n < 0)
        return false;
    link->text[n] = '\0';
    link->to_dir = false;
    link->to_file = false;
    link->size = 0;

    char resolved[PLATFORM_PATH_SIZE];
    struct stat st;
    if (realpath(path, resolved) && lstat(resolved, &st) == 0) {
        link->to_dir = S_ISDIR(st.st_mode);
        link->to_file = S_ISREG(st.st_mode);
        link->size = static_cast<long long>(st.st_size);
    }
    return true;
}

// entry: the name relative to dir_fd; path: the entry's whole path. The
// record is written field by field, so that each text is encoded on its
// own under -E and the separators between them never are.
[[nodiscard]] static int print_record(int dir_fd, const char *entry, const char *path,
                                      unsigned opts)
{
    const char *name = name_field(path);
    struct stat st;
    int64_t mtime = 0;
    if (!stat_entry(dir_fd, entry, &st, &mtime))
        return LS_FAILED;

    char mode[LS_MODE_SIZE];
    format_mode(st.st_mode, mode);
    char owner_num[LS_ID_SIZE];
    const char *owner = owner_text(st.st_uid, opts, owner_num);
    char group_num[LS_ID_SIZE];
    const char *group = group_text(st.st_gid, opts, group_num);
    char time[LS_TIME_SIZE];
    format_time(mtime, time);

    // A link that cannot be read gets no line at all.
    LinkTail link;
    const bool is_link = S_ISLNK(st.st_mode);
    if (is_link && !read_link_tail(dir_fd, entry, path, &link))
        return LS_FAILED;

    printf("%s\\", mode);
    print_text(owner, opts);
    putchar('\\');
    print_text(group, opts);
    putchar('\\');
    if (S_ISREG(st.st_mode))
        printf("%lld\\", static_cast<long long>(st.st_size));
    printf("%s\\", time);
    print_text(name, opts);
    if (is_link) {
        putchar('\\');
        print_link_text(link.text, opts);
        // Added after the text, so it stays a bare "/" under -E.
        if (link.to_dir)
            putchar('/');
        else if (link.to_file)
            printf("\\%lld", link.size);
    }
    putchar('\n');
    return LS_OK;
}

int print_entry(int dir_fd, const char *dir, const char *name, unsigned opts)
{
    // A bare name needs no look at the file, so it is shown even for an
    // entry that vanished since it was read.
    if (!(opts & (LS_LONG | LS_SIZE))) {
        if (opts & LS_ENCODE) {
            print_text(name, opts);
            putchar('\n');
        } else {
            puts(name);
        }
        return LS_OK;
    }

    // The entry is examined relative to dir_fd; the whole path is what
    // messages name and what realpath resolves. Unlike the walk's headers it
    // never reaches standard output, so an entry of "/" is simply "//NAME",
    // which names the same file.
    char buf[PLATFORM_PATH_SIZE];
    const char *path = name;
    bool too_long = false;
    if (dir) {
        too_long = !join_path(buf, sizeof buf, dir, "/", name);
        path = buf;
    }

    if (!(opts & LS_LONG))
        return print_size_line(dir_fd, dir, name, path, too_long, opts);
    // A cut path may name another file; the record is dropped like any
    // entry that cannot be examined.
    if (too_long)
        return LS_FAILED;
    return print_record(dir_fd, name, path, opts);
}
