// mv: rename sources to a destination, or into a destination directory.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "lib/holders.h"
#include "lib/path.h"
#include "lib/platform.h"

constexpr int MV_OK = 0;
constexpr int MV_FAILED = 255;
// Destination, one added "/", the source's last component and the
// terminator always fit, because the whole source is measured.
constexpr size_t MV_TARGET_SIZE = 8194;
constexpr char MV_TOO_LONG[] = "path too long\n";

[[nodiscard]] static bool fits(size_t dest_len, const char *source)
{
    return dest_len + strlen(source) + 2 <= MV_TARGET_SIZE;
}

static bool same_name(PathComponent a, PathComponent b)
{
    return a.len == b.len && memcmp(a.text, b.text, a.len) == 0;
}

static uint32_t hash_name(PathComponent c)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (size_t k = 0; k < c.len; k++)
        h = (h ^ static_cast<unsigned char>(c.text[k])) * 16777619u;
    return h;
}

// An open-addressed table of the sources by their last component.
struct NameSlot {
    uint32_t hash;
    uint32_t source; // index + 1; 0: empty
};
struct NameTable {
    NameSlot *slots;
    size_t mask;
};

// A table with room for n sources, or none (ENOMEM) when slots is null.
static NameTable make_table(uint32_t n)
{
    size_t size = 2;
    while (size < 2 * static_cast<size_t>(n))
        size *= 2;
    return {static_cast<NameSlot *>(calloc(size, sizeof(NameSlot))), size - 1};
}

// The slot that holds a source whose last component is c (hash h), or the
// empty one where such a source goes.
static NameSlot &slot_of(const NameTable &t, char *const *sources, PathComponent c, uint32_t h)
{
    size_t s = h & t.mask;
    while (t.slots[s].source != 0 &&
           !(t.slots[s].hash == h && same_name(c, last_component(sources[t.slots[s].source - 1]))))
        s = (s + 1) & t.mask;
    return t.slots[s];
}

// Finds the first source, in argument order, whose last component repeats
// an earlier one byte for byte: the two would meet in the directory
// whatever the file system. Sets *repeated to its index, or to n. Returns
// 0, or ENOMEM.
[[nodiscard]] static int find_repeated(char *const *sources, uint32_t n, uint32_t *repeated)
{
    const NameTable t = make_table(n);
    if (!t.slots)
        return ENOMEM;
    *repeated = n;
    for (uint32_t i = 0; i < n && *repeated == n; i++) {
        const PathComponent c = last_component(sources[i]);
        if (c.len == 0)
            continue; // such a rename fails on its own
        const uint32_t h = hash_name(c);
        NameSlot &slot = slot_of(t, sources, c, h);
        if (slot.source != 0)
            *repeated = i;
        else
            slot = {h, i + 1};
    }
    free(t.slots);
    return 0;
}

// What the move of one source may do, once the plan is made.
enum class Verdict : unsigned char {
    Fresh,   // its target was free: it moves only if the target is still free
    Replace, // its target holds an entry that it may replace
    Refuse,  // its move would replace a source, or what an earlier move put there
};

// How the plan tells entries apart. By inode number where each entry has
// one. Through FUSE each spelling of one name may have its own, so there
// by every attribute but the inode number, taken fresh from the file
// system: two entries that tell apart in nothing else count as one, which
// may refuse a move but never loses one. Where the attributes cannot be
// had fresh, what the kernel keeps of an earlier look may be a second old
// for one spelling and new for another, so only what cannot change
// between two looks counts: the type.
enum class Keying : unsigned char { Inode, Attributes, Type };

// The plan's record of an entry in the file system, and what it is to the
// command. Two records with one key name one entry, as far as the plan can
// tell.
constexpr int MV_KEY_WORDS = 8;
enum class Role : unsigned char { Source, Target, Moved };
struct PlanRecord {
    uint64_t key[MV_KEY_WORDS];
    uint32_t source;
    Role role;
    bool two_names; // a target that is another name of its own source
    // Its name in the destination is stored there byte for byte: a file
    // system keeps one spelling of each name, so two such names are two
    // entries whatever their attributes. Only where the key is no inode.
    bool stored;
};

