// The fixture builders and the queries tests make of what is on disk
// afterwards, with the small text helpers the tests share.
#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace e2e {

// Removes one entry of a fixture; a failure to clean up is a failure of the
// test that left it, except for an entry already gone.
static int remove_entry(const char *path, const struct stat *, int type, FTW *)
{
    // The depth-first walk in the destructor reports a directory as FTW_DP after its contents,
    // when rmdir can succeed. Everything else, symbolic links included, goes through unlink.
    const bool gone = (type == FTW_DP ? rmdir(path) : unlink(path)) == 0;
    if (!gone && errno != ENOENT)
        ADD_FAILURE() << "cleaning up " << path << ": " << strerror(errno);
    // Zero tells nftw to go on, so one entry that cannot be removed does not stop the rest from
    // being cleaned up.
    return 0;
}

// Gives the owner full rights on every directory, so the removal can enter them.
static int open_up(const char *path, const struct stat *st, int type, FTW *)
{
    // The mask keeps the set-id and sticky bits while 0700 is added: 0500 becomes 0700 and 01055
    // becomes 01755.
    if (type == FTW_D || type == FTW_DNR)
        chmod(path, (st->st_mode & 07777) | 0700);
    return 0;
}

double seconds_now()
{
    timespec ts;
    // Wall clock changes do not move this clock, so deadlines built on it hold; only the
    // difference of two readings means something.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quorvel-e2e-XXXXXX";
    // mkdtemp writes the real name over the X characters in templ. path_ is filled only on
    // success, and the destructor takes an empty path_ to mean there is nothing to remove.
    if (mkdtemp(templ.data()))
        path_ = templ;
    else
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
}

TempDir::~TempDir()
{
    if (path_.empty())
        return;
    // Two walks are needed: the first goes from the top down to open directories, the second from
    // the bottom up because rmdir wants them empty. FTW_PHYS keeps both from following symbolic
    // links out of the fixture.
    nftw(path_.c_str(), open_up, 64, FTW_PHYS);
    if (nftw(path_.c_str(), remove_entry, 64, FTW_PHYS | FTW_DEPTH) != 0 && errno != ENOENT)
        ADD_FAILURE() << "cleaning up " << path_ << ": " << strerror(errno);
}

