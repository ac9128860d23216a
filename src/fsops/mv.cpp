// mv: rename sources to a destination, or into a destination directory.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "commands.h"
#include "lib/path.h"
#include "lib/platform.h"

constexpr int MV_OK = 0;
constexpr int MV_FAILED = -1;
// Destination, one added "/", the source's last component and the
// terminator always fit, because the whole source is measured.
constexpr size_t MV_TARGET_SIZE = 8194;
constexpr char MV_TOO_LONG[] = "path too long\n";

// renameat2 is a system call without a libc wrapper on every ABI we ship;
// some headers lack its number or its flag.
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef __NR_renameat2
#if defined(__aarch64__)
#define __NR_renameat2 276
#elif defined(__x86_64__)
#define __NR_renameat2 316
#elif defined(__i386__)
#define __NR_renameat2 353
#elif defined(__arm__)
#define __NR_renameat2 382
#endif
#endif
// FUSE file systems may number each spelling of one name apart.
constexpr uint32_t MV_FUSE_MAGIC = 0x65735546;

[[nodiscard]] static bool fits(size_t dest_len, const char *source)
{
    return dest_len + strlen(source) + 2 <= MV_TARGET_SIZE;
}

// Builds the target of one source in target: the destination itself, or
// inside a directory destination the source's last component.
static void build_target(char *target, const char *dest, const char *source, bool dest_is_dir)
{
    strcpy(target, dest);
    if (!dest_is_dir)
        return;
    const size_t len = strlen(target);
    if (len == 0 || target[len - 1] != '/')
        strcat(target, "/");
    const PathComponent c = last_component(source);
    strncat(target, c.text, c.len);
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

// Finds the first source, in argument order, whose last component repeats
// an earlier one byte for byte: the two would meet in the directory
// whatever the file system. Sets *repeated to its index, or to n. Returns
// 0, or ENOMEM.
[[nodiscard]] static int find_repeated(char *const *sources, uint32_t n, uint32_t *repeated)
{
    struct Slot {
        uint32_t hash;
        uint32_t source; // index + 1; 0: empty
    };
    size_t size = 2;
    while (size < 2 * static_cast<size_t>(n))
        size *= 2;
    auto *slots = static_cast<Slot *>(calloc(size, sizeof(Slot)));
    if (!slots)
        return ENOMEM;
    *repeated = n;
    for (uint32_t i = 0; i < n && *repeated == n; i++) {
        const PathComponent c = last_component(sources[i]);
        if (c.len == 0)
            continue; // such a rename fails on its own
        const uint32_t h = hash_name(c);
        size_t s = h & (size - 1);
        for (; slots[s].source != 0; s = (s + 1) & (size - 1)) {
            if (slots[s].hash == h && same_name(c, last_component(sources[slots[s].source - 1]))) {
                *repeated = i;
                break;
            }
        }
        slots[s] = {h, i + 1};
    }
    free(slots);
    return 0;
}

// What the move of one source may do, once the plan is made.
enum class Verdict : unsigned char {
    Fresh,   // its target was free: it moves only if the target is still free
    Replace, // its target holds an entry that it may replace
    Refuse,  // its move would replace a source, or what an earlier move put there
};

// An entry in the file system as lstat shows it, and what it is to the
// command. Two records with one key name one entry. Where inode numbers
// may differ between spellings of one name, the key is every attribute
// but the inode number: two entries that lstat tells apart in nothing
// else count as one, which may refuse a move but never loses one.
constexpr int MV_KEY_WORDS = 8;
enum class Role : unsigned char { Source, Target, Moved };
struct Entry {
    uint64_t key[MV_KEY_WORDS];
    uint32_t source;
    Role role;
};

static Entry entry_of(const struct stat &st, bool by_attributes, uint32_t source, Role role)
{
    Entry e = {};
    e.key[0] = static_cast<uint64_t>(st.st_dev);
    if (by_attributes) {
        e.key[1] = static_cast<uint64_t>(st.st_mode) | static_cast<uint64_t>(st.st_nlink) << 32;
        e.key[2] = static_cast<uint64_t>(st.st_uid) | static_cast<uint64_t>(st.st_gid) << 32;
        e.key[3] = static_cast<uint64_t>(st.st_size);
        e.key[4] = static_cast<uint64_t>(st.st_mtim.tv_sec);
        e.key[5] = static_cast<uint64_t>(st.st_mtim.tv_nsec);
        e.key[6] = static_cast<uint64_t>(st.st_ctim.tv_sec);
        e.key[7] = static_cast<uint64_t>(st.st_ctim.tv_nsec);
    } else {
        e.key[1] = static_cast<uint64_t>(st.st_ino);
    }
    e.source = source;
    e.role = role;
    return e;
}

static int compare_entries(const void *a, const void *b)
{
    const auto *x = static_cast<const Entry *>(a);
    const auto *y = static_cast<const Entry *>(b);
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
    bool dest_is_dir;
    bool no_exclusive;  // the kernel or the file system refuses RENAME_NOREPLACE
    Verdict *verdicts;  // null until a target is found taken
    char target[MV_TARGET_SIZE];
};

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

// Makes the plan for the sources from first on, when the target of first
// is found taken: which targets name an entry now, and which of those are
// sources or were put there by the moves before first. Returns 0, or
// ENOMEM.
[[nodiscard]] static int make_plan(MoveRun &r, uint32_t first)
{
    r.verdicts = static_cast<Verdict *>(calloc(r.n, sizeof(Verdict)));
    auto *entries = static_cast<Entry *>(malloc(2 * static_cast<size_t>(r.n) * sizeof(Entry)));
    if (!r.verdicts || !entries) {
        free(entries);
        return ENOMEM;
    }
    struct statfs sfs;
    const bool by_attributes =
        statfs(r.dest, &sfs) != 0 || static_cast<uint32_t>(sfs.f_type) == MV_FUSE_MAGIC;

    size_t m = 0;
    struct stat st;
    for (uint32_t i = 0; i < r.n; i++) {
        const char *source = r.sources[i];
        if (!fits(r.dest_len, source) || last_component(source).len == 0)
            continue; // fails at its turn whatever the plan
        build_target(r.target, r.dest, source, r.dest_is_dir);
        if (lstat(r.target, &st) == 0)
            entries[m++] = entry_of(st, by_attributes, i, i < first ? Role::Moved : Role::Target);
        if (i >= first && lstat(source, &st) == 0)
            entries[m++] = entry_of(st, by_attributes, i, Role::Source);
    }
    qsort(entries, m, sizeof(Entry), compare_entries);
    for (size_t g = 0; g < m;) {
        size_t end = g + 1;
        while (end < m && compare_entries(&entries[g], &entries[end]) == 0)
            end++;
        Meeting meeting = {false, 0, 0, r.n};
        for (size_t k = g; k < end; k++) {
            const Entry &e = entries[k];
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
            if (entries[k].role == Role::Target)
                r.verdicts[entries[k].source] = may_move(entries[k].source, meeting);
        }
        g = end;
    }
    free(entries);
    return 0;
}

// Moves source to target only if target names no entry: atomically where
// the kernel and the file system take RENAME_NOREPLACE, elsewhere after a
// look. Returns 0, EEXIST when the target is taken, or rename's error.
[[nodiscard]] static int move_exclusive(MoveRun &r, const char *source, const char *target)
{
    if (!r.no_exclusive && !calls_filtered()) {
        if (syscall(__NR_renameat2, AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
            return 0;
        // ENOSYS: an older kernel. EINVAL: the file system refuses the
        // flag, or the move is invalid in itself, which rename tells.
        if (errno == ENOSYS)
            r.no_exclusive = true;
        else if (errno != EINVAL)
            return errno;
    }
    struct stat st;
    if (lstat(target, &st) == 0)
        return EEXIST;
    if (rename(source, target) != 0)
        return errno;
    r.no_exclusive = true; // the flag, not the move, was refused
    return 0;
}

// Moves the source with index i, as the plan allows. Returns 0, or the
// error to report for it.
[[nodiscard]] static int move_source(MoveRun &r, uint32_t i)
{
    const char *source = r.sources[i];
    build_target(r.target, r.dest, source, r.dest_is_dir);
    // One source replaces what its target holds; an empty component
    // names the directory itself, and rename says why that fails.
    if (r.n == 1 || last_component(source).len == 0)
        return rename(source, r.target) == 0 ? 0 : errno;
    if (!r.verdicts) {
        const int e = move_exclusive(r, source, r.target);
        if (e != EEXIST)
            return e;
        if (const int p = make_plan(r, i))
            return p;
        build_target(r.target, r.dest, source, r.dest_is_dir); // the plan used the buffer
    }
    switch (r.verdicts[i]) {
    case Verdict::Fresh:
        return move_exclusive(r, source, r.target);
    case Verdict::Replace:
        return rename(source, r.target) == 0 ? 0 : errno;
    case Verdict::Refuse:
        break;
    }
    return EEXIST;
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
    r.no_exclusive = false;
    r.verdicts = nullptr;

    // Taken once: stat follows links, so a link to a directory is a directory.
    struct stat st;
    r.dest_is_dir = false;
    if (stat(r.dest, &st) == 0) {
        r.dest_is_dir = S_ISDIR(st.st_mode);
    } else if (errno != ENOENT) {
        fprintf(stderr, "failed on %s - %s\n", r.dest, strerror(errno));
        return MV_FAILED;
    }

    if (r.n > 1) {
        // Several sources onto one path would each replace the one before.
        uint32_t repeated = r.n;
        const int e = r.dest_is_dir ? find_repeated(r.sources, r.n, &repeated) : ENOTDIR;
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
