// ct: copies files or standard input to standard output, either unchanged
// (by the kernel where it can, else through one block buffer) or cooked
// (numbered lines, visible controls). Options, state and the raw copy are
// here, the cooked copy in cooked.cpp.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ct/ct.h"
#include "commands.h"
#include "lib/holders.h"
#include "lib/platform.h"

constexpr char CT_OPTIONS[] = OPTIONS_END_AT_FIRST_OPERAND "beflnstv";
// The read and write copy's buffer: at least this, or the output's
// preferred block size where that is larger.
constexpr size_t CT_MIN_BUFFER = 128 * 1024;
constexpr size_t CT_FALLBACK_BUFFER = 4096;
// What one kernel copy call is asked to move: a multiple of every page
// size, and within ssize_t on the 32-bit ABIs.
constexpr size_t CT_KERNEL_CHUNK = size_t{1} << 30;
constexpr int CT_OK = 0;
constexpr int CT_FAILED = 1;

CtFlags ct_flags;
bool ct_status;
const char *current_name;

// The raw copy's block buffer: set up at the first input, never freed.
static char *copy_buffer;
static size_t copy_buffer_size;
// Lets the copy go on when no heap memory can be had.
static char fallback_buffer[CT_FALLBACK_BUFFER];
// Standard output's status, read once before the first input; out_type is
// its file type bits, 0 when the status cannot be read.
static struct stat out_status;
static mode_t out_type;
// What an output pipe holds before its writer waits: asked once, 0 until then.
static long long pipe_room;
// The bytes at the start of copy_buffer that are read but not yet written:
// regular files that go by read and write are gathered, so that many small
// ones take one write, and one wake of a reader, for each buffer.
static size_t pending;

// The ways the raw copy moves bytes, in the order they are tried. One that
// refuses or fails hands the rest of the input to the next that applies;
// the last, read and write, then meets any real error again and reports
// it as the read or the write that failed.
enum class CopyPath { FileRange, SendFile, Splice, ReadWrite };

static void note_output()
{
    if (fstat(fileno(stdout), &out_status) == 0)
        out_type = out_status.st_mode & S_IFMT;
}

// Sizes the buffer from the output, whose preferred block size is what the
// writes should come in where it is larger than the minimum.
static void set_up_buffer()
{
    copy_buffer_size = CT_MIN_BUFFER;
    if (out_type != 0) {
        // blksize_t is signed in some C libraries and unsigned in others.
        const size_t preferred =
            out_status.st_blksize > 0 ? static_cast<size_t>(out_status.st_blksize) : 0;
        if (preferred > copy_buffer_size)
            copy_buffer_size = preferred;
    }
    copy_buffer = static_cast<char *>(malloc(copy_buffer_size));
    if (!copy_buffer) {
        copy_buffer = fallback_buffer;
        copy_buffer_size = sizeof fallback_buffer;
    }
}

// Writes what is pending; a write error ends the process, since the output
// cannot take the rest of this input or any later one.
static void write_pending()
{
    size_t off = 0;
    while (pending > 0) {
        ssize_t w = write(fileno(stdout), copy_buffer + off, pending);
        if (w < 0) {
            perror("write");
            exit(CT_FAILED);
        }
        off += static_cast<size_t>(w);
        pending -= static_cast<size_t>(w);
    }
}

// What the input is to the copy.
struct InputKind {
    mode_t type; // the file type bits, 0 when unknown
    // The bytes of a regular file still to come by its size, or -1 where
    // the size says nothing (a pipe, a file of size 0 as in proc, a
    // position that cannot be read). The copy ends when they are moved, so
    // no call is spent to find the end; a file that grows meanwhile is
    // copied as it was when its copy began.
    long long left;
    // A regular file with at least a full output pipe still to come. The
    // kernel puts each page it moves into a pipe in a slot of its own,
    // where written bytes would share one, so a small file (or the tail of
    // one) is written instead: a pipe then holds as much as it always did
    // before a writer has to wait for its reader.
    bool fills_pipe;
    // A regular file with less still to come than the buffer holds: it is
    // read, and gathered with its neighbours into one write, which costs
    // less than a kernel copy of its own.
    bool small;
};

