// sv: a session that runs each framed request in a process of its own.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"
#include "sv/frames.h"

constexpr int SV_DONE = 0;
constexpr int SV_FAILED = 1;
constexpr int SV_PROTOCOL = 2;
constexpr int SV_OUTPUT_LOST = 3;

constexpr int SV_MAX_RUNNING = 16;
constexpr int SV_MAX_WAITING = 64;
constexpr int SV_SLOTS = SV_MAX_RUNNING + SV_MAX_WAITING;
// Argument vectors of waiting requests, and input held for requests, past
// which no further frame is read.
constexpr size_t SV_WAITING_BYTES = 1 << 20;
constexpr size_t SV_HELD_BYTES = 1 << 20;
// The most one O or E frame carries: one read of a request's pipe.
constexpr size_t SV_READ_CHUNK = 256 << 10;
// What the pipes of a request's output, and the caller's, are asked to hold:
// a writer that fills a pipe waits for its reader, so larger pipes mean
// fewer turns between the two when much is written.
constexpr int SV_PIPE_SIZE = 1 << 20;
// Frames waiting to be written: a request's pipe is read only while this
// leaves room for a whole chunk. The buffer is twice as large, so that the
// bytes still waiting are moved to its front at most once per bound's
// worth written.
constexpr size_t SV_OUT_BOUND = 1 << 20;
constexpr size_t SV_OUT_SIZE = 2 * SV_OUT_BOUND;
// Room kept for the answers to one frame of the caller's: a P, or a Z for
// every waiting request when the session ends.
constexpr size_t SV_OUT_RESERVE = 2 * (SV_HEADER_SIZE + SV_MESSAGE_MAX) + SV_MAX_WAITING * (SV_HEADER_SIZE + 4);
constexpr size_t SV_IN_SIZE = SV_HEADER_SIZE + SV_MAX_PAYLOAD + (64 << 10);
// The poll set: standard input and output, the wake pipe, three pipes a
// running request.
constexpr int SV_POLL_MAX = 3 + 3 * SV_MAX_RUNNING;

static_assert(SV_OUT_RESERVE + SV_HEADER_SIZE + SV_READ_CHUNK < SV_OUT_BOUND, "room for a chunk");

enum class State { Free, Waiting, Running };

struct Request {
    State state;
    uint32_t id;
    uint64_t order;   // arrival: waiting requests start in this order
    bool with_input;  // S: standard input is a pipe
    bool input_ended; // C arrived (always so for R)
    char *args;       // the argument vector, until the request starts
    uint32_t args_size;
    pid_t pid;
    int in_fd, out_fd, err_fd; // the session's ends of the pipes, -1 once closed
    bool reaped;
    int wait_status;
    unsigned char *held; // input the pipe has not taken yet
    size_t held_start, held_end, held_size;
};

struct Session {
    Request slots[SV_SLOTS];
    int running, waiting;
    size_t waiting_bytes, held_bytes;
    uint64_t next_order;
    bool start_blocked; // a start failed for want of resources: wait for an end
    unsigned char *in;
    size_t in_len;
    bool in_ended;
    bool ending; // a protocol error with id 0: the session is closing
    unsigned char *out;
    size_t out_start, out_end;
    // Standard output is a pipe, so a request's output can be moved into
    // it by splice, uncopied. While a frame's payload is being moved, its
    // header is out and the frames queued meanwhile wait for the rest.
    bool out_is_pipe;
    Request *spliced;
    size_t splice_left;
    int (*run_word)(int argc, char **argv);
    const char *banner;
    int wake[2]; // the SIGCHLD handler writes to wake[1]; the loop polls wake[0]
    struct sigaction caller_chld, caller_pipe;
    int caller_out_flags;
};

// Set once, before the handler is installed.
static int sv_wake_fd;
static volatile sig_atomic_t sv_child_ended;

// A byte in the pipe wakes the loop from poll, however close to the call
// the signal comes; the mask is never touched, so a request inherits the
// caller's as it was (Android's C library would block its timer signal
// whenever a mask is set).
static void note_child_ended(int)
{
    const int saved = errno;
    sv_child_ended = 1;
    (void)write(sv_wake_fd, "", 1);
    errno = saved;
}

