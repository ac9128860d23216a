// mv: rename sources to a destination, or into a destination directory.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "commands.h"

namespace {

constexpr int MV_FAILED = -1;
// Destination, one added "/", the source's last component and the
// terminator always fit, because the whole source is measured.
constexpr size_t MV_TARGET_SIZE = 8194;
constexpr char MV_TOO_LONG[] = "path too long\n";

// Builds the target of one source in target: the destination itself, or
// inside a directory destination the source's last component. Trailing
// slashes are not part of that component: "dir/" goes in as "dir", and
// does not replace an empty destination directory itself.
void build_target(char *target, const char *dest, const char *source, bool dest_is_dir)
{
    strcpy(target, dest);
    if (!dest_is_dir)
        return;
    const size_t len = strlen(target);
    if (len == 0 || target[len - 1] != '/')
        strcat(target, "/");
    size_t end = strlen(source);
    while (end > 0 && source[end - 1] == '/')
        end--;
    size_t start = end;
    while (start > 0 && source[start - 1] != '/')
        start--;
    strncat(target, source + start, end - start);
}

} // namespace

int mv_main(int argc, char **argv)
{
    if (argc < 3)
        return MV_FAILED;
    const char *dest = argv[argc - 1];
    const int sources = argc - 2;

    // Taken once: stat follows links, so a link to a directory is a directory.
    struct stat st;
    bool dest_is_dir = false;
    if (stat(dest, &st) == 0) {
        dest_is_dir = S_ISDIR(st.st_mode);
    } else if (errno != ENOENT) {
        fprintf(stderr, "failed on %s - %s\n", dest, strerror(errno));
        return MV_FAILED;
    }

    // Several sources onto one path would each replace the one before.
    if (sources > 1 && !dest_is_dir) {
        fprintf(stderr, "failed on %s - %s\n", dest, strerror(ENOTDIR));
        return MV_FAILED;
    }

    char target[MV_TARGET_SIZE];
    const size_t dest_len = strlen(dest);
    for (int i = 1; i <= sources; i++) {
        const char *source = argv[i];
        if (dest_len + strlen(source) + 2 > sizeof target) {
            fwrite(MV_TOO_LONG, 1, sizeof MV_TOO_LONG - 1, stderr);
            return MV_FAILED;
        }
        build_target(target, dest, source, dest_is_dir);
        if (rename(source, target) != 0) {
            fprintf(stderr, "failed on '%s' - %s\n", source, strerror(errno));
            return MV_FAILED;
        }
    }
    return 0;
}