static PlanRecord record_of(const struct stat &st, Keying keying, uint32_t source, Role role)
{
    PlanRecord e = {};
    e.key[0] = static_cast<uint64_t>(st.st_dev);
    switch (keying) {
    case Keying::Inode:
        e.key[1] = static_cast<uint64_t>(st.st_ino);
        break;
    case Keying::Attributes:
        e.key[1] = static_cast<uint64_t>(st.st_mode) | static_cast<uint64_t>(st.st_nlink) << 32;
        e.key[2] = static_cast<uint64_t>(st.st_uid) | static_cast<uint64_t>(st.st_gid) << 32;
        e.key[3] = static_cast<uint64_t>(st.st_size);
        e.key[4] = static_cast<uint64_t>(st.st_mtim.tv_sec);
        e.key[5] = static_cast<uint64_t>(st.st_mtim.tv_nsec);
        e.key[6] = static_cast<uint64_t>(st.st_ctim.tv_sec);
        e.key[7] = static_cast<uint64_t>(st.st_ctim.tv_nsec);
        break;
    case Keying::Type:
        e.key[1] = static_cast<uint64_t>(st.st_mode & S_IFMT);
        break;
    }
    e.source = source;
    e.role = role;
    return e;
}

static int compare_records(const void *a, const void *b)
{
    const auto *x = static_cast<const PlanRecord *>(a);
    const auto *y = static_cast<const PlanRecord *>(b);
    for (int k = 0; k < MV_KEY_WORDS; k++) {
        if (x->key[k] != y->key[k])
            return x->key[k] < y->key[k] ? -1 : 1;
    }
    return 0;
}

// One command's moves: the operands, the target of the source at hand,
// and the plan once one is needed.
struct MoveRun {
    char **sources;
    uint32_t n;
    const char *dest;
    size_t dest_len;
    // The destination directory, opened once, so that every source lands
    // in the directory that was the destination when the command started,
    // whatever later moves do to the names on its path; -1 when the
    // destination is no directory.
    int dest_fd;
    bool no_exclusive;  // the kernel or the file system refuses RENAME_NOREPLACE
    Verdict *verdicts;  // null until a target is found taken
    char target[MV_TARGET_SIZE]; // relative to the descriptor build_target returns
};

// Builds the target of one source in r.target and returns the descriptor
// it is relative to: inside a directory destination the source's last
// component, else the destination itself. A source whose component is
// empty ("/") names a directory by itself: its target is the destination
// with a "/" added, and rename says why that fails.
static int build_target(MoveRun &r, const char *source)
{
    const PathComponent c = r.dest_fd >= 0 ? last_component(source) : PathComponent{source, 0};
    if (r.dest_fd >= 0 && c.len > 0) {
        memcpy(r.target, c.text, c.len);
        r.target[c.len] = '\0';
        return r.dest_fd;
    }
    const bool slash = r.dest_fd >= 0 && (r.dest_len == 0 || r.dest[r.dest_len - 1] != '/');
    // Always fits: the whole source was measured (fits).
    (void)join_path(r.target, sizeof r.target, r.dest, slash ? "/" : "", "");
    return AT_FDCWD;
}

// The status of the directory that holds path's last component.
[[nodiscard]] static bool parent_status(int dir, const char *path, struct stat *st)
{
    const size_t len = static_cast<size_t>(last_component(path).text - path);
    if (len == 0)
        return fstatat(dir, ".", st, 0) == 0;
    char parent[MV_TARGET_SIZE];
    memcpy(parent, path, len);
    parent[len] = '\0';
    return fstatat(dir, parent, st, 0) == 0;
}

// Whether source (status s) and its target (name relative to dir, status
// t) are two names of one file, which the kernel takes a rename between
// as done, moving nothing. One name of a file that has one, a directory,
// and a source that already stands at its target are not.
[[nodiscard]] static bool two_names(const char *source, const struct stat &s, int dir, const char *name,
                                    const struct stat &t)
{
    if (s.st_dev != t.st_dev || s.st_ino != t.st_ino || S_ISDIR(s.st_mode) || s.st_nlink < 2)
        return false;
    if (!same_name(last_component(source), last_component(name)))
        return true;
    struct stat ps, pt;
    return !parent_status(AT_FDCWD, source, &ps) || !parent_status(dir, name, &pt) ||
           ps.st_dev != pt.st_dev || ps.st_ino != pt.st_ino;
}

// What one entry is to the command: whether an earlier move put it there,
// how many sources it is (and which, when one), and the first source
// whose target names it.
struct Meeting {
    bool moved;
    uint32_t sources;
    uint32_t source;
    uint32_t first_target;
};

// The rule: a source may not replace another source, nor an entry that an
// earlier move of the command put there or will have put there by its turn.
static Verdict may_move(uint32_t source, const Meeting &m)
{
    if (m.moved || m.sources > 1 || (m.sources == 1 && m.source != source) || m.first_target < source)
        return Verdict::Refuse;
    return Verdict::Replace;
}

// Looks at path relative to dir, by the plan's keying: fresh from the file
// system where it keys on attributes.
[[nodiscard]] static bool look(Keying keying, int dir, const char *path, struct stat *st)
{
    if (keying != Keying::Attributes)
        return fstatat(dir, path, st, AT_SYMLINK_NOFOLLOW) == 0;
    memset(st, 0, sizeof *st);
    return stat_synced(dir, path, st) == 0;
}

