// ct's raw copy from each kind of input to each kind of output: the bytes,
// the message, the status and what is on disk afterwards, whichever way
// the bytes were moved.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace {

using e2e::RunOptions;

// Larger than the copy's buffer and than a pipe, and no multiple of a page.
constexpr size_t DATA_SIZE = 300 * 1024 + 5;
// Where standard input, a regular file, stands when the program starts.
constexpr long STDIN_AT = 5;
// The limit on the size of the files the program writes, in a row that
// reaches it: no multiple of a page either.
constexpr long SIZE_LIMIT = 200 * 1024 + 3;

std::string no_space() { return e2e::error_text(ENOSPC); }

// A process that writes data into the FIFO at path once a reader has
// opened it; killed, if it is still there, when this goes out of scope.
class FifoWriter {
public:
    FifoWriter(const std::string &path, const std::string &data)
    {
        pid_ = fork();
        if (pid_ != 0)
            return;
        const int fd = open(path.c_str(), O_WRONLY);
        size_t off = 0;
        while (fd >= 0 && off < data.size()) {
            const ssize_t w = write(fd, data.data() + off, data.size() - off);
            if (w <= 0)
                _exit(1);
            off += static_cast<size_t>(w);
        }
        _exit(fd < 0);
    }
    ~FifoWriter()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    FifoWriter(const FifoWriter &) = delete;
    FifoWriter &operator=(const FifoWriter &) = delete;

private:
    pid_t pid_;
};

// A tmpfs of the given size mounted on dir for one test, in a suite whose
// name ends in "Mount".
class TmpfsMount {
public:
    TmpfsMount(const std::string &dir, const std::string &size) : dir_(dir)
    {
        test_labels::require_suite_suffix("Mount");
        e2e::make_dir(dir);
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted_)
            why_not_ = std::string("mount: ") + strerror(errno);
    }
    ~TmpfsMount()
    {
        if (mounted_)
            umount(dir_.c_str());
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &why_not() const { return why_not_; }

private:
    std::string dir_, why_not_;
    bool mounted_ = false;
};

// One kind of input: ct's arguments and standard input, a FIFO to be fed
// while it runs, and the bytes it must copy.
struct Input {
    std::string label;
    std::vector<std::string> args;
    RunOptions opts;
    std::string fifo;
    std::string fifo_data;
    std::string expected;
};

enum class Sink { Pipe, File, Appended, DevNull, DevFull, SizeLimit };

// One kind of output, and where a file output is.
struct Output {
    std::string label;
    Sink sink;
    std::string path;
};

// The inputs of the table, made in dir: a regular file (also under f, which
// opens it non-blocking), an empty one, a pipe, a FIFO, and standard input
// as a regular file that already stands past its start, named twice with a
// file between, so that the second "-" shows where the first left it.
std::vector<Input> make_inputs(const e2e::TempDir &dir, const std::string &data)
{
    e2e::make_file(dir / "data", data);
    e2e::make_file(dir / "empty", "");
    e2e::make_file(dir / "tail", "tail\n");
    e2e::make_fifo(dir / "fifo");
    std::vector<Input> inputs;
    inputs.push_back({"regular file", {dir / "data"}, {}, "", "", data});
    inputs.push_back({"regular file under f", {"-f", dir / "data"}, {}, "", "", data});
    inputs.push_back({"empty file", {dir / "empty"}, {}, "", "", ""});
    inputs.push_back({"pipe", {}, e2e::with_input(data), "", "", data});
    inputs.push_back({"FIFO", {dir / "fifo"}, {}, dir / "fifo", data, data});
    RunOptions from_file;
    from_file.stdin_path = dir / "data";
    from_file.stdin_offset = STDIN_AT;
    inputs.push_back({"standard input, a regular file, twice", {"-", dir / "tail", "-"}, from_file, "", "",
                      data.substr(STDIN_AT) + "tail\n"});
    return inputs;
}

