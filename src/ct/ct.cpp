// ct: copies files or standard input to standard output, either unchanged
// through one block buffer or cooked (numbered lines, visible controls).
// The cat folder holds the ct command: options, state and the raw copy
// here, the cooked copy in cooked.cpp.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ct/ct.h"
#include "commands.h"
#include "lib/holders.h"

// "+": options end at the first operand, as with Android's getopt,
// whatever the C library or POSIXLY_CORRECT would do otherwise.
constexpr char CT_OPTIONS[] = "+beflnstv";
constexpr size_t CT_MIN_BUFFER = 4096;
constexpr int CT_SUCCEEDED = 0;
constexpr int CT_FAILED = 1;

CtFlags ct_flags;
bool ct_status;
const char *current_name;

// The raw copy's block buffer: set up at the first input, never freed.
static char *copy_buffer;
static size_t copy_buffer_size;
// Lets the copy go on when no heap memory can be had.
static char fallback_buffer[CT_MIN_BUFFER];

// Sizes the buffer from the output, whose preferred block size is what the
// writes should come in; small or unknown sizes get the minimum.
static void set_up_buffer(int out_fd)
{
    struct stat st;
    if (fstat(out_fd, &st) == 0) {
        // blksize_t is signed in some C libraries and unsigned in others.
        const size_t preferred = st.st_blksize > 0 ? static_cast<size_t>(st.st_blksize) : 0;
        copy_buffer_size = preferred >= CT_MIN_BUFFER ? preferred : CT_MIN_BUFFER;
        copy_buffer = static_cast<char *>(malloc(copy_buffer_size));
    }
    if (!copy_buffer) {
        copy_buffer = fallback_buffer;
        copy_buffer_size = sizeof fallback_buffer;
    }
}

// Writes all n bytes; a write error ends the process, since the output
// cannot take the rest of this input or any later one.
static void write_block(int out_fd, size_t n)
{
    size_t off = 0;
    while (n > 0) {
        ssize_t w = write(out_fd, copy_buffer + off, n);
        if (w < 0) {
            perror("write");
            exit(CT_FAILED);
        }
        off += static_cast<size_t>(w);
        n -= static_cast<size_t>(w);
    }
}

static void ct_copy_fd(int in_fd)
{
    const int out_fd = fileno(stdout);
    if (!copy_buffer)
        set_up_buffer(out_fd);
    ssize_t n;
    while ((n = read(in_fd, copy_buffer, copy_buffer_size)) > 0)
        write_block(out_fd, static_cast<size_t>(n));
    if (n < 0) {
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
            perror(name);
            ct_status = true;
        }
        return fd;
    }
    FdHolder fd(open(name, O_RDONLY | O_NONBLOCK, 0));
    if (fd.get() < 0) {
        perror(name);
        ct_status = true;
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) == -1) {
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

static void copy_stdin(bool cooked)
{
    if (cooked)
        ct_cooked_fd(fileno(stdin), true);
    else
        ct_copy_fd(fileno(stdin));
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
            ct_copy_fd(fd);
            if (fd != stdin_fd)
                close(fd);
            continue;
        }
        FILE *in = open_cooked(*op);
        if (!in)
            continue;
        current_name = *op;
        ct_cooked_fd(fileno(in), false);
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

// Never returns: the process ends here once standard output is closed.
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
    if (cooked)
        ct_set_up_cooked();
    copy_operands(argv + optind, cooked);

    if (fclose(stdout) != 0) {
        perror("fclose");
        exit(CT_FAILED);
    }
    exit(ct_status ? CT_FAILED : CT_SUCCEEDED);
}