// Marks the sources whose last component the destination directory
// stores byte for byte (readdir's names). Returns false, marking none,
// where the directory cannot be read.
[[nodiscard]] static bool mark_stored(const MoveRun &r, bool *stored)
{
    const NameTable t = make_table(r.n);
    const int fd = t.slots ? openat(r.dest_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR *dp = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dp) {
        if (fd >= 0)
            close(fd);
        free(t.slots);
        return false;
    }
    // Repeated components were refused before any move.
    for (uint32_t i = 0; i < r.n; i++) {
        const PathComponent c = last_component(r.sources[i]);
        if (c.len > 0) {
            const uint32_t h = hash_name(c);
            slot_of(t, r.sources, c, h) = {h, i + 1};
        }
    }
    while (const struct dirent *de = readdir(dp)) {
        const PathComponent c = {de->d_name, strlen(de->d_name)};
        const NameSlot &slot = slot_of(t, r.sources, c, hash_name(c));
        if (slot.source != 0)
            stored[slot.source - 1] = true;
    }
    closedir(dp);
    free(t.slots);
    return true;
}

// Makes the plan for the sources from first on, when the target of first
// is found taken: which targets name an entry now, and which of those are
// sources or were put there by the moves before first. A move can replace
// only an entry of the destination, so a source counts only where it lies
// there: where its own target is the source itself. Returns 0, or ENOMEM.
[[nodiscard]] static int make_plan(MoveRun &r, uint32_t first)
{
    r.verdicts = static_cast<Verdict *>(calloc(r.n, sizeof(Verdict)));
    auto *records = static_cast<PlanRecord *>(malloc(2 * static_cast<size_t>(r.n) * sizeof(PlanRecord)));
    if (!r.verdicts || !records) {
        free(records);
        return ENOMEM;
    }
    Keying keying = Keying::Inode;
    bool *stored = nullptr;
    // FUSE file systems may number each spelling of one name apart.
    const FileSystem fs = file_system_of(r.dest_fd);
    if (fs == FileSystem::Unknown || fs == FileSystem::Fuse) {
        struct stat st;
        keying = stat_synced(r.dest_fd, ".", &st) == 0 ? Keying::Attributes : Keying::Type;
        stored = static_cast<bool *>(calloc(r.n, sizeof(bool)));
        if (!stored) {
            free(records);
            return ENOMEM;
        }
        (void)mark_stored(r, stored);
    }

    size_t m = 0;
    struct stat st, target_st;
    for (uint32_t i = 0; i < r.n; i++) {
        const char *source = r.sources[i];
        if (!fits(r.dest_len, source) || last_component(source).len == 0)
            continue; // fails at its turn whatever the plan
        const int dir = build_target(r, source);
        if (!look(keying, dir, r.target, &target_st))
            continue;
        PlanRecord target = record_of(target_st, keying, i, i < first ? Role::Moved : Role::Target);
        target.stored = stored && stored[i];
        if (i >= first && look(keying, AT_FDCWD, source, &st)) {
            PlanRecord e = record_of(st, keying, i, Role::Source);
            e.stored = target.stored; // in the destination it is its target
            if (compare_records(&e, &target) == 0)
                records[m++] = e;
            target.two_names = two_names(source, st, dir, r.target, target_st);
        }
        records[m++] = target;
    }
    free(stored);
    qsort(records, m, sizeof(PlanRecord), compare_records);
    for (size_t g = 0; g < m;) {
        size_t end = g + 1;
        while (end < m && compare_records(&records[g], &records[end]) == 0)
            end++;
        // Entries alike in their key but each under its own stored name
        // are as many entries as sources, each its own target at most.
        bool all_stored = true;
        Meeting meeting = {false, 0, 0, r.n};
        for (size_t k = g; k < end; k++) {
            const PlanRecord &e = records[k];
            all_stored = all_stored && e.stored;
            if (e.role == Role::Moved) {
                meeting.moved = true;
            } else if (e.role == Role::Source) {
                meeting.sources++;
                meeting.source = e.source;
            } else if (e.source < meeting.first_target) {
                meeting.first_target = e.source;
            }
        }
        for (size_t k = g; k < end; k++) {
            const PlanRecord &e = records[k];
            if (e.role == Role::Target)
                r.verdicts[e.source] = e.two_names  ? Verdict::Refuse
                                       : all_stored ? Verdict::Replace
                                                    : may_move(e.source, meeting);
        }
        g = end;
    }
    free(records);
    return 0;
}

