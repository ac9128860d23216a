// The depth-first directory walk that ls -R and rm -r share. Every
// directory is opened relative to its parent and never through a link, and
// only a few levels hold a descriptor at a time, so a walk of any depth
// that fits a 4095-character path runs in a fixed amount of memory and
// with a handful of descriptors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/types.h>

// Room for a path of 4095 characters and its terminator.
constexpr size_t WALK_PATH_SIZE = 4096;
// Every level below the first adds at least one character and a "/" to
// the path, so a path of 4095 characters is at most this many levels deep.
constexpr int WALK_MAX_DEPTH = WALK_PATH_SIZE / 2 + 1;
// Levels that hold a stream at once; shallower ones are closed, and opened
// again when the walk comes back to them.
constexpr int WALK_OPEN_LEVELS = 16;

// A directory is opened only as a directory and never through a link, so
// an entry swapped for a link after it was examined fails to open instead
// of leading the walk out of the tree.
constexpr int WALK_DIR_OPEN = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct WalkLevel {
    dev_t dev; // identity, taken when the level is closed early
    ino_t ino;
    long long at;           // where the last entry read stands in the directory
    long long offset;       // d_off of the last entry read: where the next one stands
    DIR *dp;                // null while the level is closed
    unsigned short name_at; // where the level's name starts in the path
    unsigned short end;     // length of the level's path
};

struct Walk;
// Closes every level that still holds a stream, keeping errno.
void walk_close_all(Walk &w);

// Lives on the stack of the command that walks and closes what is still
// open when it goes out of scope. The path and the levels are filled in as
// the walk goes.
struct Walk {
    Walk() : depth(-1), open_count(0), start_flags(0) {}
    ~Walk() { walk_close_all(*this); }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    char path[WALK_PATH_SIZE];
    int depth;       // the current level; -1 before the start
    int open_count;  // levels that hold a stream
    int start_flags; // how level 0 was opened
    WalkLevel levels[WALK_MAX_DEPTH];
};

// Opens the directory whose path the caller has written to w.path (len
// characters) as level 0, with the flags given: WALK_DIR_OPEN, or without
// O_NOFOLLOW for a path that is to be followed. False with errno set when
// it cannot be opened.
[[nodiscard]] bool walk_start(Walk &w, size_t len, int flags);

// Opens the entry whose name the caller has written at w.path[name_at,
// end), after the current level's path, as the level below; it becomes the
// current level. False with errno set, and the walk unchanged, when it
// cannot be opened.
[[nodiscard]] bool walk_enter(Walk &w, size_t name_at, size_t end);

// The next entry of the current level, or null at its end (errno set by a
// failed read, as readdir leaves it).
const struct dirent *walk_read(Walk &w);

// The current level's stream and descriptor, while it is open.
DIR *walk_dir(const Walk &w);
int walk_fd(const Walk &w);

// Makes sure the level above the current one is open, and is still the
// directory that was entered there. False with errno set when it cannot be
// opened, or is another directory now (ESTALE); it then stays closed.
[[nodiscard]] bool walk_open_parent(Walk &w);

// Closes the current level and makes its parent the current one. The path
// still spells the level left, which w.levels[w.depth + 1] describes, until
// walk_cut cuts it back to the current level's. Returns closedir's result
// (0 for a level that held no stream).
[[nodiscard]] int walk_leave(Walk &w);
void walk_cut(Walk &w);

// When descriptors run out elsewhere: closes the shallowest open level
// other than the current one. False when there is none.
[[nodiscard]] bool walk_make_room(Walk &w);