static long long output_pipe_room(int out_fd)
{
    if (pipe_room == 0) {
        const int capacity = fcntl(out_fd, F_GETPIPE_SZ);
        // Without an answer, the largest pipe that any process may ask for.
        pipe_room = capacity > 0 ? capacity : 1024 * 1024;
    }
    return pipe_room;
}

// The input's file position: 0 for a file the copy has just opened.
[[nodiscard]] static long long input_position(int in_fd, bool just_opened)
{
    return just_opened ? 0 : lseek64(in_fd, 0, SEEK_CUR);
}

[[nodiscard]] static InputKind input_kind(int in_fd, const struct stat &st, bool just_opened, int out_fd)
{
    InputKind in = {static_cast<mode_t>(st.st_mode & S_IFMT), -1, false, false};
    if (in.type != S_IFREG || st.st_size <= 0)
        return in;
    const long long at = input_position(in_fd, just_opened);
    if (at < 0)
        return in;
    in.left = at < st.st_size ? static_cast<long long>(st.st_size) - at : 0;
    in.fills_pipe = out_type == S_IFIFO && in.left >= output_pipe_room(out_fd);
    in.small = in.left < static_cast<long long>(copy_buffer_size);
    return in;
}

// Whether copying the input on in_fd, whose status is st, would read back
// what it writes, and so never end before the device is full: it is the
// regular file behind standard output, and the output appends to it, or
// stands at or before its end, or past it with input still to read.
[[nodiscard]] static bool reads_own_output(int in_fd, const struct stat &st, bool just_opened)
{
    if (out_type != S_IFREG || st.st_dev != out_status.st_dev || st.st_ino != out_status.st_ino)
        return false;
    const int out_fd = fileno(stdout);
    const int flags = fcntl(out_fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND))
        return true;
    // The cooked copy's stream may hold bytes not yet at the position; a
    // flush that fails leaves the position short, which only refuses more.
    (void)fflush(stdout);
    const long long out_at = lseek64(out_fd, 0, SEEK_CUR);
    if (out_at < 0 || out_at <= static_cast<long long>(st.st_size))
        return true;
    const long long in_at = input_position(in_fd, just_opened);
    return in_at < 0 || in_at < static_cast<long long>(st.st_size);
}

// Refuses an input that is also the output, as reads_own_output says,
// and reports it under name; the copy goes on with the next input.
[[nodiscard]] static bool refuse_own_output(int in_fd, const struct stat &st, bool just_opened,
                                            const char *name)
{
    if (!reads_own_output(in_fd, st, just_opened))
        return false;
    write_pending();
    fprintf(stderr, "%s: input file is output file\n", name);
    ct_status = true;
    return true;
}

// Whether path can copy the input to the output. Only regular files and
// pipes go to the kernel: a terminal, socket, device or directory is read
// with read, whose results (a line as typed, the end of file, the error of
// a directory) are the ones the copy reports. Nor does a pipe go to a pipe,
// whose slots would each take one piece of what arrives, nor a small file
// to anything but a regular file (see InputKind).
static bool path_applies(CopyPath path, const InputKind &in)
{
    switch (path) {
    case CopyPath::FileRange:
        return in.type == S_IFREG && out_type == S_IFREG && copy_file_range_usable();
    case CopyPath::SendFile:
        return in.type == S_IFREG && (out_type == S_IFIFO ? in.fills_pipe : !in.small);
    case CopyPath::Splice:
        return (in.type == S_IFIFO && out_type != S_IFIFO) || (in.type == S_IFREG && in.fills_pipe);
    case CopyPath::ReadWrite:
        break;
    }
    return true;
}

// The first path after from that applies, from included when it does.
[[nodiscard]] static CopyPath path_from(CopyPath from, const InputKind &in)
{
    CopyPath path = from;
    while (!path_applies(path, in))
        path = static_cast<CopyPath>(static_cast<int>(path) + 1);
    return path;
}