// The session's own descriptors are kept above the three standard ones, so
// that setting up a request's 0, 1 and 2 never overwrites one of them.
[[nodiscard]] static int make_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    for (int i = 0; i < 2; i++) {
        if (fds[i] > 2)
            continue;
        const int high = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        if (high < 0) {
            const int saved = errno;
            close(fds[0]);
            close(fds[1]);
            errno = saved;
            return -1;
        }
        close(fds[i]);
        fds[i] = high;
    }
    return 0;
}

static void set_nonblocking(int fd)
{
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

static void close_fd(int *fd)
{
    if (*fd >= 0) {
        (void)close(*fd);
        *fd = -1;
    }
}

static size_t out_used(const Session &s)
{
    return s.out_end - s.out_start;
}

// Room for a frame of size bytes at the end of the output, within the
// bound and the reserve above it; null when there is none.
static unsigned char *out_room(Session &s, size_t size)
{
    if (out_used(s) + size > SV_OUT_BOUND + SV_OUT_RESERVE)
        return nullptr;
    if (SV_OUT_SIZE - s.out_end < size) {
        memmove(s.out, s.out + s.out_start, out_used(s));
        s.out_end -= s.out_start;
        s.out_start = 0;
    }
    return s.out + s.out_end;
}

// Whether one more chunk of a request's output fits below the bound.
static bool room_for_chunk(const Session &s)
{
    return out_used(s) + SV_HEADER_SIZE + SV_READ_CHUNK <= SV_OUT_BOUND;
}

// Whether the reserve is free for the answers to one frame.
static bool room_for_answers(const Session &s)
{
    return out_used(s) <= SV_OUT_BOUND;
}

// Callers have made sure of the room (SV_OUT_RESERVE is kept for this).
static void send_frame(Session &s, uint32_t id, unsigned char kind, const void *payload, size_t length)
{
    unsigned char *p = out_room(s, SV_HEADER_SIZE + length);
    if (!p)
        return;
    put_frame_header(p, static_cast<uint32_t>(length), id, kind);
    memcpy(p + SV_HEADER_SIZE, payload, length);
    s.out_end += SV_HEADER_SIZE + length;
}

static void send_number(Session &s, uint32_t id, unsigned char kind, uint32_t value)
{
    unsigned char v[4];
    store_be32(v, value);
    send_frame(s, id, kind, v, sizeof v);
}

static void send_message(Session &s, uint32_t id, const char *message)
{
    send_frame(s, id, SV_PROTOCOL_ERROR, message, strlen(message));
}

static Request *find_request(Session &s, uint32_t id)
{
    for (Request &r : s.slots) {
        if (r.state != State::Free && r.id == id)
            return &r;
    }
    return nullptr;
}

static void drop_held(Session &s, Request &r)
{
    s.held_bytes -= r.held_end - r.held_start;
    free(r.held);
    r.held = nullptr;
    r.held_start = r.held_end = r.held_size = 0;
}

static void free_request(Session &s, Request &r)
{
    drop_held(s, r);
    if (r.state == State::Waiting) {
        s.waiting--;
        s.waiting_bytes -= r.args_size;
    } else if (r.state == State::Running) {
        s.running--;
        s.start_blocked = false;
    }
    free(r.args);
    r.args = nullptr;
    close_fd(&r.in_fd);
    close_fd(&r.out_fd);
    close_fd(&r.err_fd);
    r.state = State::Free;
}

// Keeps bytes the request's pipe has not taken, behind what is held already.
[[nodiscard]] static bool hold_input(Session &s, Request &r, const unsigned char *data, size_t length)
{
    if (length == 0)
        return true;
    if (r.held_size - r.held_end < length) {
        const size_t kept = r.held_end - r.held_start;
        if (r.held_start > 0)
            memmove(r.held, r.held + r.held_start, kept);
        r.held_start = 0;
        r.held_end = kept;
        if (r.held_size - kept < length) {
            // Doubling, so that many small frames cost few copies.
            size_t size = r.held_size < 4096 ? 4096 : 2 * r.held_size;
            if (size < kept + length)
                size = kept + length;
            unsigned char *grown = static_cast<unsigned char *>(realloc(r.held, size));
            if (!grown)
                return false;
            r.held = grown;
            r.held_size = size;
        }
    }
    memcpy(r.held + r.held_end, data, length);
    r.held_end += length;
    s.held_bytes += length;
    return true;
}

// Gives the request's pipe what it takes of the held input; closes the pipe
// once the input has ended and all of it is delivered. A request that
// stopped reading (the pipe has no reader) loses the rest, as a process
// writing to it would.
static void feed_input(Session &s, Request &r)
{
    while (r.in_fd >= 0 && r.held_end > r.held_start) {
        const ssize_t n = write(r.in_fd, r.held + r.held_start, r.held_end - r.held_start);
        if (n > 0) {
            r.held_start += n;
            s.held_bytes -= n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            drop_held(s, r);
            close_fd(&r.in_fd);
        }
    }
    if (r.held_end == r.held_start) {
        // Nothing is kept allocated for a request that holds nothing.
        drop_held(s, r);
        if (r.input_ended)
            close_fd(&r.in_fd);
    }
}

// What the copy of the session does before it becomes the request: the
// request's pipes as its standard descriptors, none of the session's own
// left open, and the signal state of the session's caller. Never returns.
[[noreturn]] static void become_request(Session &s, Request &r, int in_fd, int out_fd, int err_fd,
                                        pid_t session)
{
    if (in_fd < 0) {
        in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in_fd < 0) {
            dprintf(err_fd, "/dev/null: %s\n", strerror(errno));
            _exit(127);
        }
    }
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
        _exit(127);
    close(in_fd);
    close(out_fd);
    close(err_fd);
    for (Request &other : s.slots) {
        close_fd(&other.in_fd);
        close_fd(&other.out_fd);
        close_fd(&other.err_fd);
    }
    close_fd(&s.wake[0]);
    close_fd(&s.wake[1]);
    // The session's buffers stay mapped in the copy; they are never touched.

    (void)sigaction(SIGCHLD, &s.caller_chld, nullptr);
    (void)sigaction(SIGPIPE, &s.caller_pipe, nullptr);
    // A request does not outlive its session, however the session ends.
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != session)
        _exit(128 + SIGKILL);

    const size_t count = count_arguments(reinterpret_cast<unsigned char *>(r.args), r.args_size);
    char **argv = static_cast<char **>(malloc((count + 1) * sizeof *argv));
    if (!argv)
        _exit(127);
    split_arguments(r.args, r.args_size, argv, count);
    exit(s.run_word(static_cast<int>(count), argv));
}

