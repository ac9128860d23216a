// sv: a session of framed requests, each run as the command line would run
// it. A small client here speaks the frames to the real executable.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <map>

namespace {

using e2e::Result;
using e2e::TempDir;

const std::string BANNER = "Quorvel v1.7.1(Bin)";
// What the session documents: how many run at once, and its statuses.
constexpr int MAX_RUNNING = 16;
constexpr int SV_PROTOCOL = 2;
constexpr int SV_OUTPUT_LOST = 3;

struct Frame {
    char kind = 0;
    uint32_t id = 0;
    std::string payload;
};

void put_be32(std::string &s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>(v >> shift);
}

uint32_t get_be32(std::string_view s)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = v << 8 | static_cast<unsigned char>(s[i]);
    return v;
}

std::string frame(char kind, uint32_t id, std::string_view payload = {})
{
    std::string s;
    put_be32(s, static_cast<uint32_t>(payload.size()));
    put_be32(s, id);
    s += kind;
    s += payload;
    return s;
}

std::string number(uint32_t v)
{
    std::string s;
    put_be32(s, v);
    return s;
}

std::string vector_payload(const std::vector<std::string> &args)
{
    std::string s;
    for (const auto &a : args)
        s += a + '\0';
    return s;
}

std::string run_frame(uint32_t id, const std::vector<std::string> &args, bool with_input = false)
{
    return frame(with_input ? 'S' : 'R', id, vector_payload(args));
}

// Splits whole frames off the front of bytes.
std::vector<Frame> take_frames(std::string &bytes)
{
    std::vector<Frame> frames;
    size_t pos = 0;
    while (bytes.size() - pos >= 9) {
        const uint32_t length = get_be32(std::string_view(bytes).substr(pos));
        if (bytes.size() - pos - 9 < length)
            break;
        frames.push_back({bytes[pos + 8], get_be32(std::string_view(bytes).substr(pos + 4)),
                          bytes.substr(pos + 9, length)});
        pos += 9 + length;
    }
    bytes.erase(0, pos);
    return frames;
}

std::string describe(const Frame &f)
{
    return std::string(1, f.kind) + " " + std::to_string(f.id) + " " + testing::PrintToString(f.payload);
}

