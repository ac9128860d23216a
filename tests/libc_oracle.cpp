// What the C library of an executable under test says where the end-to-end
// suite must expect its words: error texts, getopt's message, user and
// group names, what becomes of a closed standard descriptor. Built with the
// executable's own toolchain and run the way it is (natively, under qemu
// or through a loader), so the suite never takes its own C library's word
// for another one's. C library headers only, as the program: the Android
// build has no C++ library.
//
//   libc_oracle strerror           "N TEXT" for every error number, 1 to 133
//   libc_oracle user UID           the user's name (status 1, nothing written, if none)
//   libc_oracle group GID          the group's name
//   libc_oracle uid NAME           the user's id
//   libc_oracle gid NAME           the group's id
//   libc_oracle long-user          "UID NAME" of the first user whose name is longer than 15
//   libc_oracle getopt WORD LETTER getopt's message on standard error for option LETTER,
//                                  unknown, with WORD as argument 0 (as quorvel hands a
//                                  command its word), under this file's own name
//   libc_oracle time-bits          the width of time_t
//   libc_oracle open FD            status 0 if descriptor FD is open in main, 1 if not
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "lib/platform.h"

constexpr int ORACLE_OK = 0;
constexpr int ORACLE_NONE = 1;
constexpr int ORACLE_USAGE = 2;

static bool parse_id(const char *s, unsigned *id)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v > 0xffffffffUL)
        return false;
    *id = static_cast<unsigned>(v);
    return true;
}

// Linux's error numbers end at EHWPOISON (133) on every ABI.
constexpr int ORACLE_LAST_ERRNO = 133;

static int print_error_texts()
{
    for (int n = 1; n <= ORACLE_LAST_ERRNO; n++)
        printf("%d %s\n", n, strerror(n));
    return fflush(stdout) == 0 ? ORACLE_OK : ORACLE_NONE;
}

static int print_unknown_option(char *word, const char *letter)
{
    char option[3] = {'-', letter[0], '\0'};
    char *argv[] = {word, option, nullptr};
    opterr = 1;
    optind = 1;
    return getopt(2, argv, OPTIONS_END_AT_FIRST_OPERAND) == '?' ? ORACLE_OK : ORACLE_NONE;
}

static int print_long_user()
{
#if defined(__ANDROID__) && __ANDROID_API__ < 26
    // No getpwent before API level 26: the ids below the first secondary
    // user's are asked one by one.
    for (unsigned uid = 0; uid < 100000; uid++) {
        if (const passwd *pw = getpwuid(uid); pw && strlen(pw->pw_name) > 15) {
            printf("%u %s\n", uid, pw->pw_name);
            return ORACLE_OK;
        }
    }
#else
    setpwent();
    while (const passwd *pw = getpwent()) {
        if (strlen(pw->pw_name) > 15) {
            printf("%u %s\n", static_cast<unsigned>(pw->pw_uid), pw->pw_name);
            endpwent();
            return ORACLE_OK;
        }
    }
    endpwent();
#endif
    return ORACLE_NONE;
}

int main(int argc, char **argv)
{
    // The descriptor is looked at before anything else can open one.
    if (argc == 3 && strcmp(argv[1], "open") == 0)
        return fcntl(atoi(argv[2]), F_GETFD) != -1 ? ORACLE_OK : ORACLE_NONE;
    keep_lookups_in_files();
    if (argc == 2 && strcmp(argv[1], "strerror") == 0)
        return print_error_texts();
    if (argc == 2 && strcmp(argv[1], "time-bits") == 0)
        return printf("%d", static_cast<int>(sizeof(time_t) * 8)) > 0 ? ORACLE_OK : ORACLE_NONE;
    if (argc == 2 && strcmp(argv[1], "long-user") == 0)
        return print_long_user();
    if (argc == 4 && strcmp(argv[1], "getopt") == 0 && strlen(argv[3]) == 1)
        return print_unknown_option(argv[2], argv[3]);
    if (argc != 3)
        return ORACLE_USAGE;
    const char *what = argv[1], *arg = argv[2];
    unsigned id = 0;
    if (strcmp(what, "user") == 0 && parse_id(arg, &id)) {
        const passwd *pw = getpwuid(id);
        return pw && printf("%s", pw->pw_name) >= 0 ? ORACLE_OK : ORACLE_NONE;
    }
    if (strcmp(what, "group") == 0 && parse_id(arg, &id)) {
        const group *gr = getgrgid(id);
        return gr && printf("%s", gr->gr_name) >= 0 ? ORACLE_OK : ORACLE_NONE;
    }
    if (strcmp(what, "uid") == 0) {
        const passwd *pw = getpwnam(arg);
        return pw && printf("%u", static_cast<unsigned>(pw->pw_uid)) >= 0 ? ORACLE_OK : ORACLE_NONE;
    }
    if (strcmp(what, "gid") == 0) {
        const group *gr = getgrnam(arg);
        return gr && printf("%u", static_cast<unsigned>(gr->gr_gid)) >= 0 ? ORACLE_OK : ORACLE_NONE;
    }
    return ORACLE_USAGE;
}