// Starts the request in a process of its own; false, with errno set, when
// the pipes or the process cannot be made.
[[nodiscard]] static bool start_request(Session &s, Request &r)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if ((r.with_input && make_pipe(in) != 0) || make_pipe(out) != 0 || make_pipe(err) != 0) {
        const int saved = errno;
        int *made[] = {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]};
        for (int *fd : made)
            close_fd(fd);
        errno = saved;
        return false;
    }
    // The kernel may refuse (a limit on pipe memory): the pipe then stays as it is.
    (void)fcntl(out[0], F_SETPIPE_SZ, SV_PIPE_SIZE);
    const pid_t session = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        close(err[0]);
        if (in[1] >= 0)
            close(in[1]);
        become_request(s, r, in[0], out[1], err[1], session);
    }
    const int saved = errno;
    close(out[1]);
    close(err[1]);
    if (in[0] >= 0)
        close(in[0]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        if (in[1] >= 0)
            close(in[1]);
        errno = saved;
        return false;
    }
    r.pid = pid;
    r.reaped = false;
    r.in_fd = in[1];
    r.out_fd = out[0];
    r.err_fd = err[0];
    const int ours[] = {r.in_fd, r.out_fd, r.err_fd};
    for (int fd : ours) {
        if (fd >= 0)
            set_nonblocking(fd);
    }
    s.waiting--;
    s.waiting_bytes -= r.args_size;
    free(r.args);
    r.args = nullptr;
    r.state = State::Running;
    s.running++;
    feed_input(s, r);
    return true;
}

static Request *oldest_waiting(Session &s)
{
    Request *oldest = nullptr;
    for (Request &r : s.slots) {
        if (r.state == State::Waiting && (!oldest || r.order < oldest->order))
            oldest = &r;
    }
    return oldest;
}

