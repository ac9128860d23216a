// The end-to-end harness: process runner, fixture builders and the suite's main.
#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace e2e {
namespace {

// Runs the program under test as a child process with a fixed environment and collects its output,
// error text and status, and builds the file trees it works on. The suite's main fills these three
// values from the command line before any test runs, and start() reads them to form each command.
// start() forks and hands back a Process holding the parent's pipe ends; wait() feeds the input,
// drains both output streams against a deadline and reaps the child, so each started Process needs
// one wait(). Fixture builders report trouble as test failures rather than return codes.
std::string g_exe;
std::vector<std::string> g_emu;
std::string g_abi = "host";

// Runs only between fork and exec. _exit skips the exit handlers and stdio flushing that the child
// inherited from the suite, so buffered suite output isn't written twice. A setup failure
// therefore shows up as status 127.
[[noreturn]] void die_in_child(const char *what)
{
    dprintf(2, "harness: %s: %s\n", what, strerror(errno));
    _exit(127);
}

void set_nonblock(int fd)
{
    // The current flags are read first because F_SETFL replaces the whole set of status flags.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The monotonic clock is not moved when the system time is set, so deadlines computed from it
// hold.
double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int remove_entry(const char *path, const struct stat *, int type, FTW *)
{
    if (type == FTW_DP)
        return rmdir(path) == 0 || errno == ENOENT ? 0 : 0;
    unlink(path);
    return 0;
}

// Gives the owner full rights on every directory, so the removal can enter them.
int open_up(const char *path, const struct stat *st, int type, FTW *)
{
    // FTW_DNR marks a directory that could not be read, which is just the kind that needs opening
    // up. The mask 07777 drops the file type bits and keeps the rest: mode 0055 becomes 0755.
    if (type == FTW_D || type == FTW_DNR)
        chmod(path, (st->st_mode & 07777) | 0700);
    return 0;
}

} // namespace

const std::string &exe_path() { return g_exe; }
const std::vector<std::string> &emulator() { return g_emu; }
const std::string &abi() { return g_abi; }

// For the host the suite's own long is measured, on the footing that both are built for the same
// machine; an ABI name not listed here counts as 64-bit.
int target_long_bits()
{
    if (g_abi == "x86" || g_abi == "armeabi-v7a")
        return 32;
    if (g_abi == "host")
        return sizeof(long) * 8;
    return 64;
}

bool is_root() { return geteuid() == 0; }

Process start(const std::vector<std::string> &args, const RunOptions &opts)
{
    // A pair stays at -1 when its stream is a file or is closed. Close-on-exec keeps the original
    // pipe ends out of the started program; the copies dup2 makes on 0, 1 and 2 lose that flag and
    // survive.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2];
    const bool pipe_stdin = opts.stdin_path.empty();
    const bool pipe_stdout = opts.stdout_path.empty() && !opts.stdout_closed;
    if ((pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (pipe_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }

    // The command is the emulator's words, if any, then the executable, then the arguments. The
    // pointers in argv point into these strings, so full must be complete before they are taken
    // and must outlive the exec.
    std::vector<std::string> full = g_emu;
    full.push_back(g_exe);
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : full)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The program gets this list instead of the suite's environment, so time zone and locale don't
    // vary with the machine. Only the sanitizer options are passed through from outside.
    std::vector<std::string> env_strings = {"TZ=UTC", "LC_ALL=C", "PATH=/usr/bin:/bin"};
    env_strings.insert(env_strings.end(), opts.env.begin(), opts.env.end());
    if (const char *a = getenv("ASAN_OPTIONS"))
        env_strings.push_back(std::string("ASAN_OPTIONS=") + a);
    if (const char *u = getenv("UBSAN_OPTIONS"))
        env_strings.push_back(std::string("UBSAN_OPTIONS=") + u);
    std::vector<char *> envp;
    for (auto &s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return {};
    }
    if (pid == 0) {
        if (pipe_stdin) {
            dup2(in_pipe[0], 0);
        } else {
            // The redirection files are opened before chdir, so relative paths here are taken from
            // the suite's directory, not from opts.cwd.
            int fd = open(opts.stdin_path.c_str(), O_RDONLY);
            if (fd < 0)
                die_in_child("stdin");
            dup2(fd, 0);
            close(fd);
        }
        if (opts.stdout_closed) {
            close(1);
        } else if (pipe_stdout) {
            dup2(out_pipe[1], 1);
        } else {
            int flags = O_WRONLY | O_CREAT | (opts.stdout_append ? O_APPEND : O_TRUNC);
            int fd = open(opts.stdout_path.c_str(), flags, 0644);
            if (fd < 0)
                die_in_child("stdout");
            dup2(fd, 1);
            close(fd);
        }
        // From here on die_in_child writes into the pipe, so its message arrives in Result::err;
        // the earlier failures go to the suite's own standard error.
        dup2(err_pipe[1], 2);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
            die_in_child("chdir");
        // wait() ignores SIGPIPE in the suite, and an ignored signal stays ignored across exec.
        // Without this reset, a later child would see EPIPE where it should be killed.
        signal(SIGPIPE, SIG_DFL);
        // Limits come after the redirections: a low descriptor limit leaves open descriptors alone
        // but could make the opens above fail.
        if (opts.max_open_files > 0) {
            const rlimit lim = {static_cast<rlim_t>(opts.max_open_files),
                                static_cast<rlim_t>(opts.max_open_files)};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                die_in_child("setrlimit");
        }
        if (opts.max_stack_bytes > 0) {
            const rlimit lim = {static_cast<rlim_t>(opts.max_stack_bytes),
                                static_cast<rlim_t>(opts.max_stack_bytes)};
            if (setrlimit(RLIMIT_STACK, &lim) != 0)
                die_in_child("setrlimit");
        }
        // execve returns only on failure. It does no PATH search, so argv[0] has to be a usable
        // path by now.
        execve(argv[0], argv.data(), envp.data());
        die_in_child(argv[0]);
    }

    Process p;
    p.pid = pid;
    p.in = opts.in;
    p.timeout_seconds = opts.timeout_seconds;
    if (pipe_stdin) {
        // The parent must drop its copies of the child's ends. While it held the write end of an
        // output pipe, wait() would never read end of file there.
        close(in_pipe[0]);
        p.in_fd = in_pipe[1];
        // A full pipe must not block the suite here: the child may itself be blocked on output
        // that only wait() can drain, and neither would move.
        set_nonblock(p.in_fd);
    }
    if (pipe_stdout) {
        close(out_pipe[1]);
        p.out_fd = out_pipe[0];
    }
    close(err_pipe[1]);
    p.err_fd = err_pipe[0];
    return p;
}

// Serves all three pipes in one poll loop until each is closed, then reaps the child. The timeout
// counts from this call, not from start(). The Process is left with no descriptors and no pid, so
// a second call returns a default Result with status -1.
Result wait(Process &p)
{
    Result r;
    if (p.pid < 0)
        return r;
    // A program that exits without reading its input would otherwise kill the suite on the next
    // write; now the write fails with EPIPE and is handled below.
    signal(SIGPIPE, SIG_IGN);
    size_t in_off = 0;
    // With nothing to send, closing at once gives the program end of file on its first read.
    if (p.in_fd >= 0 && p.in.empty()) {
        close(p.in_fd);
        p.in_fd = -1;
    }
    const double deadline = now_seconds() + p.timeout_seconds;
    while (p.in_fd >= 0 || p.out_fd >= 0 || p.err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (p.in_fd >= 0)
            fds[n++] = {p.in_fd, POLLOUT, 0};
        if (p.out_fd >= 0)
            fds[n++] = {p.out_fd, POLLIN, 0};
        if (p.err_fd >= 0)
            fds[n++] = {p.err_fd, POLLIN, 0};
        int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
        if (left_ms <= 0) {
            r.timed_out = true;
            kill(p.pid, SIGKILL);
            break;
        }
        // When a signal interrupts poll, revents keep the zeros set above, so the pass below does
        // nothing and the loop goes round again.
        if (poll(fds, n, std::min(left_ms, 1000)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            int fd = fds[i].fd;
            if (fd == p.in_fd) {
                // A write may take only part of the input. Of 100000 bytes, if the pipe takes
                // 65536, in_off becomes 65536 and the next round offers the other 34464.
                ssize_t w = write(fd, p.in.data() + in_off, p.in.size() - in_off);
                if (w > 0)
                    in_off += w;
                if (w < 0 && errno != EAGAIN) {
                    close(p.in_fd); // the program stopped reading
                    p.in_fd = -1;
                } else if (in_off == p.in.size()) {
                    // Closing after the last byte is what tells the program that its input has
                    // ended.
                    close(p.in_fd);
                    p.in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            // One read per ready descriptor, so a busy stream can't starve the other. A closed
            // pipe also sets revents, and the read then returns 0 and ends that stream.
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                (fd == p.out_fd ? r.out : r.err).append(buf, got);
            } else if (got == 0 || errno != EINTR) {
                close(fd);
                (fd == p.out_fd ? p.out_fd : p.err_fd) = -1;
            }
        }
    }
    // Leaving the loop early, as on a timeout, can leave pipes open; they are closed here before
    // the child is reaped.
    for (int *fd : {&p.in_fd, &p.out_fd, &p.err_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    int status = 0;
    while (true) {
        // A program can close its streams and keep running, so the deadline still applies: waitpid
        // is polled every 2 ms without blocking. Once the child has been sent SIGKILL, a blocking
        // wait is used instead.
        pid_t w = waitpid(p.pid, &status, r.timed_out ? 0 : WNOHANG);
        if (w == p.pid)
            break;
        if (w < 0 && errno != EINTR)
            break;
        if (w == 0) {
            if (now_seconds() > deadline) {
                r.timed_out = true;
                kill(p.pid, SIGKILL);
            } else {
                usleep(2000);
            }
        }
    }
    p.pid = -1;
    // A timeout wins over the SIGKILL status it caused. Other deaths by signal follow the shell's
    // convention: SIGSEGV, 11 on Linux, gives 139.
    if (r.timed_out)
        r.status = -1;
    else if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.status = 128 + WTERMSIG(status);
    return r;
}

Result run(const std::vector<std::string> &args, const RunOptions &opts)
{
    Process p = start(args, opts);
    return wait(p);
}

// Inside single quotes the shell treats every character but the quote itself as literal. That one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s', and an empty
// string becomes ''.
std::string quote(std::string_view s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string sh(const std::string &cmd)
{
    std::string out;
    FILE *fp = popen(cmd.c_str(), "r");
    if (!fp) {
        ADD_FAILURE() << "popen: " << cmd;
        return out;
    }
    char buf[65536];
    size_t n;
    // The output is read to its end before pclose, which waits for the command; a command with
    // much to print would otherwise stall on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    int status = pclose(fp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "command failed: " << cmd;
    return out;
}

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quorvel-e2e-XXXXXX";
    // mkdtemp replaces the six X characters in place, so templ holds the real name afterwards.
    if (!mkdtemp(templ.data()))
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    path_ = templ;
}

TempDir::~TempDir()
{
    // Two walks: the first makes directories enterable, the second deletes. FTW_PHYS keeps both
    // from following symbolic links out of the tree, and FTW_DEPTH reports a directory after its
    // contents, when rmdir can succeed.
    nftw(path_.c_str(), open_up, 64, FTW_PHYS);
    nftw(path_.c_str(), remove_entry, 64, FTW_PHYS | FTW_DEPTH);
}

std::string TempDir::operator/(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

// The assertions return from this function only; the calling test goes on with the failure
// recorded. A mode without write permission works for a new file, since the mode doesn't restrict
// the descriptor that creates it.
void make_file(const std::string &path, std::string_view content, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    size_t off = 0;
    while (off < content.size()) {
        ssize_t w = write(fd, content.data() + off, content.size() - off);
        ASSERT_GT(w, 0) << path;
        off += w;
    }
    close(fd);
    // The umask removes bits from the mode given to open: 0666 under umask 022 creates 0644. chmod
    // sets the exact mode.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void make_dir(const std::string &path, mode_t mode)
{
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path << ": " << strerror(errno);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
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
    // Strictly less, to leave room for the terminating null copied below.
    ASSERT_LT(path.size(), sizeof addr.sun_path) << "socket path too long: " << path;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // bind creates the socket's entry in the file system, and the entry remains after the
    // descriptor is closed.
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Saved because close may change errno before the message is built.
    int saved = errno;
    close(fd);
    ASSERT_EQ(rc, 0) << path << ": " << strerror(saved);
}

void make_tree(const std::string &base, std::initializer_list<Node> nodes)
{
    for (const Node &n : nodes) {
        const std::string path = base + "/" + n.path;
        switch (n.kind) {
        case Kind::File:
            // Mode 0 selects the default, so a file with no permissions at all has to come from
            // make_file directly.
            make_file(path, n.content, n.mode ? n.mode : 0644);
            break;
        case Kind::Dir:
            make_dir(path, n.mode ? n.mode : 0755);
            break;
        case Kind::Symlink:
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
    return lstat(path.c_str(), &st) == 0;
}

struct stat lstat_of(const std::string &path)
{
    // Zeroed, so a failed lstat returns a defined value along with the test failure.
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

std::vector<std::string> list_names(const std::string &dir)
{
    std::vector<std::string> names = stream_names(dir);
    std::sort(names.begin(), names.end());
    return names;
}

RunOptions in_dir(const TempDir &dir)
{
    RunOptions opts;
    opts.cwd = dir.path();
    return opts;
}

std::string random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // The top 8 bits of each 32-bit output become one byte. The standard fixes this generator's
    // sequence, so a seed gives the same bytes with every library.
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(gen() >> 24);
    return s;
}

} // namespace e2e

void PrintTo(const e2e::Result &r, std::ostream *os)
{
    *os << "status " << r.status << ", stdout \"" << r.out << "\", stderr \"" << r.err << "\"";
}

int main(int argc, char **argv)
{
    // GoogleTest takes its own flags out of argv first; whatever the loop below doesn't recognise
    // is a usage error, and so is an option whose value is missing.
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i];
        if (a == "--exe" && i + 1 < argc)
            e2e::g_exe = argv[++i];
        else if (a == "--emu" && i + 1 < argc)
            e2e::g_emu.push_back(argv[++i]);
        else if (a == "--abi" && i + 1 < argc)
            e2e::g_abi = argv[++i];
        else {
            fprintf(stderr, "usage: %s --exe PATH [--emu PROGRAM] [--abi NAME] [gtest flags]\n", argv[0]);
            return 2;
        }
    }
    if (e2e::g_exe.empty() || access(e2e::g_exe.c_str(), X_OK) != 0) {
        fprintf(stderr, "%s: no executable to test (--exe %s)\n", argv[0], e2e::g_exe.c_str());
        return 2;
    }
    char resolved[PATH_MAX];
    // The path is made absolute because the child may change directory before it execs.
    if (realpath(e2e::g_exe.c_str(), resolved))
        e2e::g_exe = resolved;
    for (auto &emu : e2e::g_emu) {
        // A bare name is looked up through the shell, since execve won't search PATH; a name with
        // a slash is used as given.
        if (emu.find('/') == std::string::npos) {
            std::string found = e2e::sh("command -v " + e2e::quote(emu));
            while (!found.empty() && found.back() == '\n')
                found.pop_back();
            if (found.empty()) {
                fprintf(stderr, "%s: emulator %s not found\n", argv[0], emu.c_str());
                return 2;
            }
            emu = found;
        }
    }
    return RUN_ALL_TESTS();
}
