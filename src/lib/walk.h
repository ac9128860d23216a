// The depth-first directory walk: every listing of a directory by ls, with
// -R or without, and every removal of a tree by rm -r go through it. It
// owns the loop: each call of walk_next takes the caller's answer to the
// last event and returns the next one, and the Walk's accessors say what
// that event is about. Every directory is opened relative to its parent,
// only as a directory and never through a link, and each level keeps a
// plain descriptor while the descriptor limit allows, so that the
// directory cannot be freed and its number handed to another while the
// walk is below it. Memory is fixed: the path, a record per level and the
// streams of the deepest few levels.
//
//     Walk w;
//     if (!walk_start(w, path, WALK_DIR_OPEN))
//         ... errno says why
//     WalkEvent event = WalkEvent::Entered;
//     while (event != WalkEvent::Done)
//         event = walk_next(w, answer_to(event, w), error);
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/types.h>

#include "lib/platform.h"

// An entry whose path would not fit PLATFORM_PATH_SIZE is reported with
// ENAMETOOLONG and never opened. Every level below the first adds at least
// one character and a "/" to the path, so a path that fits is at most this
// many levels deep.
constexpr int WALK_MAX_DEPTH = PLATFORM_PATH_SIZE / 2 + 1;

// The deepest levels that keep their streams, so that coming back to one
// reads on from what it has read ahead; each stream holds a heap block of
// the C library (about 32 KiB in glibc).
constexpr int WALK_STREAMS = 16;

// A directory is opened only as a directory and never through a link, so
// an entry swapped for a link after it was examined fails to open instead
// of leading the walk out of the tree.
constexpr int WALK_DIR_OPEN = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What walk_next returns, and what the cursor holds for it. The current
// level is the one whose path(), dir_len(), sep(), dir_fd() and extra()
// the accessors give; error() is 0 unless the event says otherwise.
enum class WalkEvent {
    Entered,    // a directory was opened as the new current level; extra() is 0
    Entry,      // an entry of the current level, never "." or "..": name() and type()
                // (d_type); error() is ENAMETOOLONG when the entry's path would be too long
    End,        // a pass over the current level reached its end; error(): a failed read, or 0
    NotEntered, // the entry answered with Down could not be opened (error()); name() is
                // still the entry, and the level goes on
    Lost,       // the current level could not be opened again, or its place in it not
                // found again (error()); it has failed, and is left at the next call
    Left,       // the level below was left and its parent is the current level again;
                // name(): the level left, in dir_fd(); error(): why it failed, or 0
    Done,       // level 0 was left and everything is closed; error() as for Left
};

// The caller's answer to the last event. An answer that the event does not
// admit is a fault of the caller: the debug and sanitizer builds stop on
// it, and the others take it as Next.
enum class WalkAnswer {
    Next,  // to any event: go on; at the end of a pass, or at a Lost, leave the level
    Down,  // to an Entry: open it as the level below (then Entered or NotEntered)
    Again, // to an Entry or an End: read the level again from its start, as the next pass
    Leave, // to any event but Done: leave the current level now, with no failure
    Fail,  // to any event but Lost and Done: the current level has failed with the error
           // given (never 0), which its Left or Done carries; leave it
};

// The rest of this header is the walk's own, declared here only so that a
// Walk can live on its caller's stack; callers use the accessors.

// What a level is recognised by when it has to be opened again, besides its
// device and inode numbers, which a new directory may share once the old
// one is gone: every stamp the file system gives of its birth time, its
// inode generation and its file handle. A birth time alone is not enough:
// ext4 keeps it in steps of a few milliseconds, and a directory made in the
// same step with a recycled number has the same one.
struct WalkStamps {
    unsigned char birth[12];     // seconds (8 bytes) and nanoseconds (4)
    unsigned char generation[4]; // the kernel keeps 32 bits
    unsigned char handle[12];
    unsigned char handle_len;
    unsigned char kinds; // which of the three were given
};