// Runs ct from in to out and checks all it did.
void expect_copy(const Input &in, const Output &out)
{
    SCOPED_TRACE(in.label + " -> " + out.label);
    const std::string before = out.sink == Sink::Appended ? "before\n" : "";
    RunOptions opts = in.opts;
    switch (out.sink) {
    case Sink::Pipe:
        break;
    case Sink::DevNull:
        opts.stdout_path = "/dev/null";
        break;
    case Sink::DevFull:
        opts.stdout_path = "/dev/full";
        break;
    case Sink::SizeLimit:
        opts.max_file_bytes = SIZE_LIMIT;
        [[fallthrough]];
    case Sink::File:
    case Sink::Appended:
        e2e::make_file(out.path, before);
        opts.stdout_path = out.path;
        opts.stdout_append = out.sink == Sink::Appended;
        break;
    }
    std::vector<std::string> args = {"ct"};
    args.insert(args.end(), in.args.begin(), in.args.end());
    std::optional<FifoWriter> writer;
    if (!in.fifo.empty())
        writer.emplace(in.fifo, in.fifo_data);
    const e2e::Result r = e2e::run(args, opts);
    writer.reset();

    std::string err, on_disk = before + in.expected;
    int status = 0;
    if (out.sink == Sink::DevFull && !in.expected.empty()) {
        err = "write: " + no_space() + "\n";
        status = 1;
    }
    if (out.sink == Sink::SizeLimit && on_disk.size() > static_cast<size_t>(SIZE_LIMIT)) {
        // The kernel stops the process at the limit, as with any program.
        status = 128 + SIGXFSZ;
        on_disk.resize(SIZE_LIMIT);
    }
    EXPECT_EQ(e2e::first_difference(r.out, out.sink == Sink::Pipe ? in.expected : ""), "") << "stdout";
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
    if (!out.path.empty()) {
        EXPECT_EQ(e2e::first_difference(e2e::read_file(out.path), on_disk), "") << out.path;
    }
}

TEST(CtCopy, EveryInputToEveryOutput)
{
    e2e::TempDir dir;
    const std::vector<Input> inputs = make_inputs(dir, e2e::random_bytes(DATA_SIZE, 20));
    const Output outputs[] = {
        {"pipe", Sink::Pipe, ""},
        {"file on the machine's disk", Sink::File, dir / "out"},
        {"file opened for appending", Sink::Appended, dir / "out"},
        {"/dev/null", Sink::DevNull, ""},
        {"/dev/full", Sink::DevFull, ""},
        {"file at its size limit", Sink::SizeLimit, dir / "out"},
    };
    for (const Output &out : outputs) {
        for (const Input &in : inputs)
            expect_copy(in, out);
    }
}

// Files on a tmpfs and on exFAT, the file system of SD cards, which is
// mounted through FUSE where the kernel has no driver for it; FUSE refuses
// some of the kernel's copies.
TEST(CtCopyMount, EveryInputIntoMountedFileSystems)
{
    if (!e2e::is_root())
        GTEST_SKIP() << "mounting needs root";
    e2e::TempDir dir;
    const std::vector<Input> inputs = make_inputs(dir, e2e::random_bytes(DATA_SIZE, 21));
    e2e::TempDir mounts;
    TmpfsMount tmpfs(mounts / "tmpfs", "16m");
    ASSERT_TRUE(tmpfs.mounted()) << tmpfs.why_not();
    e2e::FoldingMount exfat(mounts, "exfat");
    ASSERT_TRUE(exfat.mounted()) << exfat.why_not();
    const Output outputs[] = {
        {"file on tmpfs", Sink::File, mounts / "tmpfs/out"},
        {"file on tmpfs opened for appending", Sink::Appended, mounts / "tmpfs/out"},
        {"file on exFAT", Sink::File, exfat / "out"},
        {"file on exFAT opened for appending", Sink::Appended, exfat / "out"},
    };
    for (const Output &out : outputs) {
        for (const Input &in : inputs)
            expect_copy(in, out);
    }
    // From a file on each mount, too: the kernel's copies between two file
    // systems differ from those within one.
    e2e::make_file(mounts / "tmpfs/in", inputs[0].expected);
    e2e::make_file(exfat / "in", inputs[0].expected);
    for (const std::string &from : {mounts / "tmpfs/in", exfat / "in"}) {
        for (const std::string &to : {mounts / "tmpfs/out", exfat / "out", dir / "out"}) {
            Input in = inputs[0];
            in.label = from;
            in.args = {from};
            expect_copy(in, {to, Sink::File, to});
        }
    }
}

