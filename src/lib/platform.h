// What the program needs to behave alike on Android's libc and the GNU C
// library, and to stay within what the oldest Android it runs on admits.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <nss.h>
#endif

// Room for the longest path the kernel takes (PATH_MAX: 4095 characters)
// and its terminator. Every path the program builds or reads back (a
// walk's path, an entry's, a link's text) is held in this much; a longer
// one is refused with ENAMETOOLONG, never cut.
constexpr size_t PLATFORM_PATH_SIZE = 4096;
static_assert(PATH_MAX <= PLATFORM_PATH_SIZE);

// Begins every option string: options end at the first operand, as with
// Android's getopt, whatever the C library or POSIXLY_CORRECT would do
// otherwise.
#define OPTIONS_END_AT_FIRST_OPERAND "+"

// glibc hands a name that its files do not hold on to lookup modules that
// it loads at run time, and in a static executable such a module can crash
// the process. The user and group lookups stay with the files there;
// Android's libc has no such modules. Cheap enough to call before every
// lookup.
inline void keep_lookups_in_files()
{
#if defined(__GLIBC__)
    (void)__nss_configure_lookup("passwd", "files");
    (void)__nss_configure_lookup("group", "files");
#endif
}

// What the layer learns once and keeps for the rest of the process (a
// filter, a call the kernel lacks) is a plain int that starts at zero:
// PLATFORM_UNASKED, then PLATFORM_YES or PLATFORM_NO.
constexpr int PLATFORM_UNASKED = 0;
constexpr int PLATFORM_YES = 1;
constexpr int PLATFORM_NO = 2;

// Whether the process runs under a system-call filter. Android puts one on
// every app process, and so on what an app starts: it admits the calls of
// its C library, and a call outside the list kills the process instead of
// failing. Calls that Android's C library lacks at the oldest release we
// support (renameat2, statx, copy_file_range, ...) are made only where
// this is false; elsewhere the program takes its other way.
//
// A process that cannot ask (an emulator such as qemu-user answers the
// prctl itself with EINVAL) reads the kernel's word in /proc/self/status;
// a kernel without filters has no such line there. A process that can
// learn neither takes the other ways, which work everywhere.
inline bool calls_filtered()
{
    static int filtered;
    if (filtered == PLATFORM_UNASKED) {
        const int mode = prctl(PR_GET_SECCOMP, 0, 0, 0, 0);
        if (mode >= 0 || errno != EINVAL) {
            filtered = mode == 0 ? PLATFORM_NO : PLATFORM_YES;
        } else if (FILE *status = fopen("/proc/self/status", "re")) {
            char line[128];
            filtered = PLATFORM_NO;
            while (fgets(line, sizeof line, status)) {
                if (strncmp(line, "Seccomp:", 8) == 0 && strtol(line + 8, nullptr, 10) != 0)
                    filtered = PLATFORM_YES;
            }
            fclose(status);
        } else {
            filtered = PLATFORM_YES;
        }
    }
    return filtered == PLATFORM_YES;
}

// The numbers of the system calls that Android's C library lacks at API
// level 21, one row per ABI: its headers may lack them. -1 where the ABI is
// unknown, and the wrappers then fail with ENOSYS. Where the C library's
// headers have a number, it must be the table's.
#if defined(__x86_64__)
constexpr long PLATFORM_NR_RENAMEAT2 = 316, PLATFORM_NR_STATX = 332, PLATFORM_NR_COPY_FILE_RANGE = 326,
               PLATFORM_NR_NAME_TO_HANDLE_AT = 303;
#elif defined(__i386__)
constexpr long PLATFORM_NR_RENAMEAT2 = 353, PLATFORM_NR_STATX = 383, PLATFORM_NR_COPY_FILE_RANGE = 377,
               PLATFORM_NR_NAME_TO_HANDLE_AT = 341;
#elif defined(__aarch64__)
constexpr long PLATFORM_NR_RENAMEAT2 = 276, PLATFORM_NR_STATX = 291, PLATFORM_NR_COPY_FILE_RANGE = 285,
               PLATFORM_NR_NAME_TO_HANDLE_AT = 264;
#elif defined(__arm__)
constexpr long PLATFORM_NR_RENAMEAT2 = 382, PLATFORM_NR_STATX = 397, PLATFORM_NR_COPY_FILE_RANGE = 391,
               PLATFORM_NR_NAME_TO_HANDLE_AT = 370;
#else
constexpr long PLATFORM_NR_RENAMEAT2 = -1, PLATFORM_NR_STATX = -1, PLATFORM_NR_COPY_FILE_RANGE = -1,
               PLATFORM_NR_NAME_TO_HANDLE_AT = -1;