// One kernel copy from in_fd to out_fd at their file positions, which the
// kernel uses and advances as read and write would; no offsets are passed,
// so standard input stays where a later "-" must read on, and no off_t of
// either width is involved. Returns what the call returns.
[[nodiscard]] static ssize_t kernel_copy(CopyPath path, int in_fd, int out_fd, size_t count)
{
    switch (path) {
    case CopyPath::FileRange:
        return copy_file_range_at_positions(in_fd, out_fd, count);
    case CopyPath::SendFile:
        return sendfile(out_fd, in_fd, nullptr, count);
    case CopyPath::Splice:
        return splice(in_fd, nullptr, out_fd, nullptr, count, 0);
    case CopyPath::ReadWrite:
        break;
    }
    errno = EINVAL;
    return -1;
}

// Counts n bytes moved of in; true when they were the last by its size.
static bool took_last(InputKind &in, size_t n)
{
    if (in.left < 0)
        return false;
    in.left = static_cast<long long>(n) < in.left ? in.left - static_cast<long long>(n) : 0;
    return in.left == 0;
}

// Moves what the kernel will of in_fd to out_fd. Returns true when the
// input has ended, false when the rest is for read and write.
[[nodiscard]] static bool copy_by_kernel(int in_fd, int out_fd, InputKind &in)
{
    bool moved = false;
    for (CopyPath path = path_from(CopyPath::FileRange, in); path != CopyPath::ReadWrite;) {
        const size_t count =
            in.left > 0 && in.left < static_cast<long long>(CT_KERNEL_CHUNK) ? static_cast<size_t>(in.left)
                                                                             : CT_KERNEL_CHUNK;
        const ssize_t n = kernel_copy(path, in_fd, out_fd, count);
        if (n > 0) {
            moved = true;
            if (took_last(in, static_cast<size_t>(n)))
                return true;
            continue;
        }
        // A pipe has ended when the kernel finds nothing in it. A regular
        // file that yields nothing at once is left to read: some file
        // systems (proc) give a size of 0 to files that have content, and
        // the kernel copies stop at the size.
        if (n == 0)
            return moved || in.type == S_IFIFO;
        path = path_from(static_cast<CopyPath>(static_cast<int>(path) + 1), in);
    }
    return false;
}


// just_opened: in_fd is a file the copy has opened itself, so at its start.
static void ct_copy_fd(int in_fd, bool just_opened)
{
    const int out_fd = fileno(stdout);
    if (!copy_buffer)
        set_up_buffer();
    // Without a status the input is read, whatever it is.
    struct stat st;
    InputKind in = {0, -1, false, false};
    if (fstat_direct(in_fd, &st) == 0) {
        if (refuse_own_output(in_fd, st, just_opened, current_name))
            return;
        in = input_kind(in_fd, st, just_opened, out_fd);
        if (in.left == 0)
            return;
    }
    if (path_from(CopyPath::FileRange, in) != CopyPath::ReadWrite) {
        write_pending();
        if (copy_by_kernel(in_fd, out_fd, in))
            return;
    }
    // What else is read may keep the copy waiting (a pipe, a terminal), so
    // what came before goes out first, and each block as it comes.
    const bool gather = in.type == S_IFREG;
    if (!gather)
        write_pending();
    ssize_t n;
    for (;;) {
        if (pending == copy_buffer_size)
            write_pending();
        n = read(in_fd, copy_buffer + pending, copy_buffer_size - pending);
        if (n <= 0)
            break;
        pending += static_cast<size_t>(n);
        if (!gather)
            write_pending();
        if (took_last(in, static_cast<size_t>(n)))
            return;
    }
    if (n < 0) {
        write_pending();
        fprintf(stderr, "%s: invalid length\n", current_name);
        ct_status = true;
    }
}

// Opens an operand for the raw copy. With regular_only the open does not
// wait on a FIFO or device, and anything but a regular file is passed over
// without a message. Returns -1 when the operand is to be skipped.
[[nodiscard]] static int open_raw(const char *name)
{
    if (!ct_flags.regular_only) {
        int fd = open(name, O_RDONLY, 0);
        if (fd < 0) {
            write_pending();
            perror(name);
            ct_status = true;
        }
        return fd;
    }
    FdHolder fd(open(name, O_RDONLY | O_NONBLOCK, 0));
    if (fd.get() < 0) {
        write_pending();
        perror(name);
        ct_status = true;
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) == -1) {
        write_pending();
        perror(name);
        ct_status = true;
        return -1;
    }
    if ((st.st_mode & S_IFMT) != S_IFREG) {
        ct_status = true;
        return -1;
    }
    return fd.release();
}

