// The shared directory walk: a stack of levels, each holding a descriptor
// while the limit allows, and streams for the deepest of them.
#include "lib/walk.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/path.h"
#include "lib/platform.h"

// Which stamps a level was given (WalkStamps::kinds).
constexpr unsigned char STAMP_BIRTH = 1;
constexpr unsigned char STAMP_GENERATION = 2;
constexpr unsigned char STAMP_HANDLE = 4;

// Reads every stamp the file system gives for the directory open on fd;
// kinds says which. Under a system-call filter only the generation is
// given: the wrappers refuse the other two calls there, which are newer
// than Android's C library at its oldest (see calls_filtered). errno is
// kept: this runs between a failure and its report.
static void read_stamps(int fd, WalkStamps *s)
{
    const int saved = errno;
    memset(s, 0, sizeof *s);
    PlatformStatx sx;
    memset(&sx, 0, sizeof sx);
    if (platform_statx(fd, "", PLATFORM_AT_EMPTY_PATH, PLATFORM_STATX_BTIME, &sx) == 0 &&
        (sx.mask & PLATFORM_STATX_BTIME)) {
        memcpy(s->birth, &sx.btime.sec, 8);
        memcpy(s->birth + 8, &sx.btime.nsec, 4);
        s->kinds |= STAMP_BIRTH;
    }
    uint32_t gen;
    if (inode_generation(fd, &gen) == 0) {
        memcpy(s->generation, &gen, sizeof gen);
        s->kinds |= STAMP_GENERATION;
    }
    // A handle longer than the level keeps is no stamp.
    PlatformHandle h;
    if (file_handle_of(fd, &h) == 0 && h.bytes <= sizeof s->handle) {
        memcpy(s->handle, h.data, h.bytes);
        s->handle_len = static_cast<unsigned char>(h.bytes);
        s->kinds |= STAMP_HANDLE;
    }
    errno = saved;
}

// Whether the stamps now taken match those the level was closed with: each
// kind the level was given must be given again, the same. A level with no
// stamp matches nothing.
static bool same_stamps(const WalkStamps &then, const WalkStamps &now)
{
    if (then.kinds == 0 || (now.kinds & then.kinds) != then.kinds)
        return false;
    if ((then.kinds & STAMP_BIRTH) && memcmp(then.birth, now.birth, sizeof then.birth) != 0)
        return false;
    if ((then.kinds & STAMP_GENERATION) &&
        memcmp(then.generation, now.generation, sizeof then.generation) != 0)
        return false;
    return !(then.kinds & STAMP_HANDLE) ||
           (then.handle_len == now.handle_len && memcmp(then.handle, now.handle, then.handle_len) == 0);
}

// Whether the directory open on fd is the level that was closed: the same
// device and inode, and the same stamps. ESTALE when it is another
// directory.
[[nodiscard]] static bool is_level(int fd, const WalkLevel &l)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    WalkStamps now;
    if (st.st_dev != l.dev || st.st_ino != l.ino) {
        errno = ESTALE;
        return false;
    }
    read_stamps(fd, &now);
    if (!same_stamps(l.stamps, now)) {
        errno = ESTALE;
        return false;
    }
    return true;
}

// Whether the offsets of the directory open on fd stay where they were when
// entries before them are removed and the directory is opened again: those
// of ext4, f2fs, btrfs and xfs are hashes or cookies, and tmpfs keeps
// cookies since Linux 6.6. Elsewhere, as through FUSE on vfat and exFAT, an
// offset counts entries and moves with every removal before it.
static bool keeps_offsets(int fd)
{
    switch (file_system_of(fd)) {
    case FileSystem::Ext4:
    case FileSystem::F2fs:
    case FileSystem::Btrfs:
    case FileSystem::Xfs: return true;
    case FileSystem::Tmpfs: return kernel_at_least(6, 6);
    default: return false;
    }
}

// levels[0..depth] are the directories from the operand down to the
// current one, and the path spells them, level k ending at levels[k].end.
// While the walk is below a level, the last entry read from it is the way
// down, the entry it went down by. Every function below keeps these; the
// rest of what each relies on is said where it is kept.

// Closes dp, or fd when dp is null. errno is kept, since closing runs on
// the way out of failures whose error is still to be reported; the error
// of the close itself is returned, or 0.
static int close_keeping_errno(DIR *dp, int fd)
{
    const int saved = errno;
    const int err = (dp ? closedir(dp) : close(fd)) == 0 ? 0 : errno;
    errno = saved;
    return err;
}

// The slot of level k's stream. Each of the deepest WALK_STREAMS levels
// may have a stream in the slot of its depth: enter() hands a slot from
// the level WALK_STREAMS above to the level it opens, and leave() empties
// the slot of the level it leaves, so a filled slot belongs to the deepest
// level of those that share it.
static DIR *&stream_slot(WalkState &w, int k)
{
    return w.streams[k % WALK_STREAMS];
}