// Starts waiting requests in their order while there is room. One that the
// system refuses waits for a running one to end; with none running it is
// refused with P.
static void start_waiting(Session &s)
{
    while (s.running < SV_MAX_RUNNING && !s.start_blocked && !s.ending && room_for_answers(s)) {
        Request *r = oldest_waiting(s);
        if (!r)
            return;
        if (start_request(s, *r))
            continue;
        if (s.running > 0) {
            s.start_blocked = true;
            return;
        }
        char message[SV_MESSAGE_MAX];
        snprintf(message, sizeof message, "cannot start: %s", strerror(errno));
        send_message(s, r->id, message);
        free_request(s, *r);
    }
}

// Collects every request that has ended since the last look; only after a
// SIGCHLD, so a busy session makes no call for it.
static void reap(Session &s)
{
    if (!sv_child_ended)
        return;
    sv_child_ended = 0;
    for (Request &r : s.slots) {
        if (r.state != State::Running || r.reaped)
            continue;
        int status = 0;
        const pid_t w = waitpid(r.pid, &status, WNOHANG);
        if (w == r.pid) {
            r.reaped = true;
            r.wait_status = status;
            drop_held(s, r);
            close_fd(&r.in_fd);
        }
    }
}

// Sends the end frame of each request that has ended and whose output is
// all read.
static void finish_ended(Session &s)
{
    for (Request &r : s.slots) {
        if (r.state != State::Running || !r.reaped || r.out_fd >= 0 || r.err_fd >= 0)
            continue;
        if (!out_room(s, SV_HEADER_SIZE + 4))
            return;
        if (WIFSIGNALED(r.wait_status))
            send_number(s, r.id, SV_SIGNALLED, static_cast<uint32_t>(WTERMSIG(r.wait_status)));
        else
            send_number(s, r.id, SV_EXITED, static_cast<uint32_t>(WEXITSTATUS(r.wait_status)));
        free_request(s, r);
    }
}

// Ends a request now: a waiting one never starts and ends with SIGKILL's
// number, a running one is killed and ends as usual.
static void end_request(Session &s, Request &r)
{
    if (r.state == State::Waiting) {
        send_number(s, r.id, SV_SIGNALLED, SIGKILL);
        free_request(s, r);
    } else if (r.state == State::Running && !r.reaped) {
        (void)kill(r.pid, SIGKILL);
    }
}

// A protocol error with id 0: no more frames; every request is ended.
static void end_session(Session &s, const char *message)
{
    send_message(s, 0, message);
    s.ending = true;
    for (Request &r : s.slots)
        end_request(s, r);
}

// The end of the caller's input: what each request was sent is all it gets.
static void end_all_input(Session &s)
{
    for (Request &r : s.slots) {
        if (r.state == State::Free || r.input_ended)
            continue;
        r.input_ended = true;
        if (r.state == State::Running)
            feed_input(s, r);
    }
}

static void accept_run(Session &s, const CallerFrame &f)
{
    if (find_request(s, f.id)) {
        send_message(s, f.id, "id already in use");
        return;
    }
    Request *r = nullptr;
    for (Request &slot : s.slots) {
        if (slot.state == State::Free) {
            r = &slot;
            break;
        }
    }
    char *args = static_cast<char *>(malloc(f.length));
    if (!r || !args) {
        free(args);
        char message[SV_MESSAGE_MAX];
        snprintf(message, sizeof message, "cannot start: %s", strerror(ENOMEM));
        send_message(s, f.id, message);
        return;
    }
    memcpy(args, f.payload, f.length);
    r->state = State::Waiting;
    r->id = f.id;
    r->order = s.next_order++;
    r->with_input = f.kind == SV_RUN_WITH_INPUT;
    r->input_ended = !r->with_input;
    r->args = args;
    r->args_size = f.length;
    r->pid = -1;
    r->in_fd = r->out_fd = r->err_fd = -1;
    r->reaped = false;
    s.waiting++;
    s.waiting_bytes += f.length;
    start_waiting(s);
}