// One session of the executable under test. Frames that a wait does not
// ask for are kept, in order, for later waits.
class Session {
public:
    explicit Session(e2e::RunOptions opts = {})
    {
        opts.timeout_seconds = 300;
        p_ = e2e::start({"sv"}, opts);
        fcntl(p_.out_fd, F_SETFL, fcntl(p_.out_fd, F_GETFL) | O_NONBLOCK);
        Frame hello;
        if (next(&hello)) {
            EXPECT_EQ(hello.kind, 'H');
            EXPECT_EQ(hello.id, 0u);
            EXPECT_EQ(hello.payload, BANNER + '\0' + "1");
        }
    }
    ~Session()
    {
        if (p_.pid > 0) {
            kill(p_.pid, SIGKILL);
            e2e::wait(p_);
        }
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    pid_t pid() const { return p_.pid; }

    // Writes all of bytes, reading (and keeping) frames meanwhile, so that
    // neither side waits on the other.
    void send(std::string_view bytes)
    {
        const double deadline = e2e::seconds_now() + 120;
        while (!bytes.empty()) {
            ASSERT_GE(p_.in_fd, 0) << "input already closed";
            const ssize_t n = write(p_.in_fd, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(n);
                continue;
            }
            ASSERT_TRUE(n < 0 && errno == EAGAIN) << "write to the session: " << strerror(errno);
            ASSERT_LT(e2e::seconds_now(), deadline) << "the session takes no input";
            pollfd fds[2] = {{p_.in_fd, POLLOUT, 0}, {p_.out_fd, POLLIN, 0}};
            poll(fds, 2, 1000);
            if (fds[1].revents)
                fill();
        }
    }

    // The next frame in the order the session sent it; false after the
    // timeout or at the end of the output.
    bool next(Frame *f, double timeout = 120)
    {
        const double deadline = e2e::seconds_now() + timeout;
        while (kept_.empty()) {
            const int left = static_cast<int>((deadline - e2e::seconds_now()) * 1000);
            if (left <= 0 || p_.out_fd < 0)
                return false;
            pollfd fd = {p_.out_fd, POLLIN, 0};
            if (poll(&fd, 1, std::min(left, 1000)) > 0)
                fill();
        }
        *f = kept_.front();
        kept_.pop_front();
        return true;
    }

    // The next frame of request id, keeping those of others.
    bool next_of(uint32_t id, Frame *f, double timeout = 120)
    {
        const double deadline = e2e::seconds_now() + timeout;
        std::vector<Frame> others;
        bool found = false;
        while (!found && e2e::seconds_now() < deadline) {
            Frame g;
            if (!next(&g, deadline - e2e::seconds_now()))
                break;
            if (g.id == id) {
                *f = g;
                found = true;
            } else {
                others.push_back(g);
            }
        }
        kept_.insert(kept_.begin(), others.begin(), others.end());
        return found;
    }

    // Collects request id's output up to its end frame, as a Result:
    // status is the exit status or 128 + the signal, -1 if none came.
    Result result_of(uint32_t id, double timeout = 120)
    {
        Result r;
        Frame f;
        while (next_of(id, &f, timeout)) {
            if (f.kind == 'O') {
                r.out += f.payload;
            } else if (f.kind == 'E') {
                r.err += f.payload;
            } else if (f.kind == 'X' || f.kind == 'Z') {
                EXPECT_EQ(f.payload.size(), 4u);
                r.status = static_cast<int>(get_be32(f.payload)) + (f.kind == 'Z' ? 128 : 0);
                return r;
            } else {
                ADD_FAILURE() << "request " << id << " got " << describe(f);
                return r;
            }
        }
        r.timed_out = true;
        return r;
    }

    Result run(uint32_t id, const std::vector<std::string> &args)
    {
        send(run_frame(id, args));
        return result_of(id);
    }

    void close_input()
    {
        if (p_.in_fd >= 0)
            close(p_.in_fd);
        p_.in_fd = -1;
    }

    void close_output()
    {
        if (p_.out_fd >= 0)
            close(p_.out_fd);
        p_.out_fd = -1;
    }

    // Ends the input and waits for the session to exit: the frames not yet
    // read, and its status.
    std::vector<Frame> finish(int *status)
    {
        close_input();
        Result r = e2e::wait(p_);
        pending_ += r.out;
        std::vector<Frame> rest(kept_.begin(), kept_.end());
        kept_.clear();
        for (Frame &f : take_frames(pending_))
            rest.push_back(f);
        EXPECT_EQ(pending_, "") << "output ends inside a frame";
        EXPECT_EQ(r.err, "") << "the session writes nothing to standard error";
        *status = r.status;
        return rest;
    }

private:
    void fill()
    {
        char buf[65536];
        while (p_.out_fd >= 0) {
            const ssize_t n = read(p_.out_fd, buf, sizeof buf);
            if (n > 0) {
                pending_.append(buf, n);
                continue;
            }
            if (n == 0) {
                close_output();
            }
            break;
        }
        for (Frame &f : take_frames(pending_))
            kept_.push_back(f);
    }

    e2e::Process p_;
    std::string pending_;
    std::deque<Frame> kept_;
};

// The frames of each request in the order they came, with the ids of those
// that ended: a check that nothing follows an end frame.
std::map<uint32_t, Result> results_by_id(const std::vector<Frame> &frames)
{
    std::map<uint32_t, Result> results;
    for (const Frame &f : frames) {
        Result &r = results[f.id];
        EXPECT_EQ(r.status, -1) << "a frame after the end of " << f.id << ": " << describe(f);
        if (f.kind == 'O')
            r.out += f.payload;
        else if (f.kind == 'E')
            r.err += f.payload;
        else if (f.kind == 'X' || f.kind == 'Z')
            r.status = static_cast<int>(get_be32(f.payload)) + (f.kind == 'Z' ? 128 : 0);
        else if (f.kind == 'P')
            r.err += "P:" + f.payload + "\n";
    }
    return results;
}

// Opens a FIFO for writing if a reader has it open (or waits in open for
// a writer): a request reading it has started. -1 when none comes in time.
int writer_when_read(const std::string &fifo, double timeout)
{
    const double deadline = e2e::seconds_now() + timeout;
    do {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        usleep(10000);
    } while (e2e::seconds_now() < deadline);
    return -1;
}

// Writes text to a FIFO's writer and closes it, which lets its reader end.
void release(int fd, const std::string &text)
{
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// A session in a fresh directory, whose request 1 runs blocked on reading
// the FIFO "fifo" there until release() writes to it and closes it.
struct BlockedRequest {
    TempDir dir;
    Session session;
    int writer = -1;

    BlockedRequest() : session((e2e::make_fifo(dir / "fifo"), e2e::in_dir(dir)))
    {
        session.send(run_frame(1, {"ct", "fifo"}));
        writer = writer_when_read(dir / "fifo", 60);
        EXPECT_GE(writer, 0) << "the request never opened the FIFO";
    }
    ~BlockedRequest()
    {
        if (writer >= 0)
            close(writer);
    }
    BlockedRequest(const BlockedRequest &) = delete;
    BlockedRequest &operator=(const BlockedRequest &) = delete;

    void release(const std::string &text)
    {
        ::release(writer, text);
        writer = -1;
    }
};

// Every file under dir with its type, mode, size and link text, sorted: what
// two runs must both have left.
std::string tree_of(const std::string &dir)
{
    return e2e::sh("cd " + e2e::quote(dir) + " && find . -printf '%y %m %s %U %G %p %l\\n' | LC_ALL=C sort");
}

// The same tree in each copy, down to the modification times.
void make_fixture(const std::string &base)
{
    e2e::make_tree(base, {
                             {e2e::Kind::File, "file", "one\ntwo\n\n\n\tthree\x01\x7f\xe9\n"},
                             {e2e::Kind::File, ".hidden", "h"},
                             {e2e::Kind::File, "-", "dash"},
                             {e2e::Kind::Dir, "d", ""},
                             {e2e::Kind::File, "d/a", "a"},
                             {e2e::Kind::File, "d/b", "bb"},
                             {e2e::Kind::Dir, "d/sub", ""},
                             {e2e::Kind::File, "d/sub/c", "ccc"},
                             {e2e::Kind::Symlink, "link", "file"},
                             {e2e::Kind::Symlink, "dangling", "nowhere"},
                             {e2e::Kind::Symlink, "dirlink", "d"},
                         });
    e2e::sh("find " + e2e::quote(base) + " -exec touch -h -d @1700000000 {} +");
}

// Every command's cases, once as a command line and once through a
// session, each in its own copy of one fixture: the same bytes, statuses
// and, at the end, the same tree.
TEST(SvRun, EveryCommandAsTheCommandLineRunsIt)
{
    TempDir one_shot, session_dir;
    make_fixture(one_shot.path());
    make_fixture(session_dir.path());
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    const std::vector<std::vector<std::string>> cases = {
        {"xx"},
        {"LS", "-l"},
        {""},
        {"ls"},
        {"ls", "-l"},
        {"ls", "-laE", "d/"},
        {"ls", "-a", "."},
        {"ls", "-sR", "d"},
        {"ls", "-ld", "link", "ignored"},
        {"ls", "-l", "dangling"},
        {"ls", "-l", "dirlink/"},
        {"ls", "-z"},
        {"ls", "missing"},
        {"rl", "link"},
        {"rl", "-n", "link"},
        {"rl", "-f", "/usr/bin/.."},
        {"rl", "file"},
        {"rl", "-q", "file"},
        {"rl"},
        {"ct", "file"},
        {"ct", "-nbsetv", "file"},
        {"ct", "-A"},
        {"ct", "missing", "file", "d"},
        {"ct", "--", "-"},
        {"ct"},
        {"fs", "file"},
        {"fs"},
        {"fs", "d"},
        {"fs", "missing"},
        {"cn"},
        {"cn", uid + "." + gid, "file", "d/a"},
        {"cn", "no-such-user-here", "file"},
        {"cn", "0123456789012345678901234567890123", "file"},
        {"cn", uid, "missing"},
        {"mr", "new", "new/deeper"},
        {"mr", "new"},
        {"mr"},
        {"ln", "-s", "file", "soft"},
        {"ln", "file", "hard"},
        {"ln", "file", "hard"},
        {"ln", "only"},
        {"mv", "hard", "new/"},
        {"mv", "d/a", "d/b", "file"},
        {"mv", "-", "new/deeper/dash"},
        {"mv", "missing", "elsewhere"},
        {"rm", "nothing"},
        {"rm", "-f", "nothing", "soft"},
        {"rm", "d"},
        {"rm", "-r", "d/sub", "new/deeper"},
        {"rm", "-rf", "."},
        {"rm", "-q"},
    };
    Session session(e2e::in_dir(session_dir));
    uint32_t id = 1;
    const auto expect_same = [&](const std::vector<std::string> &args) {
        const Result want = e2e::run(args, e2e::in_dir(one_shot));
        const Result got = session.run(id++, args);
        e2e::expect_result(got, want.out, want.err, want.status,
                           "the request " + testing::PrintToString(args));
    };
    for (const auto &args : cases)
        expect_same(args);
    // The two copies were changed moments apart, perhaps in two minutes:
    // one time for every entry again, so that the listing of all compares
    // what the commands left, not when.
    for (const TempDir *dir : {&one_shot, &session_dir})
        e2e::sh("find " + e2e::quote(dir->path()) + " -exec touch -h -d @1700000000 {} +");
    expect_same({"ls", "-laR", "."});
    EXPECT_EQ(tree_of(session_dir.path()), tree_of(one_shot.path()));
    int status = -1;
    EXPECT_TRUE(session.finish(&status).empty());
    EXPECT_EQ(status, 0);
}

// What a request inherits: the same descriptors, signal mask and ignored
// signals as a command line started by the session's caller.
TEST(SvRun, RequestStartsAsTheCommandLineWould)
{
    // Other requests run meanwhile, so that a pipe of theirs would show.
    BlockedRequest blocked;
    Session &session = blocked.session;
    session.send(run_frame(9, {"ct", "-"}, true));
    const Result fds = e2e::run({"ls", "/proc/self/fd"});
    EXPECT_EQ(session.run(2, {"ls", "/proc/self/fd"}).out, fds.out);

    const auto signal_lines = [](const std::string &status) {
        std::string kept;
        for (const auto &line : e2e::split_lines(status)) {
            if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
                kept += line + "\n";
        }
        return kept;
    };
    const Result want = e2e::run({"ct", "/proc/self/status"});
    const Result got = session.run(3, {"ct", "/proc/self/status"});
    EXPECT_NE(signal_lines(want.out), "");
    EXPECT_EQ(signal_lines(got.out), signal_lines(want.out));
}

TEST(SvInput, StandardInputThroughFrames)
{
    TempDir dir;
    e2e::make_file(dir / "file", "middle\n");
    Session session(e2e::in_dir(dir));
    const std::string text = "first\n\n\n\tsecond\x01\nno end";

    // Input in pieces, one of them empty, then its end.
    session.send(run_frame(1, {"ct", "-ns", "-", "file", "-"}, true));
    session.send(frame('I', 1, text.substr(0, 7)));
    session.send(frame('I', 1, ""));
    session.send(frame('I', 1, text.substr(7)));
    session.send(frame('C', 1));
    const Result want = e2e::run({"ct", "-ns", "-", "file", "-"}, [&] {
        auto o = e2e::in_dir(dir);
        o.in = text;
        return o;
    }());
    e2e::expect_result(session.result_of(1), want.out, want.err, want.status, "ct through S");

    // R reads /dev/null.
    EXPECT_RUN(session.run(2, {"ct"}), "", "", 0);

    // Input larger than every buffer between, in frames of the largest
    // size, digested as the command line digests it.
    const std::string big = e2e::random_bytes(3 * (1 << 20) + 12345, 30);
    session.send(run_frame(3, {"fs", "/dev/stdin"}, true));
    for (size_t at = 0; at < big.size(); at += 1 << 20)
        session.send(frame('I', 3, std::string_view(big).substr(at, 1 << 20)));
    session.send(frame('C', 3));
    auto opts = e2e::with_input(big);
    const Result digest = e2e::run({"fs", "/dev/stdin"}, opts);
    ASSERT_EQ(digest.status, 0) << digest.err;
    EXPECT_RUN(session.result_of(3), digest.out, "", 0);
}

TEST(SvKill, RequestBlockedOnAFifoEndsBySigkill)
{
    BlockedRequest blocked;
    Session &session = blocked.session;
    session.send(frame('K', 1));
    EXPECT_RUN(session.result_of(1), "", "", 128 + SIGKILL);
    // It no longer reads the FIFO, and the session serves on; the id is
    // free again.
    close(blocked.writer);
    blocked.writer = -1;
    EXPECT_LT(writer_when_read(blocked.dir / "fifo", 0), 0);
    EXPECT_RUN(session.run(1, {"xx"}), BANNER + "\n", "", 0);
}

TEST(SvConcurrency, SixteenRunAtOnceAndFurtherOnesWaitInOrder)
{
    TempDir dir;
    for (int i = 0; i < MAX_RUNNING + 3; i++)
        e2e::make_fifo(dir / ("f" + std::to_string(i)));
    Session session(e2e::in_dir(dir));
    for (int i = 0; i < MAX_RUNNING + 3; i++)
        session.send(run_frame(i + 1, {"ct", "f" + std::to_string(i)}));
    std::vector<int> writers;
    for (int i = 0; i < MAX_RUNNING; i++) {
        writers.push_back(writer_when_read(dir / ("f" + std::to_string(i)), 60));
        ASSERT_GE(writers.back(), 0) << "request " << i + 1 << " is not running";
    }
    const std::string waiting[] = {dir / "f16", dir / "f17", dir / "f18"};
    EXPECT_LT(writer_when_read(waiting[0], 0.3), 0) << "more than " << MAX_RUNNING << " run at once";

    // A waiting request killed never starts; the next in line takes the
    // first free place, and the one behind it the next.
    session.send(frame('K', 17));
    EXPECT_RUN(session.result_of(17), "", "", 128 + SIGKILL);
    release(writers[3], "three\n");
    EXPECT_RUN(session.result_of(4), "three\n", "", 0);
    const int second = writer_when_read(waiting[1], 60);
    ASSERT_GE(second, 0);
    EXPECT_LT(writer_when_read(waiting[2], 0.3), 0);
    release(writers[0], "zero\n");
    const int third = writer_when_read(waiting[2], 60);
    ASSERT_GE(third, 0);

    for (int i = 1; i < MAX_RUNNING; i++) {
        if (i != 3)
            release(writers[i], std::to_string(i) + "\n");
    }
    release(second, "second\n");
    release(third, "third\n");
    int status = -1;
    std::vector<Frame> rest = session.finish(&status);
    EXPECT_EQ(status, 0);
    auto results = results_by_id(rest);
    EXPECT_RUN(results[1], "zero\n", "", 0);
    for (int i = 1; i < MAX_RUNNING; i++) {
        if (i != 3)
            EXPECT_RUN(results[i + 1], std::to_string(i) + "\n", "", 0);
    }
    EXPECT_RUN(results[18], "second\n", "", 0);
    EXPECT_RUN(results[19], "third\n", "", 0);
}

// Names of every byte but NUL and '/', listed, read and removed through
// requests that give the bytes back exactly.
TEST(SvNames, EveryByteValueIsGivenBackExactly)
{
    TempDir dir;
    e2e::make_dir(dir / "n");
    std::vector<std::string> names;
    for (int b = 1; b < 256; b++) {
        if (b == '/')
            continue;
        names.push_back(std::string("x") + static_cast<char>(b));
        e2e::make_file(dir / ("n/" + names.back()), names.back());
    }
    Session session(e2e::in_dir(dir));
    const Result listing = e2e::run({"ls", "-aE", "n"}, e2e::in_dir(dir));
    EXPECT_RUN(session.run(1, {"ls", "-aE", "n"}), listing.out, "", 0);
    uint32_t id = 2;
    for (const auto &name : names) {
        EXPECT_RUN(session.run(id++, {"ct", "n/" + name}), name, "", 0);
        EXPECT_RUN(session.run(id++, {"rm", "n/" + name}), "", "", 0);
    }
    EXPECT_EQ(e2e::list_names(dir / "n"), std::vector<std::string>{});
}

// Frames refused one at a time: each answered with P and its id, and the
// session goes on.
TEST(SvErrors, RefusedFramesLeaveTheSessionRunning)
{
    BlockedRequest blocked;
    Session &session = blocked.session;
    session.send(run_frame(2, {"ct"}));
    ASSERT_EQ(session.result_of(2).status, 0);

    const struct {
        std::string frame;
        uint32_t id;
        std::string message;
    } cases[] = {
        {frame('R', 3, ""), 3, "empty argument vector"},
        {frame('S', 3, ""), 3, "empty argument vector"},
        {frame('R', 3, std::string("ls\0-l", 5)), 3, "argument vector does not end in NUL"},
        {frame('S', 3, "ls"), 3, "argument vector does not end in NUL"},
        {run_frame(1, {"ls"}), 1, "id already in use"},
        {run_frame(1, {"ls"}, true), 1, "id already in use"},
        {frame('I', 9, "x"), 9, "no such request"},
        {frame('C', 9), 9, "no such request"},
        {frame('K', 2), 2, "no such request"},
        {frame('I', 1, "x"), 1, "input already ended"},
        {frame('C', 1), 1, "input already ended"},
        {frame('K', 1, "now"), 1, "unexpected payload"},
        {frame('C', 1, "x"), 1, "unexpected payload"},
    };
    for (const auto &c : cases) {
        session.send(c.frame);
        Frame f;
        ASSERT_TRUE(session.next(&f));
        EXPECT_EQ(describe(f), describe({'P', c.id, c.message})) << testing::PrintToString(c.frame);
    }
    // Input after the end of an S request's input is refused too.
    session.send(run_frame(4, {"ct"}, true) + frame('C', 4) + frame('I', 4, "late"));
    Frame f;
    ASSERT_TRUE(session.next_of(4, &f));
    EXPECT_EQ(describe(f), describe({'P', 4, "input already ended"}));
    EXPECT_RUN(session.result_of(4), "", "", 0);

    blocked.release("still here\n");
    EXPECT_RUN(session.result_of(1), "still here\n", "", 0);
    int status = -1;
    EXPECT_TRUE(session.finish(&status).empty());
    EXPECT_EQ(status, 0);
}

// Input that ends the session: P with id 0, the running request killed
// and ended, status 2.
TEST(SvErrors, MalformedInputEndsTheSession)
{
    std::string too_long;
    put_be32(too_long, (1u << 20) + 1);
    put_be32(too_long, 5);
    too_long += 'I';
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {too_long, "frame longer than 1048576 bytes"},
        {frame('Q', 5), "unknown frame kind 0x51"},
        {frame('H', 5), "unknown frame kind 0x48"},
        {frame('\xff', 5), "unknown frame kind 0xff"},
        {run_frame(0, {"ls"}), "frame for id 0"},
        {run_frame(0, {"ls"}, true), "frame for id 0"},
        {frame('I', 0, "x"), "frame for id 0"},
        {frame('C', 0), "frame for id 0"},
        {frame('K', 0), "frame for id 0"},
        {frame('I', 1, "x").substr(0, 5), "input ends inside a frame"},
        {frame('I', 1, "xyz").substr(0, 11), "input ends inside a frame"},
    };
    for (const auto &c : cases) {
        BlockedRequest blocked;
        blocked.session.send(c.bytes);
        int status = -1;
        const std::vector<Frame> rest = blocked.session.finish(&status);
        ASSERT_EQ(rest.size(), 2u) << c.message;
        EXPECT_EQ(describe(rest[0]), describe({'P', 0, c.message}));
        EXPECT_EQ(describe(rest[1]), describe({'Z', 1, number(SIGKILL)})) << c.message;
        EXPECT_EQ(status, SV_PROTOCOL) << c.message;
    }
}

// Input that ends inside a frame while nothing runs: the bytes left over
// are still judged, so the session refuses them and ends with 2 instead of
// taking the cut frame for a clean end.
TEST(SvErrors, InputEndingInsideAFrameWithNothingRunning)
{
    const std::string run = run_frame(1, {"ls"});
    const std::string cuts[] = {
        frame('C', 1).substr(0, 5),         // inside the header
        frame('I', 1, "xyz").substr(0, 11), // inside the payload
        run.substr(0, run.size() - 1),      // a run without its last byte
    };
    for (const std::string &bytes : cuts) {
        Session session;
        session.send(bytes);
        int status = -1;
        const std::vector<Frame> rest = session.finish(&status);
        ASSERT_EQ(rest.size(), 1u) << testing::PrintToString(bytes);
        EXPECT_EQ(describe(rest[0]), describe({'P', 0, "input ends inside a frame"}));
        EXPECT_EQ(status, SV_PROTOCOL) << testing::PrintToString(bytes);
    }
}

// A caller that reads nothing for a while: the request's output waits in
// its pipe, not in the session's memory, and none of it is lost.
TEST(SvFlow, CallerThatReadsNothingForAWhile)
{
    Session session;
    const auto resident_kib = [&] {
        const std::string status = e2e::read_file("/proc/" + std::to_string(session.pid()) + "/status");
        const size_t at = status.find("VmRSS:");
        return at == std::string::npos ? -1L : strtol(status.c_str() + at + 6, nullptr, 10);
    };
    const long before = resident_kib();
    ASSERT_GT(before, 0);
    session.send(run_frame(1, {"ct", "/dev/zero"}));
    usleep(1500 * 1000);
    const long during = resident_kib();
    EXPECT_LT(during - before, 16 * 1024) << "KiB resident grew from " << before << " to " << during;

    // Reading again, the zeros flow; killed, it ends as usual.
    size_t zeros = 0;
    Frame f;
    while (zeros < (64u << 20) && session.next_of(1, &f)) {
        ASSERT_EQ(f.kind, 'O');
        ASSERT_EQ(f.payload.find_first_not_of('\0'), std::string::npos);
        zeros += f.payload.size();
    }
    EXPECT_GE(zeros, 64u << 20);
    session.send(frame('K', 1));
    Result rest = session.result_of(1);
    EXPECT_EQ(rest.out.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(rest.status, 128 + SIGKILL);
}

// The end of input ends the session only once its requests have finished;
// an S request's input ends with it.
TEST(SvEnd, InputEndsWhileRequestsRun)
{
    BlockedRequest blocked;
    Session &session = blocked.session;
    session.send(run_frame(2, {"ct", "-n"}, true) + frame('I', 2, "no C follows\n"));
    session.close_input();
    EXPECT_RUN(session.result_of(2), "     1\tno C follows\n", "", 0);
    usleep(200 * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(session.pid(), &status, WNOHANG), 0) << "the session ended with a request running";
    blocked.release("late\n");
    const std::vector<Frame> rest = session.finish(&status);
    auto results = results_by_id(rest);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_RUN(results[1], "late\n", "", 0);
    EXPECT_EQ(status, 0);
}

// A caller that dies takes its session's requests with it.
TEST(SvEnd, CallerThatDiesEndsTheSessionAndItsRequests)
{
    BlockedRequest blocked;
    Session &session = blocked.session;
    session.close_output();
    session.close_input();
    int status = -1;
    session.finish(&status);
    EXPECT_EQ(status, SV_OUTPUT_LOST);
    // The request's end shows as the FIFO's reader gone. Nothing is
    // written to it: a request that wrote to its gone session would be
    // ended by SIGPIPE whatever the session did.
    // Asking for no event, poll returns only with POLLERR: the reader gone.
    pollfd fd = {blocked.writer, 0, 0};
    EXPECT_EQ(poll(&fd, 1, 60000), 1);
    EXPECT_TRUE(fd.revents & POLLERR) << "the request still reads its FIFO";
}

} // namespace
