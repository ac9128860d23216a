// The walk, through the two commands that use it, ls -R and rm -r, over a
// tree that the input describes (names, depths, files, directories and
// links), with the tree changed under the walk at a chosen event (just
// before or after a directory read, an examination or an open): a level
// is removed, replaced by a new directory or by a link out of the tree,
// renamed, moved out of the tree, or given new entries. Descriptors may be made scarce, so that levels are closed and
// opened again. Beside the tree lies a directory that must never be
// reached. Checked:
// - nothing of the outside directory is ever listed or removed;
// - ls: every directory that no change touched is listed with exactly its
//   entries, or a failure is reported; with no change, everything is
//   listed and nothing reported;
// - rm: status 0 means the tree is gone; with no change, it is gone with
//   status 0 and no message; any failure is reported under the operand.
#include <dlfcn.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "commands.h"
#include "in_process.h"

namespace fs = std::filesystem;

namespace {

enum class Change { Remove, ReplaceDir, ReplaceLinkOut, Rename, MoveOut, AddEntries, Count };

struct Node {
    std::string path; // relative to the tree's root, "" for the root
    char type;        // 'd', '-', 'l'
    int parent;
    bool made;        // false where the path is too long to make
};

struct Plan {
    std::vector<Node> nodes;
    // The event at which the change is made, -1 for none: event 2k is just
    // before the k-th directory read, 2k + 1 just after it, before the
    // walk sees what it read.
    long change_at;
    Change change;
    int target;         // a directory node, or -1: the entry the read returned
    unsigned spare_fds; // 0: as many as the process has
};

std::string base, tree, outside;
Plan plan;
long events;
bool counting, changed, in_change;
std::string changed_path; // what the change was made to
int moves;

const char *const SENTINELS[] = {"outside-file", "outside-dir", "outside-dir/outside-inner"};

std::string at(const std::string &rel)
{
    return rel.empty() ? tree : tree + "/" + rel;
}

void make_change(const std::string &x)
{
    std::error_code ec;
    changed_path = x;
    const std::string away = base + "/away-" + std::to_string(moves++);
    switch (plan.change) {
    case Change::Remove:
        fs::remove_all(x, ec);
        break;
    case Change::ReplaceDir:
        fs::rename(x, away, ec);
        fs::create_directory(x, ec);
        fs::create_directory(x + "/fresh", ec);
        break;
    case Change::ReplaceLinkOut:
        fs::rename(x, away, ec);
        fs::create_directory_symlink(outside, x, ec);
        break;
    case Change::Rename:
        fs::rename(x, x + "-renamed", ec);
        break;
    case Change::MoveOut:
        fs::rename(x, outside + "/moved-in-" + std::to_string(moves), ec);
        break;
    case Change::AddEntries:
        for (const char *n : {"added-1", "added-2", "added-dir"})
            fs::create_directory(x + "/" + n, ec);
        break;
    case Change::Count:
        break;
    }
}

} // namespace

