// The shared directory walk: a stack of levels of which only a few hold an
// open stream. A level closed early is opened again when the walk comes
// back to it, checked to be the directory it closed, and read on from the
// entry the walk went down by.
#include "lib/walk.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/holders.h"

static void close_level(Walk &w, WalkLevel &l)
{
    const int saved = errno;
    (void)closedir(l.dp);
    errno = saved;
    l.dp = nullptr;
    w.open_count--;
}

// Closes the shallowest open level other than the current one and keep.
// Its identity is taken now, from the descriptor itself, so that the level
// opened again later can be checked against what was walked; a level that
// is never closed early costs no call for it. (An identity that cannot be
// taken matches nothing, and the level then fails when it is needed.)
static bool close_shallowest(Walk &w, int keep)
{
    for (int i = 0; i < w.depth; i++) {
        WalkLevel &l = w.levels[i];
        if (l.dp && i != keep) {
            struct stat st;
            const int saved = errno;
            if (fstat(dirfd(l.dp), &st) != 0)
                st.st_dev = st.st_ino = 0;
            errno = saved;
            l.dev = st.st_dev;
            l.ino = st.st_ino;
            close_level(w, l);
            return true;
        }
    }
    return false;
}

// openat, closing shallower levels (never keep, the one opened from) when
// too many are open or descriptors run out.
static int open_making_room(Walk &w, int dir_fd, const char *name, int flags, int keep)
{
    if (w.open_count >= WALK_OPEN_LEVELS)
        (void)close_shallowest(w, keep);
    for (;;) {
        const int fd = openat(dir_fd, name, flags);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !close_shallowest(w, keep))
            return fd;
    }
}

[[nodiscard]] static bool is_level(int fd, const WalkLevel &l)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (st.st_dev != l.dev || st.st_ino != l.ino) {
        errno = ESTALE;
        return false;
    }
    return true;
}

// Whether de is the entry by which the walk went down from level k: a level
// is only ever closed while the walk is below it.
static bool is_way_down(const Walk &w, int k, const struct dirent *de)
{
    const WalkLevel &child = w.levels[k + 1];
    const size_t len = child.end - child.name_at;
    return strncmp(de->d_name, w.path + child.name_at, len) == 0 && de->d_name[len] == '\0';
}

static const struct dirent *read_level(WalkLevel &l)
{
    const struct dirent *de = readdir(l.dp);
    if (de) {
        l.at = l.offset;
        l.offset = de->d_off;
    }
    return de;
}

// Puts a re-opened level back where it stood: just after the entry the walk
// went down by. The file system's own offset of that entry is tried first
// (set on the descriptor before the stream is made, as there is no
// telldir/seekdir on every libc). Where offsets count entries, as through
// FUSE on vfat and exFAT, removing earlier entries moves it, so when the
// entry found there is another one the level is read again from its start
// up to that entry.
static void find_place(Walk &w, int k, bool seeked)
{
    WalkLevel &l = w.levels[k];
    const long long at = l.at;
    l.offset = at;
    const struct dirent *de;
    if (seeked) {
        do {
            de = read_level(l);
        } while (de && (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0));
        if (de && is_way_down(w, k, de))
            return;
    }
    rewinddir(l.dp);
    l.at = l.offset = 0;
    while ((de = read_level(l)) && !is_way_down(w, k, de)) {
    }
}

// Makes fd the stream of level k. Opened again, it must be the directory
// that was closed, and reading resumes where it stood.
[[nodiscard]] static bool install(Walk &w, int k, int fd, bool first)
{
    FdHolder held(fd);
    WalkLevel &l = w.levels[k];
    bool seeked = false;
    if (first) {
        l.at = l.offset = 0;
    } else if (!is_level(fd, l)) {
        return false;
    } else {
        seeked = lseek64(fd, l.at, SEEK_SET) >= 0;
    }
    DIR *dp = fdopendir(fd);
    if (!dp)
        return false;
    held.release();
    l.dp = dp;
    w.open_count++;
    if (!first)
        find_place(w, k, seeked);
    return true;
}

