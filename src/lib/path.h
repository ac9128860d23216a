// Pieces of paths that more than one command looks at.
#pragma once

#include <stddef.h>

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
