// Pieces of paths that more than one command looks at.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <string.h>

// A run of characters inside a path, not terminated.
struct PathComponent {
    const char *text;
    size_t len;
};

// The text after the last "/" of path. Trailing slashes are not part of
// it: "dir/" gives "dir", and "/" an empty component.
inline PathComponent last_component(const char *path)
{
    size_t end = 0;
    while (path[end])
        end++;
    while (end > 0 && path[end - 1] == '/')
        end--;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        start--;
    return {path + start, end - start};
}

// Whether a component is "." or "..": the directory itself, or its parent.
inline bool is_dot_or_dot_dot(PathComponent c)
{
    return (c.len == 1 || c.len == 2) && c.text[0] == '.' && (c.len == 1 || c.text[1] == '.');
}

// The same for a terminated name, as a directory stream gives it.
inline bool is_dot_or_dot_dot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether dir_len characters, sep and name, and the terminator, fit size
// bytes.
inline bool path_fits(size_t dir_len, const char *sep, const char *name, size_t size)
{
    return dir_len + strlen(sep) + strlen(name) < size;
}

// Puts sep and name, terminated, after the dir_len characters of a
// directory's path that begin buf (size bytes). A path that would not fit
// is refused with ENAMETOOLONG, buf unchanged: a cut path may name
// another file.
[[nodiscard]] inline bool append_to_path(char *buf, size_t size, size_t dir_len, const char *sep, const char *name)
{
    if (!path_fits(dir_len, sep, name, size)) {
        errno = ENAMETOOLONG;
        return false;
    }
    const size_t sep_len = strlen(sep);
    memcpy(buf + dir_len, sep, sep_len);
    memcpy(buf + dir_len + sep_len, name, strlen(name) + 1);
    return true;
}

// Joins dir, sep and name into buf (size bytes), with the same check.
[[nodiscard]] inline bool join_path(char *buf, size_t size, const char *dir, const char *sep, const char *name)
{
    const size_t dir_len = strlen(dir);
    if (!path_fits(dir_len, sep, name, size)) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(buf, dir, dir_len);
    return append_to_path(buf, size, dir_len, sep, name);
}
