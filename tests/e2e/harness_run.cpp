// The process runner: starts the executable under test with its input,
// output and limits, collects what it writes, and checks a run against a Row.
#include "harness.h"
#include "harness_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace e2e {

// What set_target stores here is used by every later start; the tests run only after main has
// called it.
static std::string g_exe;
static std::string g_oracle;
static std::vector<std::string> g_emu;
static std::string g_abi = "host";

// Ends a forked child before it becomes the program. _exit skips the exit handlers and the stdio
// buffers copied from the suite, which would otherwise be flushed twice. The message goes to
// whatever descriptor 2 is at that moment.
[[noreturn]] static void die_in_child(const char *what)
{
    dprintf(2, "harness: %s: %s\n", what, strerror(errno));
    _exit(127);
}

#if defined(__x86_64__)
// The value the kernel gives a filter for calls made by code built like the suite itself.
constexpr unsigned AUDIT_ARCH_SELF = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned AUDIT_ARCH_SELF = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned AUDIT_ARCH_SELF = AUDIT_ARCH_I386;
#elif defined(__arm__)
constexpr unsigned AUDIT_ARCH_SELF = AUDIT_ARCH_ARM;
#endif

// The suite's own numbers for a call.
static std::vector<long> own_call_numbers(Call call)
{
    switch (call) {
    case Call::write: return {SYS_write};
#if defined(SYS_sendfile64)
    // Where there are two numbers for sendfile, a library may use either, so both must be trapped.
    case Call::sendfile: return {SYS_sendfile, SYS_sendfile64};
#else
    case Call::sendfile: return {SYS_sendfile};
#endif
    case Call::splice: return {SYS_splice};
    case Call::copy_file_range: return {SYS_copy_file_range};
    case Call::statx: return {SYS_statx};
    case Call::name_to_handle_at: return {SYS_name_to_handle_at};
    case Call::renameat2: return {SYS_renameat2};
    }
    return {};
}

// The argument that holds a call's flags, for a trap that looks at them.
static int flags_argument(Call call)
{
    // Counted from zero: renameat2 takes two directory and path pairs, then the flags. -1 means
    // that flags are not looked at.
    return call == Call::renameat2 ? 4 : -1;
}

// The architecture and the numbers of the calls that reach the kernel for
// the program under test: a 32-bit x86 program that an x86_64 suite runs
// makes its own; an emulated program's calls are made by the emulator,
// which runs as the suite does.
static unsigned call_arch();
static std::vector<long> call_numbers(Call call);

// Puts a filter on the calling process under which each of calls kills it;
// false when that cannot be done. A call of another architecture than
// arch passes.
static bool trap_calls(unsigned arch, const std::vector<std::pair<long, int>> &calls)
{
    // Jump offsets count the instructions to skip, so they must match what is pushed per call:
    // three instructions without a flags test, five with one. Adding an instruction means changing
    // the offsets.
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    // The same number means different calls on different architectures, so this comes first; a
    // match skips the allowing return below.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const auto &[nr, flags_arg] : calls) {
        // Loaded anew for each entry, because a flags test leaves the flags in the accumulator.
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (flags_arg < 0) {
            // Another number skips the trap and lands on the next entry.
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        } else {
            // The low 32 bits of the flags (every ABI here is little-endian).
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 3));
            // Each argument takes 8 bytes, so argument 4 lies 32 bytes into args.
            code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                    static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * flags_arg)));
            // Zero flags skip the trap, so a plain renameat2 passes while one with RENAME_EXCHANGE
            // does not.
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
        }
        // The call is not carried out and the process gets SIGSYS, which ends it unless it handles
        // that signal. wait() then reports 128 + 31 = 159, as SIGSYS is 31 on these architectures.
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog = {static_cast<unsigned short>(code.size()), code.data()};
    // Without privileges the kernel accepts a filter only after no_new_privs is set, hence the
    // order. Both settings survive execve, so a child can apply them before it becomes the
    // program.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

static bool trap_calls(const std::vector<TrappedCall> &calls)
{
    std::vector<std::pair<long, int>> numbers;
    for (const TrappedCall &c : calls) {
        // One named call may stand for several numbers. The flags test is used only if the trap
        // asks for it and the call has a known flags argument; otherwise every use of the call is
        // trapped.
        for (long nr : call_numbers(c.call))
            numbers.emplace_back(nr, c.only_with_flags ? flags_argument(c.call) : -1);
    }
    return trap_calls(call_arch(), numbers);
}