static void accept_input(Session &s, const CallerFrame &f)
{
    Request *r = find_request(s, f.id);
    if (!r) {
        send_message(s, f.id, "no such request");
        return;
    }
    if (r->input_ended) {
        send_message(s, f.id, "input already ended");
        return;
    }
    if (f.kind == SV_CLOSE_INPUT) {
        r->input_ended = true;
    } else if (r->state == State::Waiting || r->in_fd >= 0) {
        // Straight into the pipe when nothing is held before it. Input for
        // a request that ended or stopped reading is dropped.
        size_t taken = 0;
        if (r->state == State::Running && r->held_end == r->held_start) {
            const ssize_t n = write(r->in_fd, f.payload, f.length);
            if (n > 0)
                taken = n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                close_fd(&r->in_fd);
        }
        // Input that cannot be held would be lost: the request is ended
        // rather than left to run on part of it.
        if ((r->state == State::Waiting || r->in_fd >= 0) &&
            !hold_input(s, *r, f.payload + taken, f.length - taken)) {
            end_request(s, *r);
            return;
        }
    }
    if (r->state == State::Running)
        feed_input(s, *r);
}

static void accept_kill(Session &s, const CallerFrame &f)
{
    Request *r = find_request(s, f.id);
    if (!r)
        send_message(s, f.id, "no such request");
    else
        end_request(s, *r);
}

// Whether the frame has to wait until the session holds less for others.
static bool must_wait(const Session &s, const CallerFrame &f)
{
    if (f.kind == SV_RUN || f.kind == SV_RUN_WITH_INPUT)
        return s.running + s.waiting >= SV_MAX_RUNNING &&
               (s.waiting >= SV_MAX_WAITING || s.waiting_bytes > SV_WAITING_BYTES);
    if (f.kind == SV_INPUT)
        return s.held_bytes > SV_HELD_BYTES;
    return false;
}

// Acts on every whole frame that has arrived, as far as the bounds allow,
// and keeps what is left at the front of the input buffer.
static void take_frames(Session &s)
{
    size_t pos = 0;
    while (!s.ending && room_for_answers(s)) {
        CallerFrame f;
        const FrameResult result = next_caller_frame(s.in + pos, s.in_len - pos, &f);
        if (result == FrameResult::Partial) {
            if (s.in_ended && s.in_len > pos)
                end_session(s, "input ends inside a frame");
            break;
        }
        if (result == FrameResult::Fatal) {
            end_session(s, f.message);
            break;
        }
        if (result == FrameResult::Refused) {
            send_message(s, f.id, f.message);
        } else if (must_wait(s, f)) {
            break;
        } else if (f.kind == SV_RUN || f.kind == SV_RUN_WITH_INPUT) {
            accept_run(s, f);
        } else if (f.kind == SV_KILL) {
            accept_kill(s, f);
        } else {
            accept_input(s, f);
        }
        pos += f.size;
    }
    if (pos > 0) {
        memmove(s.in, s.in + pos, s.in_len - pos);
        s.in_len -= pos;
    }
}

static void read_input(Session &s)
{
    const ssize_t n = read(0, s.in + s.in_len, SV_IN_SIZE - s.in_len);
    if (n > 0)
        s.in_len += n;
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        s.in_ended = true;
}

// One read of a request's standard output or error, sent as one frame.
static void read_output(Session &s, Request &r, int *fd, unsigned char kind)
{
    if (!room_for_chunk(s))
        return;
    unsigned char *p = out_room(s, SV_HEADER_SIZE + SV_READ_CHUNK);
    const ssize_t n = read(*fd, p + SV_HEADER_SIZE, SV_READ_CHUNK);
    if (n > 0) {
        put_frame_header(p, static_cast<uint32_t>(n), r.id, kind);
        s.out_end += SV_HEADER_SIZE + n;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
    }
}

// Moves what is left of the spliced frame's payload; false once standard
// output cannot be written. Where the kernel refuses to splice after the
// header has gone, the rest is read and written in the plain way, waiting
// for the caller: those bytes must come next.
[[nodiscard]] static bool move_spliced(Session &s)
{
    while (s.splice_left > 0) {
        const ssize_t n = splice(s.spliced->out_fd, nullptr, 1, nullptr, s.splice_left, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
            s.splice_left -= n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n < 0 && errno == EPIPE)
            return false;
        s.out_is_pipe = false;
        unsigned char buf[4096];
        while (s.splice_left > 0) {
            const ssize_t got = read(s.spliced->out_fd, buf, s.splice_left < sizeof buf ? s.splice_left : sizeof buf);
            if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR)))
                return false;
            for (ssize_t at = 0; at < got;) {
                pollfd fd = {1, POLLOUT, 0};
                (void)poll(&fd, 1, -1);
                const ssize_t w = write(1, buf + at, got - at);
                if (w < 0 && errno != EAGAIN && errno != EINTR)
                    return false;
                at += w > 0 ? w : 0;
            }
            s.splice_left -= got > 0 ? got : 0;
        }
    }
    s.spliced = nullptr;
    return true;
}