// An input that is the regular file behind standard output, where the
// copy would read back what it writes (appended to, written at or before
// its end, or past it with input left), is refused and named; the other
// inputs are copied, and the status is 1. The size limit stops a copy that
// would feed on itself.
TEST(CtCopy, InputThatIsTheOutput)
{
    const std::string first = e2e::random_bytes(1000, 22);
    const long end = static_cast<long>(first.size());
    const struct {
        const char *label;
        std::vector<std::string> args;
        bool stdin_x;     // standard input is x, from stdin_at
        long stdin_at;
        bool append;      // standard output appends to x ...
        long out_at;      // ... or writes it from here
        std::string err;
        int status;
        std::string after; // x afterwards
    } cases[] = {
        {"ct x >> x", {"ct", "x"}, false, 0, true, -1, "x: input file is output file\n", 1, first},
        {"ct - < x >> x", {"ct", "-"}, true, 0, true, -1, "-: input file is output file\n", 1, first},
        {"ct < x >> x", {"ct"}, true, 0, true, -1, "stdin: input file is output file\n", 1, first},
        {"ct -n x >> x", {"ct", "-n", "x"}, false, 0, true, -1, "x: input file is output file\n", 1, first},
        {"ct x x 1<>x", {"ct", "x", "x"}, false, 0, false, 0,
         "x: input file is output file\nx: input file is output file\n", 1, first},
        {"output inside x", {"ct", "x"}, false, 0, false, 400, "x: input file is output file\n", 1, first},
        {"output at the end of x", {"ct", "x"}, false, 0, false, end, "x: input file is output file\n", 1, first},
        {"output past the end of x", {"ct", "x"}, false, 0, false, end + 5, "x: input file is output file\n", 1,
         first},
        {"ct -v - < x, output past the end", {"ct", "-v", "-"}, true, 0, false, end + 5,
         "-: input file is output file\n", 1, first},
        {"ct a x b >> x", {"ct", "a", "x", "b"}, false, 0, true, -1, "x: input file is output file\n", 1,
         first + "A\n" + "B\n"},
        // Nothing is left to read, so nothing would come back.
        {"ct - < x at its end, output past it", {"ct", "-"}, true, end, false, end + 5, "", 0, first},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        const std::string x = dir / "x";
        e2e::make_file(x, first);
        e2e::make_file(dir / "a", "A\n");
        e2e::make_file(dir / "b", "B\n");
        RunOptions opts = e2e::in_dir(dir);
        opts.stdout_path = x;
        opts.stdout_append = c.append;
        opts.stdout_offset = c.out_at;
        opts.max_file_bytes = SIZE_LIMIT;
        if (c.stdin_x) {
            opts.stdin_path = x;
            opts.stdin_offset = c.stdin_at;
        }
        EXPECT_ROW({.args = c.args, .err = c.err, .status = c.status}, opts);
        EXPECT_EQ(e2e::read_file(x), c.after);
    }
}

