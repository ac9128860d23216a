// The depth-first directory walk that ls -R and rm -r share. It owns the
// loop: each call of walk_next takes the caller's answer to the last event
// and returns the next one. Every directory is opened relative to its
// parent, only as a directory and never through a link, and each level
// keeps a plain descriptor while the descriptor limit allows, so that the
// directory cannot be freed and its number handed to another while the
// walk is below it. Memory is fixed: the path, a record per level and the
// streams of the deepest few levels.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/types.h>

// Room for a path of 4095 characters and its terminator. An entry whose
// path would be longer is reported with ENAMETOOLONG and never opened.
constexpr size_t WALK_PATH_SIZE = 4096;
// Every level below the first adds at least one character and a "/" to
// the path, so a path of 4095 characters is at most this many levels deep.
constexpr int WALK_MAX_DEPTH = WALK_PATH_SIZE / 2 + 1;

// The deepest levels that keep their streams, so that coming back to one
// reads on from what it has read ahead; each stream holds a heap block of
// the C library (about 32 KiB in glibc).
constexpr int WALK_STREAMS = 16;

// A directory is opened only as a directory and never through a link, so
// an entry swapped for a link after it was examined fails to open instead
// of leading the walk out of the tree.
constexpr int WALK_DIR_OPEN = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

enum class WalkEvent {
    Entered,    // a directory was opened as the new current level
    Entry,      // an entry of the current level, never "." or ".."
    End,        // a pass over the current level reached its end; error: a failed read, or 0
    NotEntered, // the entry answered with Down could not be opened (error); the level goes on
    Lost,       // the current level could not be opened again, or its place in it not found
                // again (error); it has failed, and whatever the answer it is left
    Left,       // the level below was left and its parent is the current level again;
                // name: the level left, in dir_fd; error: why that level failed, or 0
    Done,       // level 0 was left and everything is closed; error as for Left
};

enum class WalkAnswer {
    Next,  // go on: the next entry, or at the end of a pass, leave the level
    Down,  // to an Entry: open it as the level below
    Again, // to an Entry or an End: read the level again from its start, as the next pass
    Leave, // leave the current level now, with no failure
    Fail,  // the current level has failed with the errno of this call; leave it
};

// What a level is recognised by when it has to be opened again, besides its
// device and inode numbers, which a new directory may share once the old
// one is gone: every stamp the file system gives of its birth time, its
// inode generation and its file handle. A birth time alone is not enough:
// ext4 keeps it in steps of a few milliseconds, and a directory made in the
// same step with a recycled number has the same one.
struct WalkStamps {
    unsigned char birth[12];   // seconds (8 bytes) and nanoseconds (4)
    unsigned char generation[4]; // the kernel keeps 32 bits
    unsigned char handle[12];
    unsigned char handle_len;
    unsigned char kinds; // which of the three were given
};

struct WalkLevel {
    dev_t dev; // identity, taken when the level is closed while the walk is below it
    ino_t ino;
    long long last_at;      // where the last entry read stands: reading from here gives it again
    long long after_last;   // that entry's d_off: where the entry after it stands
    WalkStamps stamps;
    unsigned short name_at; // where the level's name starts in the path
    unsigned short end;     // length of the level's path
    unsigned char pass;     // the pass the level is in
    int fd;                 // the level's descriptor, -1 while it is closed
};

struct Walk;
// Closes the stream and every descriptor the walk holds, keeping errno.
void walk_close_all(Walk &w);

// Lives on the stack of the command that walks and closes what is still
// open when it goes out of scope.
struct Walk {
    Walk()
        : name(nullptr), sep("/"), dir_fd(-1), error(0), depth(-1), pass(0), dir_len(0),
          type(DT_UNKNOWN), streams(), pending(nullptr), level_error(0), start_flags(0),
          last(WalkEvent::Done)
    {
    }
    ~Walk() { walk_close_all(*this); }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    // The cursor: what the last event is about.
    char path[WALK_PATH_SIZE]; // the current level's path (at a Left, still that of the
                               // level left); walk_child_path builds an entry's
    const char *name;          // Entry: the entry's name; Left: the name of the level left
    const char *sep;           // what stands between the level's path and a name: "" under "/"
    int dir_fd;                // the current level's descriptor, which name is relative to
    int error;                 // the errno of the event, or 0; at an Entry, ENAMETOOLONG
                               // when the entry's path would be too long
    int depth;                 // the current level; -1 before the start and after the end
    int pass;                  // the current level's pass, from 0
    size_t dir_len;            // length of the current level's path
    unsigned char type;        // Entry: the type the directory reports (d_type)

    // The walk's own.
    DIR *streams[WALK_STREAMS];   // level k's stream, if any, in slot k % WALK_STREAMS
    const struct dirent *pending; // an entry read while finding the level's place again
    int level_error;              // why the current level has failed, or 0
    int start_flags;              // how level 0 was opened
    WalkEvent last;
    WalkLevel levels[WALK_MAX_DEPTH];
};

// The walk lives on the stack of the command: this much, on every build.
static_assert(sizeof(Walk) <= 152 * 1024, "the README gives the walk's size on the stack");

// Opens the directory at path (with the flags given: WALK_DIR_OPEN, or
// without O_NOFOLLOW for a path that is to be followed) as level 0. That is
// the walk's first event, an Entered, which the first walk_next answers.
// False with errno set when it cannot be opened or its path is too long.
[[nodiscard]] bool walk_start(Walk &w, const char *path, int flags);

// Takes the answer to the last event and returns the next event, with the
// cursor filled in.
[[nodiscard]] WalkEvent walk_next(Walk &w, WalkAnswer answer);

// Builds in w.path the path of the current level's entry name; false with
// ENAMETOOLONG when it would be too long. The next walk_next cuts it back.
[[nodiscard]] bool walk_child_path(Walk &w, const char *name);

// When descriptors run out elsewhere: closes the shallowest level that
// holds one, other than the current level. False when there is none.
[[nodiscard]] bool walk_make_room(Walk &w);