std::string TempDir::operator/(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

void make_file(const std::string &path, std::string_view content, mode_t mode)
{
    // An existing file is emptied and reused. The ASSERT macros return from this function only, so
    // a caller goes on after a failure.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    size_t off = 0;
    // write may take fewer bytes than it was given, so the rest is offered again from off.
    while (off < content.size()) {
        ssize_t w = write(fd, content.data() + off, content.size() - off);
        ASSERT_GT(w, 0) << path;
        off += w;
    }
    close(fd);
    // The mode given to open is cut by the umask and ignored for an existing file, so it is set
    // again here: under umask 022, 0666 would otherwise end up as 0644.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void make_dir(const std::string &path, mode_t mode)
{
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path << ": " << strerror(errno);
    // mkdir applies the umask as well; chmod gives the exact mode asked for.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Nests the directories of names inside base, working from one descriptor to the next so that the
// whole path may exceed what a system call accepts. Returns a descriptor of the deepest directory,
// which the caller must close, or -1 after a failure.
int make_chain(const std::string &base, const std::vector<std::string> &names, const std::string &extra, int count,
               std::vector<std::string> *paths)
{
    if (paths)
        *paths = {base};
    std::string path = base;
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(fd, 0) << base << ": " << strerror(errno);
    for (size_t i = 0; i < names.size() && fd >= 0; i++) {
        // The extra file goes into each new directory but the deepest, and not into base: for
        // names a, b, c it is created in a and in a/b.
        if (i > 0 && !extra.empty()) {
            const int f = openat(fd, extra.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            EXPECT_GE(f, 0) << "create " << extra << ": " << strerror(errno);
            close(f);
        }
        const char *name = names[i].c_str();
        // Stays -1 if either step below fails, which ends both this loop and the one that makes
        // entries.
        int next = -1;
        if (mkdirat(fd, name, 0755) != 0)
            ADD_FAILURE() << "mkdirat " << names[i].substr(0, 20) << ": " << strerror(errno);
        else if ((next = openat(fd, name, O_RDONLY | O_DIRECTORY)) < 0)
            ADD_FAILURE() << "open " << names[i].substr(0, 20) << ": " << strerror(errno);
        close(fd);
        fd = next;
        // Used only as text for the caller's list and never handed to the kernel, so its length
        // does not matter.
        path += "/" + names[i];
        if (paths)
            paths->push_back(path);
    }
    // Starting at 100000 gives names of equal length, whose sorted order is their numeric order: a
    // count of 3 makes entry100000 to entry100002. mknodat makes each one without opening it.
    for (int i = 0; i < count && fd >= 0; i++)
        EXPECT_EQ(mknodat(fd, ("entry" + std::to_string(100000 + i)).c_str(), S_IFREG | 0644, 0), 0);
    return fd;
}

void make_symlink(const std::string &target, const std::string &path)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << strerror(errno);
}

void make_fifo(const std::string &path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path << ": " << strerror(errno);
}

void make_socket(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating null that the memcpy below copies too.
    ASSERT_LT(path.size(), sizeof addr.sun_path) << "socket path too long: " << path;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // bind creates the entry on disk, and it stays there after the descriptor is closed.
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Kept because close may change errno before the message is built.
    int saved = errno;
    close(fd);
    ASSERT_EQ(rc, 0) << path << ": " << strerror(saved);
}

void make_tree(const std::string &base, std::initializer_list<Node> nodes)
{
    // Entries are made in list order, so a directory must come before what it holds, and base must
    // already exist.
    for (const Node &n : nodes) {
        const std::string path = base + "/" + n.path;
        switch (n.kind) {
        case Kind::File:
            // A mode of 0 selects the default, here and for directories; the other kinds ignore
            // the mode.
            make_file(path, n.content, n.mode ? n.mode : 0644);
            break;
        case Kind::Dir:
            make_dir(path, n.mode ? n.mode : 0755);
            break;
        case Kind::Symlink:
            // For a link, content holds the target text, which need not name anything that exists.
            make_symlink(n.content, path);
            break;
        case Kind::Fifo:
            make_fifo(path);
            break;
        case Kind::Socket:
            make_socket(path);
            break;
        }
    }
}

std::string read_file(const std::string &path)
{
    std::string data;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        ADD_FAILURE() << path << ": " << strerror(errno);
        return data;
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        data.append(buf, n);
    close(fd);
    return data;
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the entry itself, so a dangling link exists. Any error, not only a missing
    // entry, gives false.
    return lstat(path.c_str(), &st) == 0;
}

struct stat lstat_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << strerror(errno);
    return st;
}

std::string link_text(const std::string &path)
{
    char buf[8192];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    EXPECT_GE(n, 0) << path << ": " << strerror(errno);
    return n < 0 ? std::string() : std::string(buf, n);
}

std::vector<std::string> stream_names(const std::string &dir)
{
    // Names keep the order in which the directory delivers them; list_names is the sorted form.
    std::vector<std::string> names;
    DIR *dp = opendir(dir.c_str());
    if (!dp) {
        ADD_FAILURE() << dir << ": " << strerror(errno);
        return names;
    }
    while (dirent *de = readdir(dp)) {
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
            names.emplace_back(de->d_name);
    }
    closedir(dp);
    return names;
}

std::vector<std::string> stream_names(int dir_fd)
{
    std::vector<std::string> names;
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
    // dir_fd stays open for the caller. The offset is shared, so reading here moves that of dir_fd
    // too.
    int fd = dup(dir_fd);
    DIR *dp = fd < 0 ? nullptr : fdopendir(fd);
    if (!dp) {
        ADD_FAILURE() << "fdopendir: " << strerror(errno);
        // fdopendir takes over the descriptor only when it succeeds.
        if (fd >= 0)
            close(fd);
        return names;
    }
    rewinddir(dp); // the duplicate shares the offset of any earlier read
    while (dirent *de = readdir(dp)) {
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
            names.emplace_back(de->d_name);
    }
    closedir(dp);
    return names;
}

std::vector<std::string> list_names(const std::string &dir)
{
    return sorted(stream_names(dir));
}

RunOptions in_dir(const TempDir &dir)
{
    RunOptions opts;
    // Only the path is kept, so dir must outlive the runs made with these options.
    opts.cwd = dir.path();
    return opts;
}

std::string random_bytes(size_t n, uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes with any C++
    // library.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(gen() >> 24);
    return s;
}

std::string random_input(std::mt19937 &rng, const std::vector<std::string> &pieces, size_t n_pieces)
{
    std::string s;
    for (size_t i = 0; i < n_pieces; i++) {
        // About one step in four adds an arbitrary byte, null included; the others add a whole
        // piece. n_pieces counts steps, not bytes, and pieces must not be empty because its size
        // is a divisor. Changing the order of the draws changes the input each seed gives.
        if (rng() % 4 == 0)
            s += static_cast<char>(rng() % 256);
        else
            s += pieces[rng() % pieces.size()];
    }
    return s;
}

std::vector<std::string> split_lines(const std::string &s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    // "a\n\nb" gives a, an empty line and b. A final newline adds no extra line, and empty text
    // gives no lines.
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    return v;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> sorted_lines(const std::string &s)
{
    return sorted(split_lines(s));
}

Exchanger::Exchanger(const std::string &a, const std::string &b) : pid_(fork())
{
    if (pid_ == 0) {
        // The child swaps the two paths until it is killed and never gets back into the test's
        // code.
        for (;;)
            syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    EXPECT_GT(pid_, 0) << "fork: " << strerror(errno);
}

Exchanger::~Exchanger()
{
    // After a failed fork pid_ is -1, and kill would take that to mean every process it may
    // signal.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status;
    // Once this returns the child is gone, so no further swap can happen.
    waitpid(pid_, &status, 0);
}

static bool quietly(const std::string &cmd)
{
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

ImageMount::~ImageMount()
{
    // Unmounting comes first, since a loop device cannot be let go while a file system on it is
    // mounted.
    if (mounted_)
        quietly("umount " + quote(mnt_));
    if (!loop_.empty())
        quietly("losetup -d " + loop_);
}

bool ImageMount::make_image(const std::string &img, const std::string &size, const std::string &mkfs,
                            const std::string &package)
{
    // Comes before the root check, so it also runs where mounting is impossible.
    test_labels::require_suite_suffix("Mount");
    if (!is_root()) {
        why_not_ = "mounting needs root";
        return false;
    }
    make_dir(mnt_);
    img_ = img;
    // The first word alone is wanted for the message: "mkfs.ext4 -q -F" gives mkfs.ext4, and a
    // command without spaces is taken whole.
    const std::string program = mkfs.substr(0, mkfs.find(' '));
    // mkfs stays unquoted so that the shell splits off its options.
    if (!quietly("truncate -s " + size + " " + quote(img)) || !quietly(mkfs + " " + quote(img))) {
        why_not_ = program + " is missing (package " + package + ")";
        return false;
    }
    return true;
}

FoldingMount::FoldingMount(const TempDir &dir, const std::string &type) : ImageMount(dir / "mnt")
{
    const std::string img = dir / "fs.img";
    const bool vfat = type == "vfat";
    if (!make_image(img, "32M", vfat ? "mkfs.vfat" : "mkfs.exfat", vfat ? "dosfstools" : "exfatprogs"))
        return;
    // The kernel's driver is tried first. mount sets up this loop device itself and umount
    // releases it, so loop_ stays empty on this path.
    if (quietly("mount -o loop -t " + type + " " + quote(img) + " " + quote(mnt_))) {
        mounted_ = true;
        return;
    }
    if (vfat) {
        mounted_ = quietly("fusefat -o rw+ " + quote(img) + " " + quote(mnt_));
        if (!mounted_)
            why_not_ = "neither the kernel nor fusefat (package fusefat) could mount vfat";
        return;
    }
    // exfat-fuse wants a block device.
    char dev[64] = {};
    if (FILE *p = popen(("losetup -f --show " + quote(img) + " 2>/dev/null").c_str(), "r")) {
        // losetup prints nothing on standard output when it fails, so dev, and then loop_, ends up
        // empty and no mount is tried.
        if (!fgets(dev, sizeof dev, p))
            dev[0] = '\0';
        pclose(p);
    }
    // Drops the newline: "/dev/loop3\n" becomes "/dev/loop3".
    loop_ = std::string(dev, strcspn(dev, "\n"));
    mounted_ = !loop_.empty() && quietly("mount.exfat-fuse " + loop_ + " " + quote(mnt_));
    if (!mounted_)
        why_not_ = "neither the kernel nor exfat-fuse (package exfat-fuse) could mount exFAT";
}

Ext4Mount::Ext4Mount(const TempDir &dir, int inodes, const std::string &features) : ImageMount(dir / "ext4")
{
    const std::string img = dir / "ext4.img";
    const std::string options = features.empty() ? "" : " -O " + quote(features);
    if (!make_image(img, "128M", "mkfs.ext4 -q -F -N " + std::to_string(inodes) + options, "e2fsprogs"))
        return;
    mounted_ = quietly("mount -o loop -t ext4 " + quote(img) + " " + quote(mnt_));
    if (!mounted_)
        why_not_ = "the kernel could not mount an ext4 image through a loop device";
}

std::string on_folding_mounts(const std::function<void(const FoldingMount &)> &body)
{
    std::string skipped;
    for (const std::string type : {"vfat", "exfat"}) {
        SCOPED_TRACE(type);
        // Declared before fs and so destroyed after it: the file system is unmounted before the
        // directory holding its mount point is removed.
        TempDir dir;
        FoldingMount fs(dir, type);
        if (fs.mounted())
            body(fs);
        else
            skipped += type + ": " + fs.why_not() + "; ";
    }
    // Empty when body ran on both types; otherwise it names each type left out and why, for the
    // test to report.
    return skipped;
}

} // namespace e2e