// The output fails part of the way through a large input: what was copied
// before is on disk, and it is the input's start.
TEST(CtCopyMount, FullFileSystemKeepsWhatWasCopied)
{
    if (!e2e::is_root())
        GTEST_SKIP() << "mounting a file system needs root";
    e2e::TempDir dir;
    const std::string data = e2e::random_bytes(3 * 1024 * 1024, 23);
    e2e::make_file(dir / "data", data);
    TmpfsMount small(dir / "small", "1m");
    ASSERT_TRUE(small.mounted()) << small.why_not();
    const std::string out = dir / "small/out";
    for (bool from_pipe : {false, true}) {
        SCOPED_TRACE(from_pipe ? "from a pipe" : "from a file");
        RunOptions opts;
        opts.stdout_path = out;
        EXPECT_ROW({.args = {"ct", from_pipe ? "-" : dir / "data", dir / "missing"},
                    .in = from_pipe ? data : "",
                    .err = "write: " + no_space() + "\n",
                    .status = 1},
                   opts);
        const std::string got = e2e::read_file(out);
        EXPECT_GE(got.size(), 512u * 1024);
        EXPECT_EQ(got, data.substr(0, got.size()));
    }
}

// A reader that goes away ends the copy by SIGPIPE, from a file and from a
// FIFO; with SIGPIPE ignored the write fails instead.
TEST(CtCopy, ReaderThatGoesAway)
{
    e2e::TempDir dir;
    const std::string data = e2e::random_bytes(4 * 1024 * 1024, 24);
    e2e::make_file(dir / "data", data);
    e2e::make_fifo(dir / "fifo");
    for (bool from_fifo : {false, true}) {
        SCOPED_TRACE(from_fifo ? "from a FIFO" : "from a file");
        const std::string from = from_fifo ? dir / "fifo" : dir / "data";
        std::optional<FifoWriter> writer;
        if (from_fifo)
            writer.emplace(dir / "fifo", data);
        e2e::Process p = e2e::start({"ct", from});
        std::string first;
        char buf[100];
        ssize_t got;
        while (first.size() < sizeof buf && (got = read(p.out_fd, buf, sizeof buf - first.size())) > 0)
            first.append(buf, static_cast<size_t>(got));
        EXPECT_EQ(first, data.substr(0, sizeof buf));
        close(p.out_fd);
        p.out_fd = -1;
        EXPECT_RUN(e2e::wait(p), "", "", 128 + SIGPIPE);
        writer.reset();

        if (e2e::sh("env --ignore-signal=PIPE true 2>/dev/null && echo yes || true") != "yes\n")
            continue;
        if (from_fifo)
            writer.emplace(dir / "fifo", data);
        std::string program;
        for (const std::string &word : e2e::emulator())
            program += e2e::quote(word) + " ";
        program += e2e::quote(e2e::exe_path());
        e2e::sh("{ env --ignore-signal=PIPE " + program + " ct " + e2e::quote(from) + " 2>" +
                e2e::quote(dir / "err") + "; echo $? >" + e2e::quote(dir / "status") + "; } | head -c 100 >/dev/null");
        EXPECT_EQ(e2e::read_file(dir / "err"), "write: " + e2e::error_text(EPIPE) + "\n");
        EXPECT_EQ(e2e::read_file(dir / "status"), "1\n");
    }
}

