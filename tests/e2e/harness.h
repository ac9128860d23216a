// Helpers for end-to-end tests: run the quorvel executable under test
// (natively or through an emulator), check a run against a row of
// expectations, and build fixture trees to run it on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../labels.h"

namespace e2e {

// What the suite was started with: --exe PATH --oracle PATH [--emu PROGRAM
// [--emu ARG]...] [--abi NAME]; emulator() is the emulator's command line,
// empty when native.
const std::string &exe_path();
const std::string &oracle_path();
const std::vector<std::string> &emulator();
// "host", "x86", "armeabi-v7a", "arm64-v8a" or "x86_64".
const std::string &abi();
// Width of unsigned long in the program under test: 32 or 64.
int target_long_bits();
bool is_root();
// Set once by the suite's main from its command line.
void set_target(std::string exe, std::string oracle, std::vector<std::string> emu, std::string abi);

// System calls that a run may trap, by name: the filter is written in the
// numbers of the calls that reach the kernel for the program (its own ABI's
// where this machine runs it natively, a 32-bit x86 program on x86_64 too;
// the suite's, where an emulator makes the calls for it).
enum class Call { write, sendfile, splice, copy_file_range, statx, name_to_handle_at, renameat2 };
struct TrappedCall {
    TrappedCall(Call c, bool flags_only = false) : call(c), only_with_flags(flags_only) {}
    Call call;
    // Trapped only when its flags argument is not 0 (renameat2's), as a
    // filter that admits what the C library's own rename() makes but not
    // the call with RENAME_NOREPLACE.
    bool only_with_flags;
};

struct RunOptions {
    std::string in;               // bytes written to standard input (a pipe)
    std::string stdin_path;       // or: standard input opened from this path (read-only)
    bool stdin_closed = false;    // or: standard input not open at all
    std::string cwd;              // working directory; empty keeps the suite's own
    std::string stdout_path;      // standard output into this file instead of a pipe
    bool stdout_append = false;   // ... opened with O_APPEND rather than O_TRUNC
    long stdout_offset = -1;      // >= 0: ... neither, and placed at this offset
    bool stdout_closed = false;   // standard output not open at all
    std::vector<std::string> env; // extra NAME=VALUE entries (TZ=UTC is always set)
    int timeout_seconds = 120;
    int max_open_files = 0;       // > 0: the program's limit on open descriptors
    long max_stack_bytes = 0;     // > 0: the program's stack limit
    long max_file_bytes = 0;      // > 0: the program's limit on the size of the files it writes
    long stdin_offset = 0;        // where standard input opened from stdin_path starts
    // System calls that kill the program with SIGSYS, as the filter that
    // Android puts on app processes does with calls outside its list. Only
    // where can_trap_calls().
    std::vector<TrappedCall> trapped_calls;
};

// Whether a run's system calls can be trapped here (an emulator refuses
// the filter).
bool can_trap_calls();

struct Result {
    std::string out;
    std::string err;
    int status = -1;        // exit status, or 128 + signal, or -1 on timeout
    bool timed_out = false;
};

// A started process; wait() collects it.
struct Process {
    pid_t pid = -1;
    int in_fd = -1, out_fd = -1, err_fd = -1;
    std::string in;
    int timeout_seconds = 120;
};

// args are what follows the program name, e.g. {"ls", "-l", "dir"}.
Process start(const std::vector<std::string> &args, const RunOptions &opts = {});
// The same for another program, run the way the one under test is.
Process start_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &opts = {});
Result wait(Process &p);
Result run(const std::vector<std::string> &args, const RunOptions &opts = {});
// Options whose only setting is the bytes on standard input.
RunOptions with_input(std::string in);

// One case: the arguments after the program name, the bytes on standard
// input, and the standard output, standard error and exit status it must
// give; a label naming the case in failures, and a working directory
// (empty: the one in the options). Check one with EXPECT_ROW. A row names
// only the fields it needs (the initialisers keep -Wextra quiet about the
// others).
struct Row {
    std::vector<std::string> args = {};
    std::string in = {};
    std::string out = {};
    std::string err = {};
    int status = 0;
    std::string label = {};
    std::string cwd = {};
};
// Runs row (its in replaces opts.in, its cwd opts.cwd where set) and checks
// all three results, naming the case and the first byte where each stream
// differs.
void expect_row(const Row &row, RunOptions opts = {});
// Checks a finished run the same way, naming it as what.
void expect_result(const Result &r, const std::string &out, const std::string &err, int status,
                   const std::string &what);