static bool has_stream(WalkState &w, int k)
{
    return k > w.depth - WALK_STREAMS && stream_slot(w, k) != nullptr;
}

// The current level's stream: it has one from its Entered on, except
// between leaving the level below and making it again (resume_level).
static DIR *current_stream(WalkState &w)
{
    return stream_slot(w, w.depth);
}

// Closes level k, its stream where it has one, else its plain descriptor;
// the close's error, or 0, with errno kept.
static int close_level(WalkState &w, int k)
{
    WalkLevel &l = w.levels[k];
    int err = 0;
    if (has_stream(w, k)) {
        err = close_keeping_errno(stream_slot(w, k), -1);
        stream_slot(w, k) = nullptr;
    } else if (l.fd >= 0) {
        err = close_keeping_errno(nullptr, l.fd);
    }
    l.fd = -1;
    return err;
}

// Takes the identity of level l from its descriptor, so that it can be
// recognised when it is opened again. (An identity that cannot be taken
// matches nothing, and the level then fails when it is needed.)
static void take_identity(WalkLevel &l)
{
    struct stat st;
    read_stamps(l.fd, &l.stamps);
    if (fstat(l.fd, &st) != 0) {
        st.st_dev = 0;
        st.st_ino = 0;
        l.stamps.kinds = 0;
    }
    l.dev = st.st_dev;
    l.ino = st.st_ino;
}

// Closes the shallowest level above the current one that holds a
// descriptor, other than keep. A level that holds its descriptor is the
// directory the walk entered, since an open directory cannot be freed and
// nothing can take its place; so a level is closed only here, only while
// the walk is below it and only when descriptors run out, and its identity
// is taken first, from the descriptor itself.
static bool close_shallowest(WalkState &w, int keep)
{
    for (int i = 0; i < w.depth; i++) {
        WalkLevel &l = w.levels[i];
        if (l.fd >= 0 && i != keep) {
            take_identity(l);
            (void)close_level(w, i);
            return true;
        }
    }
    return false;
}

// openat, closing shallower levels (never keep) when descriptors run out.
static int open_making_room(WalkState &w, int dir_fd, const char *name, int flags, int keep)
{
    for (;;) {
        const int fd = openat(dir_fd, name, flags);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !close_shallowest(w, keep))
            return fd;
    }
}

static int dup_making_room(WalkState &w, int fd, int keep)
{
    for (;;) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0 || (errno != EMFILE && errno != ENFILE) || !close_shallowest(w, keep))
            return copy;
    }
}