struct WalkLevel {
    // Identity, taken when the level is closed while the walk is below it;
    // as wide as stat's fields on every C library (Android's ino_t is 32
    // bits on its 32-bit ABIs, its st_ino 64).
    unsigned long long dev;
    unsigned long long ino;
    long long last_at;    // where the last entry read stands: reading from here gives it again
    long long after_last; // that entry's d_off: where the entry after it stands
    WalkStamps stamps;
    unsigned short name_at; // where the level's name starts in the path
    unsigned short end;     // length of the level's path
    unsigned short extra;   // the caller's, 0 when the level is entered
    int fd;                 // the level's descriptor, -1 while it is closed
};
static_assert(sizeof(WalkLevel) == 72, "the level record is what the walk's stack is made of");

struct WalkState {
    char path[PLATFORM_PATH_SIZE]; // levels[0..depth] spelt out, and at an Entry whatever
                               // walk_child_path built after them
    const char *name = nullptr;
    int error = 0;
    int depth = -1; // the current level; -1 before the start and after the end
    unsigned char type = DT_UNKNOWN;
    DIR *streams[WALK_STREAMS] = {}; // level k's stream, if any, in slot k % WALK_STREAMS
    const struct dirent *pending = nullptr; // an entry read while finding the level's place again
    int level_error = 0;                    // why the current level has failed, or 0
    int start_flags = 0;                    // how level 0 was opened
    WalkEvent last = WalkEvent::Done;
    WalkLevel levels[WALK_MAX_DEPTH];

    const WalkLevel &current() const { return levels[depth < 0 ? 0 : depth]; }
    // What stands between the current level's path and a name: nothing
    // after "/".
    const char *sep() const { return current().end == 1 && path[0] == '/' ? "" : "/"; }
};

// Lives on the stack of the command that walks and closes what is still
// open when it goes out of scope.
class Walk {
public:
    Walk() = default;
    ~Walk();
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    // The cursor, valid until the next walk_next. path(): the current
    // level's path (at a Left, still that of the level left; after
    // walk_child_path, the entry's).
    const char *path() const { return s_.path; }
    size_t dir_len() const { return s_.depth < 0 ? 0 : s_.current().end; }
    const char *sep() const { return s_.sep(); }
    int dir_fd() const { return s_.depth < 0 ? -1 : s_.current().fd; }
    const char *name() const { return s_.name; }
    unsigned char type() const { return s_.type; }
    int error() const { return s_.error; }
    int depth() const { return s_.depth; }
    // The caller's own word for the current level: the walk keeps it for
    // each level from its Entered until it is left, and never reads it.
    unsigned short &extra() { return s_.levels[s_.depth < 0 ? 0 : s_.depth].extra; }

private:
    friend bool walk_start(Walk &w, const char *path, int flags);
    friend WalkEvent walk_next(Walk &w, WalkAnswer answer, int error);
    friend bool walk_child_path(Walk &w, const char *name);
    friend bool walk_make_room(Walk &w);
    WalkState s_;
};

// The walk lives on the stack of the command: this much, on every build.
static_assert(sizeof(Walk) <= 152 * 1024, "the README gives the walk's size on the stack");

// Opens the directory at path (with the flags given: WALK_DIR_OPEN, or
// without O_NOFOLLOW for a path that is to be followed) as level 0,
// closing whatever the walk held before. That is the walk's first event,
// an Entered, which the first walk_next answers. False with errno set when
// it cannot be opened or its path is too long.
[[nodiscard]] bool walk_start(Walk &w, const char *path, int flags);

// Takes the answer to the last event (with Fail, the error the level
// failed with; otherwise 0) and returns the next event, with the cursor
// filled in. After Done it returns Done.
[[nodiscard]] WalkEvent walk_next(Walk &w, WalkAnswer answer, int error = 0);

// Builds in the path the path of the current level's entry name; false with
// ENAMETOOLONG when it would be too long. The next walk_next cuts it back.
[[nodiscard]] bool walk_child_path(Walk &w, const char *name);

// When descriptors run out elsewhere: closes the shallowest level that
// holds one, other than the current level. False when there is none.
[[nodiscard]] bool walk_make_room(Walk &w);