// Output that fits in a pipe is all written before anyone reads it, as
// with any writer: small files, and a small rest of a large file, take no
// more room in the pipe than their bytes.
TEST(CtCopy, OutputThatFitsInAPipeIsWrittenBeforeItIsRead)
{
    e2e::TempDir dir;
    std::vector<std::string> args = {"ct"};
    std::string expected;
    for (int i = 0; i < 40; i++) {
        const std::string piece = std::to_string(i) + " " + std::string(100, 'x') + "\n";
        e2e::make_file(dir / ("f" + std::to_string(i)), piece);
        args.push_back(dir / ("f" + std::to_string(i)));
        expected += piece;
    }
    const std::string big = e2e::random_bytes(1024 * 1024, 26);
    e2e::make_file(dir / "big", big);
    RunOptions near_end;
    near_end.stdin_path = dir / "big";
    near_end.stdin_offset = static_cast<long>(big.size()) - 100;
    args.push_back("-");
    expected += big.substr(big.size() - 100);
    // The small files once more, after the rest of the large one.
    const std::vector<std::string> again(args.begin() + 1, args.end() - 1);
    args.insert(args.end(), again.begin(), again.end());
    expected += expected.substr(0, expected.size() - 100);

    e2e::Process p = e2e::start(args, near_end);
    siginfo_t info{};
    const double deadline = e2e::seconds_now() + 30;
    while (e2e::seconds_now() < deadline) {
        info.si_pid = 0;
        if (waitid(P_PID, p.pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == p.pid)
            break;
        usleep(2000);
    }
    EXPECT_EQ(info.si_pid, p.pid) << "the program waits for its reader";
    EXPECT_RUN(e2e::wait(p), expected, "", 0);
}

// Small files are gathered into one write, but never held back past a
// read that may wait, nor past a message: with standard error on the
// same pipe as standard output, everything comes in the order of the
// operands.
TEST(CtCopy, GatheredBytesGoOutBeforeAWaitOrAMessage)
{
    e2e::TempDir dir;
    e2e::make_file(dir / "a", "A\n");
    e2e::make_file(dir / "b", "B\n");
    e2e::Process p = e2e::start({"ct", "a", "b", "-"}, e2e::in_dir(dir));
    std::string first;
    const double deadline = e2e::seconds_now() + 30;
    while (first.size() < 4 && e2e::seconds_now() < deadline) {
        pollfd pfd = {p.out_fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buf[16];
        const ssize_t got = read(p.out_fd, buf, sizeof buf);
        if (got <= 0)
            break;
        first.append(buf, static_cast<size_t>(got));
    }
    EXPECT_EQ(first, "A\nB\n") << "while the program waits for its standard input";
    p.in = "C\n";
    EXPECT_RUN(e2e::wait(p), "C\n", "", 0);

    std::string program;
    for (const std::string &word : e2e::emulator())
        program += e2e::quote(word) + " ";
    program += e2e::quote(e2e::exe_path());
    EXPECT_EQ(e2e::sh("cd " + e2e::quote(dir.path()) + " && { " + program + " ct a missing b 2>&1; } | cat"),
              "A\nmissing: " + std::string(strerror(ENOENT)) + "\nB\n");
}

// A file of the proc file system, whose size reads as 0 although it has
// content.
TEST(CtCopy, FileWhoseSizeIsZero)
{
    const std::string version = e2e::read_file("/proc/version");
    ASSERT_FALSE(version.empty());
    e2e::TempDir dir;
    RunOptions to_file;
    to_file.stdout_path = dir / "out";
    EXPECT_ROW({.args = {"ct", "/proc/version"}, .out = version});
    EXPECT_ROW({.args = {"ct", "/proc/version"}}, to_file);
    EXPECT_EQ(e2e::read_file(dir / "out"), version);
}

// Under a seccomp filter, as on app processes of Android, the program
// leaves copy_file_range alone: the filter here kills the process that
// makes that call, as Android's do with calls outside their list.
TEST(CtCopy, UnderASeccompFilter)
{
    if (!e2e::can_trap_calls())
        GTEST_SKIP() << "no seccomp filter can be installed here";
    e2e::TempDir dir;
    const std::string data = e2e::random_bytes(DATA_SIZE, 25);
    e2e::make_file(dir / "data", data);
    RunOptions to_file;
    to_file.stdout_path = dir / "out";
    // The filter works: a call that every copy makes kills.
    to_file.trapped_calls = {e2e::Call::write, e2e::Call::sendfile, e2e::Call::splice, e2e::Call::copy_file_range};
    EXPECT_EQ(e2e::run({"ct", dir / "data"}, to_file).status, 128 + SIGSYS);
    to_file.trapped_calls = {e2e::Call::copy_file_range};
    EXPECT_ROW({.args = {"ct", dir / "data"}}, to_file);
    EXPECT_EQ(e2e::read_file(dir / "out"), data);
}

} // namespace