// Every directory read, examination and open of an entry by the commands
// is a pair of events, one just before the call and one just after it,
// before the caller sees the result: the change is made at one of them,
// to the chosen directory or to the entry the call is about. The
// harness's and the fuzzer's own calls pass through.
namespace {

std::string path_of(int dir_fd, const char *name)
{
    if (name[0] == '/')
        return name;
    std::string dir;
    if (dir_fd == AT_FDCWD) {
        char buf[4096];
        if (!getcwd(buf, sizeof buf))
            return "";
        dir = buf;
    } else {
        char buf[4096];
        const std::string fd_path = "/proc/self/fd/" + std::to_string(dir_fd);
        const ssize_t n = readlink(fd_path.c_str(), buf, sizeof buf - 1);
        if (n <= 0)
            return "";
        dir.assign(buf, static_cast<size_t>(n));
    }
    return dir + "/" + name;
}

void event(int dir_fd, const char *name)
{
    if (events++ != plan.change_at)
        return;
    const int saved = errno;
    in_change = true;
    std::string x;
    if (plan.target >= 0)
        x = at(plan.nodes[plan.target].path);
    else if (name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && name[0])
        x = path_of(dir_fd, name);
    // Only the tree is changed, so that a walk gone astray is seen.
    if (x.rfind(tree + "/", 0) == 0 || x == tree) {
        make_change(x);
        changed = true;
    }
    in_change = false;
    errno = saved;
}

template <class T> T real(const char *name)
{
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" struct dirent64 *readdir64(DIR *d)
{
    static auto call = real<struct dirent64 *(*)(DIR *)>("readdir64");
    if (!counting || in_change)
        return call(d);
    event(-1, nullptr);
    struct dirent64 *de = call(d);
    event(dirfd(d), de ? de->d_name : nullptr);
    return de;
}

extern "C" int fstatat64(int dir_fd, const char *name, struct stat64 *st, int flags)
{
    static auto call = real<int (*)(int, const char *, struct stat64 *, int)>("fstatat64");
    if (!counting || in_change)
        return call(dir_fd, name, st, flags);
    event(dir_fd, name);
    const int r = call(dir_fd, name, st, flags);
    event(dir_fd, name);
    return r;
}

extern "C" int openat64(int dir_fd, const char *name, int flags, ...)
{
    static auto call = real<int (*)(int, const char *, int, ...)>("openat64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (!counting || in_change)
        return call(dir_fd, name, flags, mode);
    event(dir_fd, name);
    const int r = call(dir_fd, name, flags, mode);
    event(dir_fd, name);
    return r;
}

namespace {

std::string name_from(FuzzedDataProvider &in)
{
    const uint8_t n = in.ConsumeIntegral<uint8_t>();
    if (n >= 250) // now and then a long name, for paths past the limit
        return std::string(in.ConsumeIntegralInRange<size_t>(100, 255), static_cast<char>('a' + n % 26));
    std::string s(1, static_cast<char>('a' + n % 26));
    if (n >= 26)
        s += static_cast<char>('a' + n / 26 % 26);
    return s;
}

void build(Plan &p)
{
    std::error_code ec;
    fs::remove_all(base, ec);
    if (mkdir(base.c_str(), 0755) != 0 || mkdir(tree.c_str(), 0755) != 0 || mkdir(outside.c_str(), 0755) != 0 ||
        mkdir((outside + "/outside-dir").c_str(), 0755) != 0)
        abort();
    for (const char *s : {"outside-file", "outside-dir/outside-inner"})
        close(open((outside + "/" + s).c_str(), O_WRONLY | O_CREAT, 0644));
    p.nodes[0].made = true;
    for (size_t i = 1; i < p.nodes.size(); i++) {
        const std::string path = at(p.nodes[i].path);
        p.nodes[i].made = false;
        if (!p.nodes[p.nodes[i].parent].made || path.size() >= 4095)
            continue;
        bool ok;
        if (p.nodes[i].type == 'd')
            ok = mkdir(path.c_str(), 0755) == 0;
        else if (p.nodes[i].type == 'l')
            ok = symlink(i % 2 ? outside.c_str() : "..", path.c_str()) == 0;
        else
            ok = close(open(path.c_str(), O_WRONLY | O_CREAT, 0644)) == 0;
        if (!ok)
            abort();
        p.nodes[i].made = true;
    }
}

bool sentinels_intact()
{
    struct stat st;
    for (const char *s : SENTINELS)
        if (lstat((outside + "/" + s).c_str(), &st) != 0)
            return false;
    return true;
}

int run_walk(int argc, char **argv)
{
    struct rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    if (plan.spare_fds) {
        const std::vector<int> open_now = open_descriptors();
        struct rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(open_now.back() + 1 + plan.spare_fds);
        setrlimit(RLIMIT_NOFILE, &low);
    }
    events = 0;
    changed = false;
    changed_path.clear();
    counting = true;
    const int status = argv[0][0] == 'l' ? ls_main(argc, argv) : rm_main(argc, argv);
    counting = false;
    setrlimit(RLIMIT_NOFILE, &old);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[4096];
    const char *tmp = getenv("TMPDIR");
    snprintf(tmpl, sizeof tmpl, "%s/quorvel-fuzz-walk-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(tmpl))
        abort();
    base = std::string(tmpl) + "/b";
    tree = base + "/tree";
    outside = base + "/outside";
    atexit([] {
        std::error_code ec;
        fs::remove_all(fs::path(base).parent_path(), ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    const bool removing = how & 1;
    const char *options = removing ? (how & 2 ? "-rf" : "-r") : (how & 2 ? "-Ras" : "-Ra");

    Plan p;
    p.nodes.push_back({"", 'd', -1, true});
    const int count = in.ConsumeIntegralInRange<int>(0, 40);
    std::set<std::string> taken = {""};
    for (int i = 0; i < count; i++) {
        std::vector<int> dirs;
        for (size_t k = 0; k < p.nodes.size(); k++)
            if (p.nodes[k].type == 'd')
                dirs.push_back(static_cast<int>(k));
        const int parent = dirs[in.ConsumeIntegralInRange<size_t>(0, dirs.size() - 1)];
        const uint8_t kind = in.ConsumeIntegral<uint8_t>() % 8;
        const char type = kind < 5 ? 'd' : kind < 7 ? '-' : 'l';
        const std::string &up = p.nodes[parent].path;
        const std::string path = (up.empty() ? "" : up + "/") + name_from(in);
        if (!taken.insert(path).second)
            continue;
        p.nodes.push_back({path, type, parent, false});
    }
    const uint16_t when = in.ConsumeIntegral<uint16_t>();
    p.change_at = when % 8 == 0 ? -1 : when / 8;
    p.change = static_cast<Change>(in.ConsumeIntegral<uint8_t>() % static_cast<int>(Change::Count));
    std::vector<int> dirs;
    for (size_t k = 0; k < p.nodes.size(); k++)
        if (p.nodes[k].type == 'd')
            dirs.push_back(static_cast<int>(k));
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, dirs.size());
    p.target = pick == dirs.size() ? -1 : dirs[pick];
    const uint8_t spare = in.ConsumeIntegral<uint8_t>();
    p.spare_fds = spare < 128 ? 0 : 2 + spare % 24;
    build(p);
    plan = p;

    const std::vector<std::string> args = {removing ? "rm" : "ls", options, tree};
    const RunResult r = run_entry(run_walk, args);

    if (!sentinels_intact())
        fail("the walk reached outside its tree: something outside was removed", args, &r);
    if (r.out.find("outside-") != std::string::npos)
        fail("the walk reached outside its tree: something outside was listed", args, &r);
    // Paths near the limit are reported as too long (4095 characters, 1023
    // in the total pass of -s), and few descriptors may not be enough for
    // even one level; short of both, a tree that nothing changed must be
    // walked whole with nothing reported.
    const bool sizes = how & 2;
    const size_t limit = removing || !sizes ? 4095 : 1023;
    bool too_long = false;
    for (const Node &n : p.nodes)
        too_long |= at(n.path).size() + 64 >= limit;
    const bool strict = !changed && !too_long && (p.spare_fds == 0 || p.spare_fds >= 6);

    if (removing) {
        struct stat st;
        const bool gone = lstat(tree.c_str(), &st) != 0;
        if (r.status != 0 && r.status != 1 && r.status != 255)
            fail("a status rm does not have", args, &r);
        if (r.status == 0 && (!gone || !r.err.empty()))
            fail("rm succeeded but the tree is still there, or it reported a failure", args, &r);
        if (strict && (r.status != 0 || !gone))
            fail("rm of an unchanged tree failed", args, &r);
        if (r.status != 0 && r.err.rfind("rm failed for " + tree + ", ", 0) != 0)
            fail("rm failed without saying so under the operand", args, &r);
        return 0;
    }

    if (r.status != 0 && r.status != 255)
        fail("a status ls does not have", args, &r);
    // The listing: an empty line and "PATH:" before each directory's names.
    std::map<std::string, std::vector<std::string>> listed;
    std::vector<std::string> *current = nullptr;
    size_t from = 0;
    bool header_next = false;
    while (from < r.out.size()) {
        const size_t nl = r.out.find('\n', from);
        if (nl == std::string::npos)
            fail("output that does not end with a line end", args, &r);
        std::string line = r.out.substr(from, nl - from);
        from = nl + 1;
        if (line.empty()) {
            header_next = true;
            continue;
        }
        if (header_next) {
            if (line.back() != ':')
                fail("an empty line that no header follows", args, &r);
            line.pop_back();
            if (listed.count(line))
                fail("a directory listed twice", args, &r);
            current = &listed[line];
            header_next = false;
            continue;
        }
        if (!current)
            fail("names before the first header", args, &r);
        if (sizes) {
            if (line.rfind("total ", 0) == 0)
                continue;
            const size_t sp = line.find(' ');
            if (sp == std::string::npos)
                fail("a size line without its size", args, &r);
            line = line.substr(sp + 1);
        }
        current->push_back(line);
    }

    // What each directory held, and which directories a change touched.
    std::map<std::string, std::vector<std::string>> held;
    for (const Node &n : p.nodes)
        if (n.type == 'd' && n.made)
            held[at(n.path)];
    for (size_t k = 1; k < p.nodes.size(); k++) {
        const Node &n = p.nodes[k];
        if (n.made)
            held[at(p.nodes[n.parent].path)].push_back(n.path.substr(n.path.rfind('/') + 1));
    }
    const std::string &target = changed_path;
    const std::string target_parent = target.substr(0, target.rfind('/'));
    for (auto &[dir, names] : held) {
        const bool touched = changed && (dir == target || dir.rfind(target + "/", 0) == 0 || dir == target_parent);
        if (touched)
            continue;
        auto got = listed.find(dir);
        std::vector<std::string> want = names, have;
        if (got != listed.end())
            have = got->second;
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        if (want == have)
            continue;
        if (r.err.empty())
            fail("a directory listed in part, or not at all, with no failure reported", args, &r);
        if (strict)
            fail("an unchanged tree listed in part", args, &r);
    }
    if (strict && !r.err.empty())
        fail("a failure reported on an unchanged tree", args, &r);
    return 0;
}
