// cn: change the owner, and optionally the group, of one or more files.
// The edits folder holds cn, ln, mr, mv, rl and rm, a file each.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "commands.h"
#include "lib/platform.h"

constexpr int CN_FAILED = 10;
constexpr int CN_OK = 0;
// owner.group with its terminator; a longer operand is refused, since a
// name cut short could name some other user or group.
constexpr size_t CN_OPERAND_SIZE = 32;
// An id of -1 tells chown to leave that id as it is.
constexpr gid_t CN_KEEP_GROUP = static_cast<gid_t>(-1);

static_assert(__is_same(uid_t, unsigned) && __is_same(gid_t, unsigned) &&
                  sizeof(unsigned) == 4,
              "ids are unsigned 32-bit values");

// Reads a numeric id the way the operand allows: decimal, 0x hexadecimal
// or leading-0 octal, anything after the number ignored. The id is the
// low 32 bits of strtoul's result, which saturates where long is 32 bits.
// A name is always looked up before this, so a name of digits wins.
[[nodiscard]] static bool parse_id(const char *text, unsigned *id)
{
    char *end = nullptr;
    unsigned long value = strtoul(text, &end, 0);
    if (end == text)
        return false;
    *id = static_cast<unsigned>(value);
    return true;
}

int cn_main(int argc, char **argv)
{
    if (argc < 3)
        return CN_FAILED;

    const size_t len = strnlen(argv[1], CN_OPERAND_SIZE);
    if (len >= CN_OPERAND_SIZE) {
        fprintf(stderr, "Ownership too long '%s'\n", argv[1]);
        return CN_FAILED;
    }
    char operand[CN_OPERAND_SIZE];
    memcpy(operand, argv[1], len + 1);

    const char *owner = operand;
    const char *group = nullptr;
    if (char *dot = strchr(operand, '.')) {
        *dot = '\0';
        group = dot + 1;
    }

    // Both ids are settled before any file is touched.
    keep_lookups_in_files();
    uid_t uid;
    if (const struct passwd *pw = getpwnam(owner)) {
        uid = pw->pw_uid;
    } else if (!parse_id(owner, &uid)) {
        fprintf(stderr, "No such user '%s'\n", owner);
        return CN_FAILED;
    }
    gid_t gid = CN_KEEP_GROUP;
    if (group) {
        if (const struct group *gr = getgrnam(group)) {
            gid = gr->gr_gid;
        } else if (!parse_id(group, &gid)) {
            fprintf(stderr, "No such group '%s'\n", group);
            return CN_FAILED;
        }
    }

    for (int i = 2; i < argc; i++) {
        if (chown(argv[i], uid, gid) != 0) {
            fprintf(stderr, "Unable to chown %s: %s\n", argv[i], strerror(errno));
            return CN_FAILED;
        }
    }
    return CN_OK;
}