// Whether the directory open on fd has been removed: reading it then ends
// (some C libraries report ENOENT there), and nothing in it can be missed.
static bool is_removed(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// Reads the current level's next entry. A level's last_at is kept here as
// where the last entry read from it stands, so that reading from last_at
// gives that entry again, and after_last as where the entry after it
// stands (the entry's d_off).
static const struct dirent *read_level(WalkState &w)
{
    const struct dirent *de = readdir(current_stream(w));
    if (de) {
        WalkLevel &l = w.levels[w.depth];
        l.last_at = l.after_last;
        l.after_last = de->d_off;
    }
    return de;
}

static const struct dirent *read_entry(WalkState &w)
{
    const struct dirent *de;
    do {
        de = read_level(w);
    } while (de && is_dot_or_dot_dot(de->d_name));
    return de;
}

static bool fits(const WalkState &w, const char *name)
{
    return path_fits(w.current().end, w.sep(), name, sizeof w.path);
}

static bool build_path(WalkState &w, const char *name)
{
    return append_to_path(w.path, sizeof w.path, w.current().end, w.sep(), name);
}

// Whether de is the entry by which the walk went down from level k.
static bool is_way_down(const WalkState &w, int k, const struct dirent *de)
{
    const WalkLevel &child = w.levels[k + 1];
    const size_t len = child.end - child.name_at;
    return strncmp(de->d_name, w.path + child.name_at, len) == 0 && de->d_name[len] == '\0';
}

// Makes the stream of the current level from its descriptor, placed just
// after the way down from it (the level below, which the path still
// spells), so that no entry is read twice or passed over. Read from
// last_at, the way down comes first, unless it has moved, been renamed or
// removed. Where the file system keeps offsets, what is read from last_at
// is then the entry after it, and reading goes on from there. Elsewhere the
// level is read again from its start up to the way down; when it is not
// there the rest of the level cannot be found, and the level fails with
// ESTALE rather than passing over what it holds in silence. False with
// errno set when it cannot.
[[nodiscard]] static bool resume_level(WalkState &w)
{
    WalkLevel &l = w.levels[w.depth];
    const bool seeked = lseek64(l.fd, l.last_at, SEEK_SET) >= 0;
    DIR *dp = fdopendir(l.fd);
    if (!dp)
        return false;
    stream_slot(w, w.depth) = dp;
    l.after_last = l.last_at;
    errno = 0;
    if (seeked) {
        const struct dirent *de = read_entry(w);
        if (de && is_way_down(w, w.depth, de))
            return true;
        if (keeps_offsets(l.fd)) {
            w.pending = de;
            return true;
        }
    }
    rewinddir(dp);
    l.last_at = l.after_last = 0;
    while (const struct dirent *de = read_entry(w)) {
        if (is_way_down(w, w.depth, de))
            return true;
    }
    // A directory that has been removed holds nothing more to pass over:
    // it is read to its end.
    if ((errno == 0 || errno == ENOENT) && is_removed(l.fd)) {
        errno = 0;
        return true;
    }
    if (errno == 0)
        errno = ESTALE;
    return false;
}

// Opens level k, which is closed, by its names from the nearest level that
// holds a descriptor (or from the working directory). Every directory met
// on the way must match its identity: a mismatch, or a level with no
// stamp, fails with ESTALE, and nothing in it or in its place is read.
// Each keeps its descriptor.
[[nodiscard]] static bool reopen_by_names(WalkState &w, int k)
{
    int base = k - 1;
    while (base >= 0 && w.levels[base].fd < 0)
        base--;
    for (int i = base + 1; i <= k; i++) {
        WalkLevel &l = w.levels[i];
        const int from = i == 0 ? AT_FDCWD : w.levels[i - 1].fd;
        const char saved = w.path[l.end];
        w.path[l.end] = '\0';
        const int fd = open_making_room(w, from, w.path + l.name_at,
                                        i == 0 ? w.start_flags : WALK_DIR_OPEN, i - 1);
        w.path[l.end] = saved;
        if (fd < 0)
            return false;
        if (!is_level(fd, l)) {
            (void)close_keeping_errno(nullptr, fd);
            return false;
        }
        l.fd = fd;
    }
    return true;
}

// The current level is over (failed with level_error, or not): closes it
// and makes its parent the current level again, open, with a stream placed
// after the way down; or reports it Lost when that cannot be done.
static WalkEvent leave(WalkState &w)
{
    const int k = w.depth;
    int err = w.level_error;
    w.level_error = 0;
    w.pending = nullptr;
    if (k == 0) {
        const int close_err = close_level(w, 0);
        w.depth = -1;
        w.error = err ? err : close_err;
        return w.last = WalkEvent::Done;
    }
    WalkLevel &parent = w.levels[k - 1];
    // Through ".." of the level left, when that is still open: one call,
    // however deep the walk is. A directory there that is not the level is
    // never taken: the level left may have been moved elsewhere, so the
    // way by names is tried next, and the level is taken if that finds it.
    // If that fails too, the level was replaced, and it is reported as
    // stale rather than with the error of the way by names.
    bool stale = false;
    if (parent.fd < 0 && current_stream(w)) {
        const int fd = open_making_room(w, dirfd(current_stream(w)), "..", WALK_DIR_OPEN, -1);
        if (fd >= 0 && !is_level(fd, parent)) {
            stale = errno == ESTALE;
            (void)close_keeping_errno(nullptr, fd);
        } else if (fd >= 0) {
            parent.fd = fd;
        }
    }
    // The level left is done with, which frees its descriptor for the way
    // by names.
    const int close_err = close_level(w, k);
    if (!err)
        err = close_err;
    w.depth = k - 1;
    w.name = w.path + w.levels[k].name_at;
    if ((parent.fd < 0 && !reopen_by_names(w, k - 1)) || (!current_stream(w) && !resume_level(w))) {
        w.error = w.level_error = stale && parent.fd < 0 ? ESTALE : errno;
        return w.last = WalkEvent::Lost;
    }
    w.error = err;
    return w.last = WalkEvent::Left;
}

static WalkEvent next_entry(WalkState &w)
{
    errno = 0;
    const struct dirent *de = w.pending ? w.pending : read_entry(w);
    w.pending = nullptr;
    if (!de) {
        w.error = errno == ENOENT && is_removed(w.current().fd) ? 0 : errno;
        return w.last = WalkEvent::End;
    }
    w.name = de->d_name;
    w.type = de->d_type;
    w.error = fits(w, de->d_name) ? 0 : ENAMETOOLONG;
    return w.last = WalkEvent::Entry;
}

// Opens the entry of the last Entry as the level below, with a stream.
// The new level takes its stream slot from the level WALK_STREAMS above
// it, which keeps a plain descriptor instead; with none left for that, it
// is closed as any level that descriptors run out for.
static WalkEvent enter(WalkState &w)
{
    const int k = w.depth + 1;
    if (w.error != 0 || k >= WALK_MAX_DEPTH || !build_path(w, w.name)) {
        w.error = ENAMETOOLONG;
        return w.last = WalkEvent::NotEntered;
    }
    const int fd = open_making_room(w, w.current().fd, w.name, WALK_DIR_OPEN, -1);
    if (fd < 0) {
        w.error = errno;
        return w.last = WalkEvent::NotEntered;
    }
    DIR *dp = fdopendir(fd);
    if (!dp) {
        w.error = errno;
        (void)close_keeping_errno(nullptr, fd);
        return w.last = WalkEvent::NotEntered;
    }
    const int old = k - WALK_STREAMS;
    if (old >= 0 && has_stream(w, old)) {
        WalkLevel &o = w.levels[old];
        const int kept = dup_making_room(w, o.fd, old);
        if (kept < 0)
            take_identity(o);
        (void)close_keeping_errno(stream_slot(w, old), -1);
        stream_slot(w, old) = nullptr;
        o.fd = kept;
    }
    WalkLevel &l = w.levels[k];
    l.fd = fd;
    l.name_at = static_cast<unsigned short>(w.current().end + strlen(w.sep()));
    l.end = static_cast<unsigned short>(strlen(w.path));
    l.last_at = l.after_last = 0;
    l.extra = 0;
    w.pending = nullptr;
    w.depth = k;
    stream_slot(w, k) = dp;
    w.error = 0;
    return w.last = WalkEvent::Entered;
}

// Whether the last event admits the answer (see WalkAnswer), and the error
// goes with Fail alone.
static bool admits(WalkEvent last, WalkAnswer answer, int error)
{
    if ((answer == WalkAnswer::Fail) != (error != 0))
        return false;
    switch (answer) {
    case WalkAnswer::Next: return true;
    case WalkAnswer::Down: return last == WalkEvent::Entry;
    case WalkAnswer::Again: return last == WalkEvent::Entry || last == WalkEvent::End;
    case WalkAnswer::Leave: return last != WalkEvent::Done;
    case WalkAnswer::Fail: return last != WalkEvent::Lost && last != WalkEvent::Done;
    }
    return false;
}

// Closes every stream and descriptor the walk holds, keeping errno; the
// walk is then as after its Done.
static void close_all(WalkState &w)
{
    for (int i = 0; i <= w.depth; i++)
        (void)close_level(w, i);
    for (DIR *&dp : w.streams)
        dp = nullptr;
    w.depth = -1;
    w.pending = nullptr;
    w.last = WalkEvent::Done;
}

Walk::~Walk()
{
    close_all(s_);
}

bool walk_start(Walk &walk, const char *path, int flags)
{
    WalkState &w = walk.s_;
    close_all(w);
    const size_t len = strlen(path);
    if (len >= sizeof w.path) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int fd = openat(AT_FDCWD, path, flags);
    if (fd < 0)
        return false;
    DIR *dp = fdopendir(fd);
    if (!dp) {
        (void)close_keeping_errno(nullptr, fd);
        return false;
    }
    memcpy(w.path, path, len + 1);
    w.start_flags = flags;
    WalkLevel &l = w.levels[0];
    l.fd = fd;
    l.name_at = 0;
    l.end = static_cast<unsigned short>(len);
    l.last_at = l.after_last = 0;
    l.extra = 0;
    w.depth = 0;
    stream_slot(w, 0) = dp;
    w.level_error = 0;
    w.name = nullptr;
    w.error = 0;
    w.last = WalkEvent::Entered;
    return true;
}

WalkEvent walk_next(Walk &walk, WalkAnswer answer, int error)
{
    WalkState &w = walk.s_;
    const bool admitted = admits(w.last, answer, error);
    assert(admitted && "an answer that the last event does not admit");
    if (!admitted)
        answer = answer == WalkAnswer::Fail ? WalkAnswer::Fail : WalkAnswer::Next;
    if (w.depth < 0)
        return w.last = WalkEvent::Done;
    // Whatever the last event built, the path is the current level's again.
    w.path[w.current().end] = '\0';
    if (w.last == WalkEvent::Lost)
        return leave(w);
    switch (answer) {
    case WalkAnswer::Fail:
        w.level_error = error != 0 ? error : EIO;
        return leave(w);
    case WalkAnswer::Leave:
        return leave(w);
    case WalkAnswer::Again: {
        WalkLevel &l = w.levels[w.depth];
        rewinddir(current_stream(w));
        w.pending = nullptr;
        l.last_at = l.after_last = 0;
        return next_entry(w);
    }
    case WalkAnswer::Down:
        return enter(w);
    case WalkAnswer::Next:
        break;
    }
    return w.last == WalkEvent::End ? leave(w) : next_entry(w);
}

bool walk_child_path(Walk &walk, const char *name)
{
    return build_path(walk.s_, name);
}

bool walk_make_room(Walk &walk)
{
    return close_shallowest(walk.s_, -1);
}