enum class Spliced { Taken, NotTaken, OutputLost };

// A request's standard output, when nothing waits to be written before
// it: its header goes out at once, its payload by splice. NotTaken leaves
// it to be read into the queue: something waits before it, the caller's
// pipe has no room, or the request's pipe holds nothing (its end).
static Spliced splice_output(Session &s, Request &r)
{
    if (!s.out_is_pipe || s.spliced || out_used(s) > 0)
        return Spliced::NotTaken;
    int ready = 0;
    if (ioctl(r.out_fd, FIONREAD, &ready) != 0 || ready <= 0)
        return Spliced::NotTaken;
    const size_t length = static_cast<size_t>(ready) < SV_MAX_PAYLOAD ? static_cast<size_t>(ready) : SV_MAX_PAYLOAD;
    // Nine bytes, which a pipe takes whole or not at all.
    unsigned char header[SV_HEADER_SIZE];
    put_frame_header(header, static_cast<uint32_t>(length), r.id, SV_STDOUT);
    const ssize_t n = write(1, header, sizeof header);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? Spliced::NotTaken : Spliced::OutputLost;
    if (n != sizeof header)
        return Spliced::OutputLost;
    s.spliced = &r;
    s.splice_left = length;
    return move_spliced(s) ? Spliced::Taken : Spliced::OutputLost;
}

// Writes what standard output takes; false once it cannot be written.
[[nodiscard]] static bool write_output(Session &s)
{
    if (s.spliced)
        return move_spliced(s);
    const ssize_t n = write(1, s.out + s.out_start, out_used(s));
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    s.out_start += n;
    if (s.out_start == s.out_end)
        s.out_start = s.out_end = 0;
    return true;
}

static bool finished(const Session &s)
{
    // Bytes left over when the input ends still have to be judged: a frame
    // cut short there ends the session with a protocol error.
    return (s.ending || (s.in_ended && s.in_len == 0)) && s.running == 0 && s.waiting == 0 && out_used(s) == 0 &&
           !s.spliced;
}

static int serve(Session &s)
{
    // The banner, its NUL, the protocol version.
    char hello[SV_MESSAGE_MAX];
    const int length = snprintf(hello, sizeof hello, "%s%c1", s.banner, '\0');
    send_frame(s, 0, SV_HELLO, hello, length > 0 && static_cast<size_t>(length) < sizeof hello ? length : 0);

    while (!finished(s)) {
        reap(s);
        finish_ended(s);
        start_waiting(s);
        take_frames(s);
        if (s.in_ended)
            end_all_input(s);
        // What is ready goes out now rather than after one more poll: a
        // request's answer then costs one wake of the loop fewer.
        if ((out_used(s) > 0 || s.spliced) && !write_output(s))
            return SV_OUTPUT_LOST;
        if (finished(s))
            break;

        pollfd fds[SV_POLL_MAX];
        Request *owner[SV_POLL_MAX];
        int n = 0;
        // Standard output always: a pipe whose reader has gone reports it
        // even when nothing waits to be written.
        fds[n] = {1, static_cast<short>(out_used(s) || s.spliced ? POLLOUT : 0), 0};
        owner[n++] = nullptr;
        if (!s.in_ended && !s.ending && s.in_len < SV_IN_SIZE) {
            fds[n] = {0, POLLIN, 0};
            owner[n++] = nullptr;
        }
        const bool room = room_for_chunk(s);
        for (Request &r : s.slots) {
            if (r.state != State::Running)
                continue;
            if (r.in_fd >= 0 && r.held_end > r.held_start) {
                fds[n] = {r.in_fd, POLLOUT, 0};
                owner[n++] = &r;
            }
            // Not while its output is being spliced: those bytes go first.
            const int outputs[] = {s.spliced == &r ? -1 : r.out_fd, r.err_fd};
            for (int fd : outputs) {
                if (fd >= 0 && room) {
                    fds[n] = {fd, POLLIN, 0};
                    owner[n++] = &r;
                }
            }
        }
        fds[n] = {s.wake[0], POLLIN, 0};
        owner[n++] = nullptr;
        if (poll(fds, n, -1) < 0) {
            if (errno != EINTR)
                return SV_FAILED;
            continue;
        }
        for (int i = 0; i < n; i++) {
            const short ev = fds[i].revents;
            if (!ev)
                continue;
            Request *r = owner[i];
            if (fds[i].fd == 1) {
                if ((ev & (POLLERR | POLLHUP | POLLNVAL)) || ((ev & POLLOUT) && !write_output(s)))
                    return SV_OUTPUT_LOST;
            } else if (fds[i].fd == s.wake[0]) {
                char drained[64];
                while (read(s.wake[0], drained, sizeof drained) > 0) {
                }
            } else if (!r) {
                read_input(s);
            } else if (fds[i].fd == r->in_fd) {
                feed_input(s, *r);
            } else if (fds[i].fd == r->out_fd) {
                const Spliced spliced = splice_output(s, *r);
                if (spliced == Spliced::OutputLost)
                    return SV_OUTPUT_LOST;
                if (spliced == Spliced::NotTaken)
                    read_output(s, *r, &r->out_fd, SV_STDOUT);
            } else if (fds[i].fd == r->err_fd) {
                read_output(s, *r, &r->err_fd, SV_STDERR);
            }
        }
    }
    return s.ending ? SV_PROTOCOL : SV_DONE;
}