// Opens an operand for the cooked copy, as a stream: the letter f goes to
// the C library in the mode, and the copy reads the stream's descriptor.
[[nodiscard]] static FILE *open_cooked(const char *name)
{
    FILE *in = fopen(name, ct_flags.regular_only ? "rf" : "r");
    if (!in) {
        perror("fopen");
        ct_status = true;
    }
    return in;
}

// The cooked copy of one input, unless it is also the output.
static void cooked_fd(int in_fd, bool from_stdin, bool just_opened)
{
    struct stat st;
    if (fstat_direct(in_fd, &st) == 0 && refuse_own_output(in_fd, st, just_opened, current_name))
        return;
    ct_cooked_fd(in_fd, from_stdin);
}

static void copy_stdin(bool cooked)
{
    if (cooked)
        cooked_fd(fileno(stdin), true, false);
    else
        ct_copy_fd(fileno(stdin), false);
}

// Copies every operand in order, or standard input when there is none.
// Standard input's descriptor is never closed, so a second "-" reads on
// from where the first stopped; that holds too for an operand that was
// opened on descriptor 0 because the process started without one.
static void copy_operands(char **operands, bool cooked)
{
    const int stdin_fd = fileno(stdin);
    current_name = "stdin";
    if (!*operands) {
        copy_stdin(cooked);
        return;
    }
    for (char **op = operands; *op; op++) {
        if (strcmp(*op, "-") == 0) {
            current_name = *op;
            copy_stdin(cooked);
            continue;
        }
        if (!cooked) {
            const int fd = open_raw(*op);
            if (fd < 0)
                continue;
            current_name = *op;
            ct_copy_fd(fd, true);
            if (fd != stdin_fd)
                close(fd);
            continue;
        }
        FILE *in = open_cooked(*op);
        if (!in)
            continue;
        current_name = *op;
        cooked_fd(fileno(in), false, true);
        if (fileno(in) != stdin_fd)
            fclose(in);
    }
}

// Waits until no other process holds a conflicting lock on the file behind
// standard output, then holds a write lock over all of it until the end.
static void lock_stdout()
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(STDOUT_FILENO, F_SETLKW, &fl) == -1) {
        perror("fcntl");
        exit(CT_FAILED);
    }
}

// Never returns: ct ends the process itself with exit(), here and in its
// helpers. A write error deep in the raw copy, a lock that cannot be had
// and an unknown option letter end the command at once with status 1 (the
// loops over the inputs have no way back up for them); otherwise it ends
// here, once standard output is closed, with ct_status.
int ct_main(int argc, char **argv)
{
    CtFlags &f = ct_flags;
    int opt;
    while ((opt = getopt(argc, argv, CT_OPTIONS)) != -1) {
        switch (opt) {
        case 'b': f.number_nonempty = f.number_lines = 1; break;
        case 'e': f.mark_ends = f.show_controls = 1; break;
        case 'f': f.regular_only = 1; break;
        case 'l': f.lock_output = 1; break;
        case 'n': f.number_lines = 1; break;
        case 's': f.squeeze_empty = 1; break;
        case 't': f.caret_tabs = f.show_controls = 1; break;
        case 'v': f.show_controls = 1; break;
        default: exit(CT_FAILED); // getopt has reported the letter
        }
    }

    if (f.lock_output)
        lock_stdout();
    // f and l alone keep the raw copy.
    const bool cooked = f.mark_ends || f.number_nonempty || f.number_lines || f.squeeze_empty ||
                        f.caret_tabs || f.show_controls;
    note_output();
    if (cooked)
        ct_set_up_cooked();
    copy_operands(argv + optind, cooked);
    write_pending();

    if (fclose(stdout) != 0) {
        perror("fclose");
        exit(CT_FAILED);
    }
    exit(ct_status ? CT_FAILED : CT_OK);
}