// Where got first differs from want, with a little of each side around it,
// so that a mismatch in a long output reads at a glance; empty when equal.
std::string first_difference(const std::string &got, const std::string &want);

// What the C library of the program under test says, where a test expects
// its words: asked of the helper built with the program's toolchain
// (--oracle) and run the way the program is. Error texts (strerror):
std::string error_text(int errnum);
// The names of ids (empty where the library has none), and the name or,
// without one, the number, as a record shows an owner or a group.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);
std::string user_or_id(uid_t uid);
std::string group_or_id(gid_t gid);
// The ids of names; false where the library knows no such name.
bool user_id(const std::string &name, uid_t *uid);
bool group_id(const std::string &name, gid_t *gid);
// The first user name longer than 15 characters, with its id, if any.
std::string long_user_name(uid_t *uid);
// getopt's message for an unknown option letter when the program's command
// word is word: the library words it, naming the program by word or by the
// file that was started.
std::string unknown_option_message(const std::string &word, char letter);
// The width of time_t in the program's C library: 32 on Android's 32-bit
// ABIs, 64 elsewhere.
int time_bits();
// Whether the library opens a standard descriptor that the process was
// started without (on /dev/null) before main, so that the program never
// sees it closed.
bool closed_descriptors_reopened();
// The shell command line (quoted words and a space after each) that starts
// program as the program under test is started: through the emulator, if
// any.
std::string command_prefix();

// Runs /bin/sh -c CMD (an oracle or a setup step) and returns its standard
// output; the test fails if it exits non-zero.
std::string sh(const std::string &cmd);
// Quotes a string for sh.
std::string quote(std::string_view s);

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

enum class Kind { File, Dir, Symlink, Fifo, Socket };

struct Node {
    Kind kind;
    std::string path;    // relative to the tree's base
    std::string content; // file content, or symbolic link text
    mode_t mode = 0;     // 0: 0644 for files, 0755 for directories
};

// Creates the nodes in order under base; parents must come first.
void make_tree(const std::string &base, std::initializer_list<Node> nodes);
void make_file(const std::string &path, std::string_view content = {}, mode_t mode = 0644);
void make_dir(const std::string &path, mode_t mode = 0755);
void make_symlink(const std::string &target, const std::string &path);
void make_fifo(const std::string &path);
void make_socket(const std::string &path);

// Makes each of names a directory inside the one before, the first inside
// base (which exists), by descriptor, so that a chain may go deeper than
// any path reaches; the empty file extra, unless it is empty, in every
// level but the deepest; and count empty files entry100000, entry100001,
// ... in the deepest. Returns a descriptor open on the deepest level, for
// the caller to close (-1, the test failed, where a level cannot be made),
// and in paths, where given, base and the path of each level.
int make_chain(const std::string &base, const std::vector<std::string> &names, const std::string &extra = "",
               int count = 0, std::vector<std::string> *paths = nullptr);

std::string read_file(const std::string &path);
bool exists(const std::string &path); // by lstat: a dangling link exists
struct stat lstat_of(const std::string &path);
std::string link_text(const std::string &path);
// Names in a directory in the order its stream yields them, without "."
// and ".."; list_names gives them sorted. The descriptor form reads the
// directory open on dir_fd from its start, at any depth.
std::vector<std::string> stream_names(const std::string &dir);
std::vector<std::string> stream_names(int dir_fd);
std::vector<std::string> list_names(const std::string &dir);
// Options that run the program inside dir.
RunOptions in_dir(const TempDir &dir);

// Deterministic pseudo-random bytes.
std::string random_bytes(size_t n, uint32_t seed);
// n_pieces drawn from rng: one time in four a random byte, otherwise one
// of pieces.
std::string random_input(std::mt19937 &rng, const std::vector<std::string> &pieces, size_t n_pieces);