#endif
#if defined(SYS_renameat2)
static_assert(PLATFORM_NR_RENAMEAT2 == SYS_renameat2);
#endif
#if defined(SYS_statx)
static_assert(PLATFORM_NR_STATX == SYS_statx);
#endif
#if defined(SYS_copy_file_range)
static_assert(PLATFORM_NR_COPY_FILE_RANGE == SYS_copy_file_range);
#endif
#if defined(SYS_name_to_handle_at)
static_assert(PLATFORM_NR_NAME_TO_HANDLE_AT == SYS_name_to_handle_at);
#endif

// fstat by the kernel's own call. The GNU C library makes every fstat an
// fstatat of an empty path, which the kernel must first copy in and look
// at; where its struct stat is the kernel's (x86_64, arm64) the direct call
// serves. Android's C library makes the direct call itself.
[[nodiscard]] inline int fstat_direct(int fd, struct stat *st)
{
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__)) && defined(SYS_fstat)
    return static_cast<int>(syscall(SYS_fstat, fd, st));
#else
    return fstat(fd, st);
#endif
}

// renameat2 with RENAME_NOREPLACE: renames only if the new name is free,
// in one step. Fails with ENOSYS under a system-call filter or on a kernel
// without the call, and with EINVAL where the file system refuses the
// flag; the caller then looks before it renames.
[[nodiscard]] inline int rename_noreplace(int old_dir, const char *old_path, int new_dir, const char *new_path)
{
    constexpr unsigned PLATFORM_RENAME_NOREPLACE = 1;
    if (PLATFORM_NR_RENAMEAT2 < 0 || calls_filtered()) {
        errno = ENOSYS;
        return -1;
    }
    return static_cast<int>(syscall(PLATFORM_NR_RENAMEAT2, old_dir, old_path, new_dir, new_path,
                                    PLATFORM_RENAME_NOREPLACE));
}

// Whether copy_file_range may be tried: the ABI's number is known, no
// system-call filter is on, and the kernel has not answered that it lacks
// the call (before Linux 4.5), which holds for the whole process.
inline int platform_copy_file_range;
[[nodiscard]] inline bool copy_file_range_usable()
{
    if (platform_copy_file_range == PLATFORM_UNASKED)
        platform_copy_file_range =
            PLATFORM_NR_COPY_FILE_RANGE >= 0 && !calls_filtered() ? PLATFORM_YES : PLATFORM_NO;
    return platform_copy_file_range == PLATFORM_YES;
}

// copy_file_range from in_fd to out_fd at their file positions, which the
// kernel uses and advances as read and write would. Fails with ENOSYS
// where it is not usable (above), and with EXDEV, EINVAL and others where
// the two files do not allow it; the caller then copies another way.
[[nodiscard]] inline ssize_t copy_file_range_at_positions(int in_fd, int out_fd, size_t count)
{
    if (!copy_file_range_usable()) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t n = syscall(PLATFORM_NR_COPY_FILE_RANGE, static_cast<long>(in_fd), nullptr,
                              static_cast<long>(out_fd), nullptr, count, 0L);
    if (n < 0 && errno == ENOSYS)
        platform_copy_file_range = PLATFORM_NO;
    return n;
}

// The kernel's statx record: the C library at API level 21 has no statx.
struct PlatformStatxTime {
    int64_t sec;
    uint32_t nsec;
    int32_t reserved;
};
struct PlatformStatx {
    uint32_t mask, blksize;
    uint64_t attributes;
    uint32_t nlink, uid, gid;
    uint16_t mode, spare0;
    uint64_t ino, size, blocks, attributes_mask;
    PlatformStatxTime atime, btime, ctime, mtime;
    uint32_t rdev_major, rdev_minor, dev_major, dev_minor;
    uint64_t spare[14];
};
static_assert(sizeof(PlatformStatx) == 256);
constexpr unsigned PLATFORM_STATX_BASIC_STATS = 0x7ff;
constexpr unsigned PLATFORM_STATX_BTIME = 0x800;
constexpr int PLATFORM_AT_EMPTY_PATH = 0x1000;

// statx of path relative to dir. Fails with ENOSYS under a system-call
// filter or on a kernel without the call (before 4.11); the caller then
// takes what fstatat gives.
[[nodiscard]] inline int platform_statx(int dir, const char *path, int flags, unsigned mask, PlatformStatx *sx)
{
    if (PLATFORM_NR_STATX < 0 || calls_filtered()) {
        errno = ENOSYS;
        return -1;
    }
    return static_cast<int>(syscall(PLATFORM_NR_STATX, dir, path, flags, mask, sx));
}

