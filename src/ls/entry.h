// Between the walk (ls.cpp) and the one line written for each entry
// (entry.cpp): the option bits, print_entry and print_text.
#pragma once

constexpr unsigned LS_LONG = 0x01;      // entry records
constexpr unsigned LS_ALL = 0x02;       // names beginning with "." too
constexpr unsigned LS_RECURSIVE = 0x04; // descend into subdirectories
constexpr unsigned LS_DIRECTORY = 0x08; // a directory operand as one entry
constexpr unsigned LS_SIZE = 0x10;      // size lines and total lines
constexpr unsigned LS_NUMERIC = 0x20;   // owner and group as numbers
constexpr unsigned LS_ENCODE = 0x40;    // names, paths, link texts, owners, groups as %XX

constexpr int LS_OK = 0;
constexpr int LS_FAILED = 255;

// Writes S to standard output; under LS_ENCODE every "%", "\\", byte
// below 0x20 and 0x7F as "%" and two upper-case hexadecimal digits, so
// that no text can make a separator or a line end.
void print_text(const char *s, unsigned opts);

// Writes the line for NAME: a bare name, a size line or an entry record.
// DIR is the path of the directory NAME was read from and DIR_FD its open
// descriptor, or null and AT_FDCWD for an operand.
[[nodiscard]] int print_entry(int dir_fd, const char *dir, const char *name, unsigned opts);