// The lines of s without their line ends; a last unended line counts.
std::vector<std::string> split_lines(const std::string &s);
std::vector<std::string> sorted_lines(const std::string &s);
std::vector<std::string> sorted(std::vector<std::string> v);
// A monotonic clock, in seconds.
double seconds_now();

// How long a loop of racing runs goes on: while it has made fewer than
// most runs and seconds have not passed since it began; past them, until it
// has made fewest, for as long as limit seconds (a run can take seconds
// under an emulator on a busy machine).
class RunBudget {
public:
    RunBudget(int most, int fewest, double seconds, double limit = 300)
        : most_(most), fewest_(fewest), start_(seconds_now()), seconds_(seconds), limit_(limit)
    {
    }
    bool more(int runs) const
    {
        const double spent = seconds_now() - start_;
        return runs < most_ && (spent < seconds_ || (runs < fewest_ && spent < limit_));
    }
    int fewest() const { return fewest_; }

private:
    int most_, fewest_;
    double start_, seconds_, limit_;
};

// A child process that keeps exchanging two paths atomically (a directory
// and a link, say) until the object goes out of scope, however the test
// ends.
class Exchanger {
public:
    Exchanger(const std::string &a, const std::string &b);
    ~Exchanger();
    Exchanger(const Exchanger &) = delete;
    Exchanger &operator=(const Exchanger &) = delete;

private:
    pid_t pid_;
};

// A small file system made in an image file and mounted under a test's
// directory for one test, in a suite whose name ends in "Mount". Unmounted, and its loop device freed, when it
// goes out of scope; why_not() says why it could not be mounted.
class ImageMount {
public:
    ImageMount(const ImageMount &) = delete;
    ImageMount &operator=(const ImageMount &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &why_not() const { return why_not_; }
    const std::string &path() const { return mnt_; }
    // The image file that holds the file system.
    const std::string &image() const { return img_; }
    std::string operator/(const std::string &name) const { return mnt_ + "/" + name; }

protected:
    explicit ImageMount(std::string mnt) : mnt_(std::move(mnt)) {}
    ~ImageMount();
    // Makes the mount point and an image of size bytes (truncate's form)
    // at img with the command mkfs, which package provides; false, with
    // why_not() set, when that cannot be done.
    bool make_image(const std::string &img, const std::string &size, const std::string &mkfs,
                    const std::string &package);

    std::string mnt_, img_, loop_, why_not_;
    bool mounted_ = false;
};

// vfat or exFAT ("vfat", "exfat"), which ignore case in names: mounted by
// the kernel where it can, else through FUSE (fusefat, exfat-fuse).
class FoldingMount : public ImageMount {
public:
    FoldingMount(const TempDir &dir, const std::string &type);
};

// ext4 with room for inodes files, through a loop device: ext4 hands a
// freed inode number to the next new file at once, which tests of how a
// walk recognises a directory need. features, when given, is mkfs.ext4's
// -O list ("^metadata_csum": without checksums, so that an inode's
// generation can be set).
class Ext4Mount : public ImageMount {
public:
    explicit Ext4Mount(const TempDir &dir, int inodes = 65536, const std::string &features = "");
};

// Runs body on a fresh vfat and a fresh exFAT mount in turn; returns, for
// the ones that could not be mounted, why (empty when both ran).
std::string on_folding_mounts(const std::function<void(const FoldingMount &)> &body);

} // namespace e2e

// Prints a Result in assertion failures.
void PrintTo(const e2e::Result &r, std::ostream *os);

// Checks a Row; a failure names the line of the check as well.
#define EXPECT_ROW(...)                                                          \
    do {                                                                         \
        SCOPED_TRACE("row");                                                     \
        e2e::expect_row(__VA_ARGS__);                                            \
    } while (0)

// Checks a Result (from run, or wait on a started Process) as a row would.
#define EXPECT_RUN(result, out_, err_, status_)                                  \
    do {                                                                         \
        SCOPED_TRACE("run");                                                     \
        e2e::expect_result((result), (out_), (err_), (status_), "the run");      \
    } while (0)
