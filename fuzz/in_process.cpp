// The in-process runner of fuzz/in_process.h. The target is linked with
// --wrap=exit and --wrap=fclose: exit() called by the program's code comes
// back here while a run is under way, and the runner learns when a command
// closes standard output itself (ct does).
#include "in_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "ct/ct.h"

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" int __real_fclose(FILE *f);

static jmp_buf exit_jump;
static bool exit_armed;
static int exit_status;
static bool stdout_closed;

extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (exit_armed) {
        exit_armed = false;
        exit_status = status;
        longjmp(exit_jump, 1);
    }
    __real_exit(status);
}

extern "C" int __wrap_fclose(FILE *f)
{
    if (exit_armed && f == stdout)
        stdout_closed = true;
    return __real_fclose(f);
}

namespace {

struct Files {
    int out = -1;  // memory file behind standard output
    int err = -1;  // memory file behind standard error
    int full = -1; // /dev/full
    int null = -1; // /dev/null
    FILE *real_stderr = nullptr;
    FILE *idle_stdout = nullptr; // the process's own stream, on /dev/null between runs
};

Files &files()
{
    static Files f;
    if (f.out < 0) {
        f.out = memfd_create("quorvel-stdout", MFD_CLOEXEC);
        f.err = memfd_create("quorvel-stderr", MFD_CLOEXEC);
        f.full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        f.null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (f.out < 0 || f.err < 0 || f.full < 0 || f.null < 0) {
            perror("fuzz harness set-up");
            abort();
        }
        f.real_stderr = stderr;
        // The commands read an empty standard input, never the fuzzer's.
        dup2(f.null, STDIN_FILENO);
        fflush(stdout);
        dup2(f.null, STDOUT_FILENO);
        f.idle_stdout = stdout;
    }
    return f;
}

std::string read_all(int fd)
{
    std::string s;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

void empty(int fd)
{
    if (ftruncate(fd, 0) != 0)
        abort();
    lseek(fd, 0, SEEK_SET);
}

// Sets errno, optind and ct's state to what a new process starts with.
void reset_process_state()
{
    ct_flags = CtFlags{};
    ct_status = false;
    current_name = nullptr;
    // 0, not 1: the GNU getopt then starts afresh, its position inside an
    // argument and its reading of the "+" included.
    optind = 0;
    opterr = 1;
    errno = 0;
}

} // namespace

std::vector<int> open_descriptors()
{
    std::vector<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        abort();
    const int own = dirfd(d);
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = atoi(e->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    closedir(d);
    std::sort(fds.begin(), fds.end());
    return fds;
}

void fail(const char *what, const std::vector<std::string> &args, const RunResult *run)
{
    FILE *to = files().real_stderr;
    fprintf(to, "\n*** property broken: %s\n*** arguments:", what);
    for (const std::string &a : args) {
        fputs(" '", to);
        for (unsigned char c : a)
            fprintf(to, c >= 0x20 && c < 0x7F && c != '\\' && c != '\'' ? "%c" : "\\x%02x", c);
        fputc('\'', to);
    }
    if (run) {
        fprintf(to, "\n*** status %d%s\n*** stdout (%zu bytes):\n", run->status,
                run->exited ? " (by exit)" : "", run->out.size());
        fwrite(run->out.data(), 1, std::min<size_t>(run->out.size(), 4096), to);
        fprintf(to, "\n*** stderr:\n%s", run->err.c_str());
    }
    fputc('\n', to);
    fflush(to);
    abort();
}

RunResult run_entry(Entry entry, const std::vector<std::string> &args, Stdout where)
{
    Files &f = files();
    std::vector<std::string> copy = args; // the command may permute nothing, but owns its strings
    std::vector<char *> argv;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copy.size());

    empty(f.out);
    empty(f.err);
    const std::vector<int> before = open_descriptors();

    dup2(where == Stdout::Full ? f.full : f.out, STDOUT_FILENO);
    stdout = fdopen(STDOUT_FILENO, "w");
    FILE *saved_stderr = stderr;
    stderr = fdopen(dup(f.err), "w");
    if (!stdout || !stderr)
        abort();
    setvbuf(stderr, nullptr, _IONBF, 0);
    reset_process_state();

    RunResult r;
    r.exited = false;
    stdout_closed = false;
    if (setjmp(exit_jump) == 0) {
        exit_armed = true;
        const int status = entry(argc, argv.data());
        exit_armed = false;
        r.status = status & 0xFF;
    } else {
        r.exited = true;
        r.status = exit_status & 0xFF;
    }

    // What exit() would do: flush and close the streams, standard output
    // first, then the descriptors the command left open.
    if (!stdout_closed)
        __real_fclose(stdout);
    __real_fclose(stderr);
    stderr = saved_stderr;
    dup2(f.null, STDOUT_FILENO);
    stdout = f.idle_stdout;

    const std::vector<int> after = open_descriptors();
    std::vector<int> left;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(left));
    for (int fd : left)
        close(fd);

    r.out = read_all(f.out);
    r.err = read_all(f.err);
    if (!left.empty() && !r.exited)
        fail("the command left descriptors open", args, &r);
    return r;
}

static int probe_getopt(int argc, char **argv)
{
    while (getopt(argc, argv, "+") != -1) {
    }
    return 0;
}

const std::string &getopt_message(const std::string &argv0, unsigned char c)
{
    static std::map<std::pair<std::string, unsigned char>, std::string> known;
    auto [it, added] = known.try_emplace({argv0, c});
    if (added) {
        // The letter twice, since "-" and "--" alone are no options; the
        // parser reports it twice, in two equal messages.
        const std::string letter(reinterpret_cast<const char *>(&c), 1);
        const std::string twice = run_entry(probe_getopt, {argv0, "-" + letter + letter}).err;
        it->second = twice.substr(0, twice.size() / 2);
    }
    return it->second;
}