// Wakes the loop on SIGCHLD; ignores SIGPIPE, so that a caller who has
// gone is seen as a failed write. What the caller had is kept for the
// requests.
[[nodiscard]] static bool set_signals(Session &s)
{
    if (make_pipe(s.wake) != 0)
        return false;
    set_nonblocking(s.wake[0]);
    set_nonblocking(s.wake[1]);
    sv_wake_fd = s.wake[1];
    struct sigaction on_child = {};
    on_child.sa_handler = note_child_ended;
    on_child.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigemptyset(&on_child.sa_mask);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGCHLD, &on_child, &s.caller_chld) == 0 && sigaction(SIGPIPE, &ignore, &s.caller_pipe) == 0;
}

static void restore_signals(const Session &s)
{
    (void)sigaction(SIGCHLD, &s.caller_chld, nullptr);
    (void)sigaction(SIGPIPE, &s.caller_pipe, nullptr);
}

int sv_main(int, char **, int (*run_word)(int argc, char **argv), const char *banner)
{
    // Large enough to sit on the heap rather than on the stack that every
    // request's copy inherits.
    Session *s = static_cast<Session *>(calloc(1, sizeof(Session)));
    if (!s)
        return SV_FAILED;
    for (Request &r : s->slots) {
        r.state = State::Free;
        r.pid = -1;
        r.in_fd = r.out_fd = r.err_fd = -1;
    }
    s->run_word = run_word;
    s->banner = banner;
    s->wake[0] = s->wake[1] = -1;
    s->in = static_cast<unsigned char *>(malloc(SV_IN_SIZE));
    s->out = static_cast<unsigned char *>(malloc(SV_OUT_SIZE));
    int status = SV_FAILED;
    if (s->in && s->out && set_signals(*s)) {
        // Writes to the caller never block the loop; the flags go back as
        // they were, since the caller shares them.
        s->caller_out_flags = fcntl(1, F_GETFL);
        if (s->caller_out_flags >= 0)
            (void)fcntl(1, F_SETFL, s->caller_out_flags | O_NONBLOCK);
        struct stat st;
        s->out_is_pipe = fstat(1, &st) == 0 && S_ISFIFO(st.st_mode);
        if (s->out_is_pipe)
            (void)fcntl(1, F_SETPIPE_SZ, SV_PIPE_SIZE);
        status = serve(*s);
        for (Request &r : s->slots) {
            if (r.state == State::Running && !r.reaped)
                (void)kill(r.pid, SIGKILL);
            free_request(*s, r);
        }
        if (s->caller_out_flags >= 0)
            (void)fcntl(1, F_SETFL, s->caller_out_flags);
        restore_signals(*s);
    }
    close_fd(&s->wake[0]);
    close_fd(&s->wake[1]);
    free(s->in);
    free(s->out);
    free(s);
    return status;
}