bool can_trap_calls()
{
    // Worked out once and kept. The attempt is made in a child because a filter cannot be taken
    // off again and would stay on the suite.
    static const bool can = [] {
        const pid_t pid = fork();
        // getppid serves as the trapped call because the child does not make it on its way out.
        if (pid == 0)
            _exit(trap_calls(AUDIT_ARCH_SELF, {{SYS_getppid, -1}}) ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can;
}

static void set_nonblock(int fd)
{
    // The flags are read first so that the others are kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Whether the program's own 32-bit x86 calls reach the kernel.
static bool runs_i386_calls()
{
#if defined(__x86_64__)
    return g_abi == "x86";
#else
    return false;
#endif
}

static unsigned call_arch()
{
    // Must choose the same way as call_numbers, since a number means something only together with
    // its architecture.
    return runs_i386_calls() ? AUDIT_ARCH_I386 : AUDIT_ARCH_SELF;
}

static std::vector<long> call_numbers(Call call)
{
#if defined(__x86_64__)
    if (runs_i386_calls())
        return i386_call_numbers(call);
#endif
    return own_call_numbers(call);
}

void set_target(std::string exe, std::string oracle, std::vector<std::string> emu, std::string abi)
{
    g_exe = std::move(exe);
    g_oracle = std::move(oracle);
    g_emu = std::move(emu);
    g_abi = std::move(abi);
}

const std::string &exe_path() { return g_exe; }
const std::vector<std::string> &emulator() { return g_emu; }
const std::string &abi() { return g_abi; }

int target_long_bits()
{
    // These two names are the 32-bit ones, "host" takes the size of the suite's own long, and any
    // other name counts as 64-bit.
    if (g_abi == "x86" || g_abi == "armeabi-v7a")
        return 32;
    if (g_abi == "host")
        return sizeof(long) * 8;
    return 64;
}

bool is_root() { return geteuid() == 0; }

Process start(const std::vector<std::string> &args, const RunOptions &opts)
{
    return start_program(g_exe, args, opts);
}

const std::string &oracle_path() { return g_oracle; }

Process start_program(const std::string &program, const std::vector<std::string> &args, const RunOptions &opts)
{
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2];
    // Standard input and output are each closed, a file or, by default, a pipe; standard error is
    // always a pipe. Ends left at -1 belong to pipes that were not made.
    const bool pipe_stdin = opts.stdin_path.empty() && !opts.stdin_closed;
    const bool pipe_stdout = opts.stdout_path.empty() && !opts.stdout_closed;
    // Close-on-exec keeps the pipe ends out of this program and any other started meanwhile; a
    // stray copy of a write end would hold back end of file. The copies dup2 puts on 0, 1 and 2 do
    // not carry the flag.
    if ((pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (pipe_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }

    // The order is emulator, its arguments, program, args; without an emulator the program comes
    // first. argv points into these strings, so full must not change once the pointers are taken.
    std::vector<std::string> full = g_emu;
    full.push_back(program);
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : full)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The program inherits nothing from the suite's environment but the sanitizer options below,
    // so its time zone and language do not depend on the machine.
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
        if (opts.stdin_closed) {
            close(0);
        } else if (pipe_stdin) {
            dup2(in_pipe[0], 0);
        } else {
            int fd = open(opts.stdin_path.c_str(), O_RDONLY);
            if (fd < 0)
                die_in_child("stdin");
            // The offset belongs to the open file, not the descriptor, so the copy on 0 starts
            // reading there too.
            if (opts.stdin_offset > 0 && lseek(fd, opts.stdin_offset, SEEK_SET) < 0)
                die_in_child("lseek");
            dup2(fd, 0);
            close(fd);
        }
        if (opts.stdout_closed) {
            close(1);
        } else if (pipe_stdout) {
            dup2(out_pipe[1], 1);
        } else {
            // Without append, a negative offset empties the file, while zero or more keeps its
            // content and writes over it from that byte: an offset of 0 starts at the beginning
            // without truncating.
            int flags = O_WRONLY | O_CREAT;
            if (opts.stdout_append)
                flags |= O_APPEND;
            else if (opts.stdout_offset < 0)
                flags |= O_TRUNC;
            int fd = open(opts.stdout_path.c_str(), flags, 0644);
            if (fd < 0)
                die_in_child("stdout");
            if (opts.stdout_offset > 0 && lseek(fd, opts.stdout_offset, SEEK_SET) < 0)
                die_in_child("lseek");
            dup2(fd, 1);
            close(fd);
        }
        // From here on a message from die_in_child ends up in the run's collected standard error;
        // earlier ones go to the suite's own.
        dup2(err_pipe[1], 2);
        // Comes after the files are opened, so relative stdin and stdout paths are taken from the
        // suite's directory, not from cwd.
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
            die_in_child("chdir");
        // wait() makes the suite ignore SIGPIPE, and an ignored signal stays ignored across fork
        // and execve. The program must start with the default.
        signal(SIGPIPE, SIG_DFL);
        if (opts.max_open_files > 0) {
            // Soft and hard limits are equal, so an unprivileged program cannot raise its own; the
            // same holds for the limits below.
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
        // This limit concerns regular files; output that goes to a pipe does not count.
        if (opts.max_file_bytes > 0) {
            // A program stopped at the limit leaves no core file behind.
            const rlimit lim = {static_cast<rlim_t>(opts.max_file_bytes), static_cast<rlim_t>(opts.max_file_bytes)};
            const rlimit no_core = {0, 0};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0)
                die_in_child("setrlimit");
        }
        // The filter goes on last because it binds this child as well: with write trapped, even
        // the message from die_in_child would be caught.
        if (!opts.trapped_calls.empty()) {
            const rlimit no_core = {0, 0};
            if (setrlimit(RLIMIT_CORE, &no_core) != 0 || !trap_calls(opts.trapped_calls))
                die_in_child("seccomp");
        }
        // execve does not search PATH, so the first word must be a usable path; main resolves the
        // emulator's name beforehand.
        execve(argv[0], argv.data(), envp.data());
        die_in_child(argv[0]);
    }

    Process p;
    p.pid = pid;
    p.in = opts.in;
    p.timeout_seconds = opts.timeout_seconds;
    if (pipe_stdin) {
        // The parent must drop the child's ends. If it kept the write end of an output pipe,
        // wait() would never see end of file there.
        close(in_pipe[0]);
        p.in_fd = in_pipe[1];
        // A blocking write could stall wait() on a full input pipe while the program is itself
        // stuck on output nobody reads.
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

Result wait(Process &p)
{
    Result r;
    // wait() leaves pid at -1 when it is done, so a second call on the same Process returns here.
    if (p.pid < 0)
        return r;
    // Writing to a program that has stopped reading then fails with EPIPE instead of killing the
    // suite.
    signal(SIGPIPE, SIG_IGN);
    size_t in_off = 0;
    // With nothing to send, closing at once gives the program end of file.
    if (p.in_fd >= 0 && p.in.empty()) {
        close(p.in_fd);
        p.in_fd = -1;
    }
    // One deadline covers both the exchange of data and the wait for the exit.
    const double deadline = seconds_now() + p.timeout_seconds;
    // Input and both outputs are served together, because finishing one first could leave the
    // program blocked on another. The loop ends when all three are closed, not when the program
    // exits.
    while (p.in_fd >= 0 || p.out_fd >= 0 || p.err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (p.in_fd >= 0)
            fds[n++] = {p.in_fd, POLLOUT, 0};
        if (p.out_fd >= 0)
            fds[n++] = {p.out_fd, POLLIN, 0};
        if (p.err_fd >= 0)
            fds[n++] = {p.err_fd, POLLIN, 0};
        // Less than a millisecond left rounds to 0 and counts as out of time.
        int left_ms = static_cast<int>((deadline - seconds_now()) * 1000);
        if (left_ms <= 0) {
            r.timed_out = true;
            kill(p.pid, SIGKILL);
            break;
        }
        // After an interruption revents still holds the zeros set above, so the loop below passes
        // over every entry.
        if (poll(fds, n, std::min(left_ms, 1000)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; i++) {
            // Any event will do, hang-up and error included: the read or write that follows tells
            // which it was.
            if (!fds[i].revents)
                continue;
            int fd = fds[i].fd;
            if (fd == p.in_fd) {
                ssize_t w = write(fd, p.in.data() + in_off, p.in.size() - in_off);
                if (w > 0)
                    in_off += w;
                // EAGAIN only means the pipe is full; in_off keeps the place for the next round.
                if (w < 0 && errno != EAGAIN) {
                    close(p.in_fd); // the program stopped reading
                    p.in_fd = -1;
                } else if (in_off == p.in.size()) {
                    // Closing is what tells the program that its input has ended.
                    close(p.in_fd);
                    p.in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                (fd == p.out_fd ? r.out : r.err).append(buf, got);
            } else if (got == 0 || errno != EINTR) {
                close(fd);
                (fd == p.out_fd ? p.out_fd : p.err_fd) = -1;
            }
        }
    }
    // After a timeout or a failed poll some ends are still open; -1 marks them as no longer held
    // by p.
    for (int *fd : {&p.in_fd, &p.out_fd, &p.err_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    int status = 0;
    while (true) {
        // A program can close its outputs and keep running, so the exit is polled for until the
        // deadline. After SIGKILL the end is certain and a blocking wait will do.
        pid_t w = waitpid(p.pid, &status, r.timed_out ? 0 : WNOHANG);
        if (w == p.pid)
            break;
        if (w < 0 && errno != EINTR)
            break;
        if (w == 0) {
            if (seconds_now() > deadline) {
                r.timed_out = true;
                kill(p.pid, SIGKILL);
            } else {
                usleep(2000);
            }
        }
    }
    p.pid = -1;
    // -1 marks a timeout. Death by a signal is reported as a shell would, so SIGPIPE, 13, gives
    // 141.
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

std::string quote(std::string_view s)
{
    // A quote inside ends the quoted part, adds an escaped quote and opens a new part: it's
    // becomes 'it'\''s'. Empty text becomes '', which still counts as a word.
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
    // Runs with the suite's own environment, unlike start_program, and leaves standard error
    // alone. The output keeps its final newline.
    FILE *fp = popen(cmd.c_str(), "r");
    if (!fp) {
        ADD_FAILURE() << "popen: " << cmd;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    int status = pclose(fp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "command failed: " << cmd;
    return out;
}

RunOptions with_input(std::string in)
{
    RunOptions opts;
    opts.in = std::move(in);
    return opts;
}

std::string first_difference(const std::string &got, const std::string &want)
{
    size_t i = 0;
    // Stops at the first differing byte or at the end of the shorter text: abc against abcd gives
    // 3.
    while (i < got.size() && i < want.size() && got[i] == want[i])
        i++;
    if (i == got.size() && i == want.size())
        return "";
    // Shows up to 40 bytes before the difference and 40 from it on: at byte 100 the excerpt covers
    // 60 to 139. from never exceeds either length, so substr cannot throw.
    const size_t from = i < 40 ? 0 : i - 40;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(got.size()) +
           " (expected " + std::to_string(want.size()) + "): got " +
           testing::PrintToString(got.substr(from, 80)) + ", expected " +
           testing::PrintToString(want.substr(from, 80));
}

void expect_result(const Result &r, const std::string &out, const std::string &err, int status,
                   const std::string &what)
{
    // Comparing the difference with an empty string makes a failure print a short excerpt instead
    // of two whole outputs.
    EXPECT_EQ(first_difference(r.out, out), "") << "stdout of " << what;
    EXPECT_EQ(first_difference(r.err, err), "") << "stderr of " << what;
    EXPECT_EQ(r.status, status) << "exit status of " << what << (r.timed_out ? " (timed out)" : "");
}

void expect_row(const Row &row, RunOptions opts)
{
    // The row's input replaces that of opts even when empty, while its cwd does so only when it is
    // set.
    opts.in = row.in;
    if (!row.cwd.empty())
        opts.cwd = row.cwd;
    const Result r = run(row.args, opts);
    expect_result(r, row.out, row.err, row.status,
                  (row.label.empty() ? "" : row.label + ": ") + testing::PrintToString(row.args));
}

} // namespace e2e

void PrintTo(const e2e::Result &r, std::ostream *os)
{
    *os << "status " << r.status << ", stdout \"" << r.out << "\", stderr \"" << r.err << "\"";
}