// Moves source to the target in r.target (relative to dir) only if it
// names no entry: atomically where the kernel and the file system take
// RENAME_NOREPLACE, elsewhere after a look. Returns 0, EEXIST when the
// target is taken, or rename's error.
[[nodiscard]] static int move_exclusive(MoveRun &r, const char *source, int dir)
{
    if (!r.no_exclusive) {
        if (rename_noreplace(AT_FDCWD, source, dir, r.target) == 0)
            return 0;
        // ENOSYS: an older kernel, or a system-call filter. EINVAL: the
        // file system refuses the flag, or the move is invalid in itself,
        // which rename tells.
        if (errno == ENOSYS)
            r.no_exclusive = true;
        else if (errno != EINVAL)
            return errno;
    }
    struct stat st;
    if (fstatat(dir, r.target, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (renameat(AT_FDCWD, source, dir, r.target) != 0)
        return errno;
    r.no_exclusive = true; // the flag, not the move, was refused
    return 0;
}

// Moves a source that no other source can meet onto whatever its target
// holds, unless the two are names of one file.
[[nodiscard]] static int move_alone(MoveRun &r, const char *source, int dir)
{
    struct stat s, t;
    if (fstatat(dir, r.target, &t, AT_SYMLINK_NOFOLLOW) == 0 && lstat(source, &s) == 0 &&
        two_names(source, s, dir, r.target, t))
        return EEXIST;
    return renameat(AT_FDCWD, source, dir, r.target) == 0 ? 0 : errno;
}

// Moves the source with index i, as the plan allows. Returns 0, or the
// error to report for it.
[[nodiscard]] static int move_source(MoveRun &r, uint32_t i)
{
    const char *source = r.sources[i];
    int dir = build_target(r, source);
    // One source replaces what its target holds; an empty component
    // names the directory itself, and rename says why that fails.
    if (r.n == 1 || last_component(source).len == 0)
        return move_alone(r, source, dir);
    if (!r.verdicts) {
        const int e = move_exclusive(r, source, dir);
        if (e != EEXIST)
            return e;
        if (const int p = make_plan(r, i))
            return p;
        dir = build_target(r, source); // the plan used the buffer
    }
    switch (r.verdicts[i]) {
    case Verdict::Fresh:
        return move_exclusive(r, source, dir);
    case Verdict::Replace:
        return renameat(AT_FDCWD, source, dir, r.target) == 0 ? 0 : errno;
    case Verdict::Refuse:
        break;
    }
    return EEXIST;
}

// Opens the destination directory for the moves into it: for reading
// where it may be read, else as a path alone, which is all renameat needs.
[[nodiscard]] static int open_destination(const char *dest)
{
    const int fd = open(dest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return open(dest, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int mv_main(int argc, char **argv)
{
    if (argc < 3)
        return MV_FAILED;
    MoveRun r;
    r.sources = argv + 1;
    r.n = static_cast<uint32_t>(argc - 2);
    r.dest = argv[argc - 1];
    r.dest_len = strlen(r.dest);
    r.dest_fd = -1;
    r.no_exclusive = false;
    r.verdicts = nullptr;

    // Taken once: stat and open follow links, so a link to a directory is
    // that directory.
    struct stat st;
    FdHolder dest_dir;
    if (stat(r.dest, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            dest_dir.reset(open_destination(r.dest));
            if (dest_dir.get() < 0) {
                fprintf(stderr, "failed on %s - %s\n", r.dest, strerror(errno));
                return MV_FAILED;
            }
            r.dest_fd = dest_dir.get();
        }
    } else if (errno != ENOENT) {
        fprintf(stderr, "failed on %s - %s\n", r.dest, strerror(errno));
        return MV_FAILED;
    }

    if (r.n > 1) {
        // Several sources onto one path would each replace the one before.
        uint32_t repeated = r.n;
        const int e = r.dest_fd >= 0 ? find_repeated(r.sources, r.n, &repeated) : ENOTDIR;
        if (e != 0) {
            fprintf(stderr, "failed on %s - %s\n", r.dest, strerror(e));
            return MV_FAILED;
        }
        if (repeated < r.n) {
            fprintf(stderr, "failed on '%s' - %s\n", r.sources[repeated], strerror(EEXIST));
            return MV_FAILED;
        }
    }

    int status = MV_OK;
    for (uint32_t i = 0; i < r.n && status == MV_OK; i++) {
        if (!fits(r.dest_len, r.sources[i])) {
            fwrite(MV_TOO_LONG, 1, sizeof MV_TOO_LONG - 1, stderr);
            status = MV_FAILED;
        } else if (const int e = move_source(r, i)) {
            fprintf(stderr, "failed on '%s' - %s\n", r.sources[i], strerror(e));
            status = MV_FAILED;
        }
    }
    free(r.verdicts);
    return status;
}