// The attributes of path (relative to dir, not following a last link) as
// the file system has them now: a network or FUSE file system otherwise
// answers from what the kernel keeps of an earlier look, which may be a
// second old. Fills the fields of st that statx gives (type and mode,
// links, owner, group, size, inode number, modification and change
// times); st_dev is left as it was. Fails with ENOSYS under a system-call
// filter or on a kernel without statx; the caller then has only what may
// be stale.
[[nodiscard]] inline int stat_synced(int dir, const char *path, struct stat *st)
{
    constexpr int PLATFORM_AT_STATX_FORCE_SYNC = 0x2000;
    PlatformStatx sx;
    memset(&sx, 0, sizeof sx);
    if (platform_statx(dir, path, AT_SYMLINK_NOFOLLOW | PLATFORM_AT_STATX_FORCE_SYNC, PLATFORM_STATX_BASIC_STATS,
                       &sx) != 0)
        return -1;
    // The widths of these fields differ between C libraries and ABIs.
    st->st_mode = static_cast<decltype(st->st_mode)>(sx.mode);
    st->st_nlink = static_cast<decltype(st->st_nlink)>(sx.nlink);
    st->st_uid = static_cast<decltype(st->st_uid)>(sx.uid);
    st->st_gid = static_cast<decltype(st->st_gid)>(sx.gid);
    st->st_size = static_cast<decltype(st->st_size)>(sx.size);
    st->st_ino = static_cast<decltype(st->st_ino)>(sx.ino);
    st->st_mtim.tv_sec = static_cast<decltype(st->st_mtim.tv_sec)>(sx.mtime.sec);
    st->st_mtim.tv_nsec = static_cast<decltype(st->st_mtim.tv_nsec)>(sx.mtime.nsec);
    st->st_ctim.tv_sec = static_cast<decltype(st->st_ctim.tv_sec)>(sx.ctime.sec);
    st->st_ctim.tv_nsec = static_cast<decltype(st->st_ctim.tv_nsec)>(sx.ctime.nsec);
    return 0;
}

// The inode generation of the file open on fd (FS_IOC_GETVERSION, defined
// here because the kernel header that names it clashes with the C
// library's). An ioctl, so every filter admits it. Fails where the file
// system keeps no generation (vfat, exFAT, FUSE); the caller then goes
// without it.
[[nodiscard]] inline int inode_generation(int fd, uint32_t *generation)
{
    constexpr unsigned long PLATFORM_GETVERSION = _IOR('v', 1, long);
    long gen = 0;
    if (ioctl(fd, PLATFORM_GETVERSION, &gen) != 0)
        return -1;
    // The kernel's generation is 32 bits wide, whatever the width of the
    // long it is copied into.
    *generation = static_cast<uint32_t>(gen);
    return 0;
}

// The kernel's file handle, with room for the short handles of ext4,
// f2fs, tmpfs and FUSE.
struct PlatformHandle {
    uint32_t bytes;
    int32_t type;
    unsigned char data[16];
};

// The file handle of the file open on fd (name_to_handle_at). Fails with
// ENOSYS under a system-call filter or on a kernel without the call, with
// EOVERFLOW for a handle longer than PlatformHandle holds, and with
// EOPNOTSUPP where the file system gives none; the caller then goes
// without it.
[[nodiscard]] inline int file_handle_of(int fd, PlatformHandle *h)
{
    if (PLATFORM_NR_NAME_TO_HANDLE_AT < 0 || calls_filtered()) {
        errno = ENOSYS;
        return -1;
    }
    memset(h, 0, sizeof *h);
    h->bytes = sizeof h->data;
    int mount_id;
    return static_cast<int>(syscall(PLATFORM_NR_NAME_TO_HANDLE_AT, fd, "", h, &mount_id, PLATFORM_AT_EMPTY_PATH));
}

// The file systems the program tells apart, by the magic number statfs
// gives. Unknown: statfs failed.
enum class FileSystem { Unknown, Other, Ext4, F2fs, Btrfs, Xfs, Tmpfs, Fuse };

[[nodiscard]] inline FileSystem file_system_of(int fd)
{
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0)
        return FileSystem::Unknown;
    switch (static_cast<uint32_t>(sf.f_type)) {
    case 0xEF53u: return FileSystem::Ext4; // ext2, ext3 and ext4 share it
    case 0xF2F52010u: return FileSystem::F2fs;
    case 0x9123683Eu: return FileSystem::Btrfs;
    case 0x58465342u: return FileSystem::Xfs;
    case 0x01021994u: return FileSystem::Tmpfs;
    case 0x65735546u: return FileSystem::Fuse;
    default: return FileSystem::Other;
    }
}

// Whether the running kernel's release is major.minor or later; false
// where it cannot be read.
[[nodiscard]] inline bool kernel_at_least(long major, long minor)
{
    struct utsname u;
    if (uname(&u) != 0)
        return false;
    char *end;
    const long got_major = strtol(u.release, &end, 10);
    const long got_minor = *end == '.' ? strtol(end + 1, nullptr, 10) : 0;
    return got_major > major || (got_major == major && got_minor >= minor);
}