// Opens level k again by its names, one component at a time from the
// nearest open ancestor (or from the working directory), checking every
// level met on the way.
[[nodiscard]] static bool reopen_by_names(Walk &w, int k)
{
    int base = k - 1;
    while (base >= 0 && !w.levels[base].dp)
        base--;
    FdHolder cur;
    for (int i = base + 1; i <= k; i++) {
        const WalkLevel &l = w.levels[i];
        const int from = cur.get() >= 0 ? cur.get() : base >= 0 ? dirfd(w.levels[base].dp) : AT_FDCWD;
        const char saved = w.path[l.end];
        w.path[l.end] = '\0';
        const int fd = open_making_room(w, from, w.path + l.name_at,
                                        i == 0 ? w.start_flags : WALK_DIR_OPEN, base);
        w.path[l.end] = saved;
        if (fd < 0)
            return false;
        cur.reset(fd);
        if (i < k && !is_level(fd, l))
            return false;
    }
    return install(w, k, cur.release(), false);
}

bool walk_start(Walk &w, size_t len, int flags)
{
    walk_close_all(w);
    w.start_flags = flags;
    const int fd = openat(AT_FDCWD, w.path, flags);
    if (fd < 0)
        return false;
    WalkLevel &l = w.levels[0];
    l.name_at = 0;
    l.end = static_cast<unsigned short>(len);
    l.dp = nullptr;
    if (!install(w, 0, fd, true))
        return false;
    w.depth = 0;
    return true;
}

bool walk_enter(Walk &w, size_t name_at, size_t end)
{
    const int k = w.depth + 1;
    if (k >= WALK_MAX_DEPTH || end >= WALK_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int fd = open_making_room(w, walk_fd(w), w.path + name_at, WALK_DIR_OPEN, w.depth);
    if (fd < 0)
        return false;
    WalkLevel &l = w.levels[k];
    l.name_at = static_cast<unsigned short>(name_at);
    l.end = static_cast<unsigned short>(end);
    l.dp = nullptr;
    if (!install(w, k, fd, true))
        return false;
    w.depth = k;
    return true;
}

const struct dirent *walk_read(Walk &w)
{
    return read_level(w.levels[w.depth]);
}

DIR *walk_dir(const Walk &w)
{
    return w.levels[w.depth].dp;
}

int walk_fd(const Walk &w)
{
    return dirfd(w.levels[w.depth].dp);
}

// The parent is reached through ".." of the current level when that is
// open, which costs one call however deep the walk is; by names otherwise,
// or when ".." is no longer the directory that was entered.
bool walk_open_parent(Walk &w)
{
    const int k = w.depth - 1;
    if (k < 0 || w.levels[k].dp)
        return true;
    const WalkLevel &child = w.levels[w.depth];
    if (child.dp) {
        const int fd = open_making_room(w, dirfd(child.dp), "..", WALK_DIR_OPEN, w.depth);
        if (fd >= 0 && install(w, k, fd, false))
            return true;
    }
    return reopen_by_names(w, k);
}

int walk_leave(Walk &w)
{
    WalkLevel &l = w.levels[w.depth];
    int rc = 0;
    if (l.dp) {
        rc = closedir(l.dp);
        l.dp = nullptr;
        w.open_count--;
    }
    w.depth--;
    return rc;
}

void walk_cut(Walk &w)
{
    w.path[w.levels[w.depth].end] = '\0';
}

bool walk_make_room(Walk &w)
{
    return close_shallowest(w, w.depth);
}

void walk_close_all(Walk &w)
{
    for (int i = 0; i <= w.depth; i++) {
        if (w.levels[i].dp)
            close_level(w, w.levels[i]);
    }
    w.depth = -1;
    w.open_count = 0;
}
