// mv: rename sources to a destination, or into a destination directory.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "commands.h"

constexpr int MV_OK = 0;
constexpr int MV_FAILED = -1;
// Destination, one added "/", the source's last component and the
// terminator always fit, because the whole source is measured.
constexpr size_t MV_TARGET_SIZE = 8194;
constexpr char MV_TOO_LONG[] = "path too long\n";
// One bit per source. The arguments and their pointers share a quarter of
// the stack limit, at most 6 MiB, and each takes at least 6 bytes, so no
// command line holds this many sources.
constexpr size_t MV_MAX_SOURCES = size_t{1} << 20;

struct Component {
    const char *text;
    size_t len;
};

// The text after the last "/" of a source. Trailing slashes are not part
// of it: "dir/" goes in as "dir" and does not replace an empty
// destination directory itself.
static Component last_component(const char *source)
{
    size_t end = strlen(source);
    while (end > 0 && source[end - 1] == '/')
        end--;
    size_t start = end;
    while (start > 0 && source[start - 1] != '/')
        start--;
    return {source + start, end - start};
}

[[nodiscard]] static bool fits(size_t dest_len, const char *source)
{
    return dest_len + strlen(source) + 2 <= MV_TARGET_SIZE;
}

// Builds the target of one source in target: the destination itself, or
// inside a directory destination the source's last component.
static void build_target(char *target, const char *dest, const char *source, bool dest_is_dir)
{
    strcpy(target, dest);
    if (!dest_is_dir)
        return;
    const size_t len = strlen(target);
    if (len == 0 || target[len - 1] != '/')
        strcat(target, "/");
    const Component c = last_component(source);
    strncat(target, c.text, c.len);
}

static bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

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

    char target[MV_TARGET_SIZE];
    const size_t dest_len = strlen(dest);
    // Which targets were there before anything moved. A target that was
    // not there then but is now was put there by an earlier source, by
    // name or, on a file system that ignores case, by another spelling of
    // it; replacing it would lose that source.
    unsigned char existed[MV_MAX_SOURCES / 8];
    if (sources > 1) {
        // Several sources onto one path would each replace the one before.
        if (!dest_is_dir) {
            fprintf(stderr, "failed on %s - %s\n", dest, strerror(ENOTDIR));
            return MV_FAILED;
        }
        if (static_cast<size_t>(sources) > MV_MAX_SOURCES) {
            fprintf(stderr, "failed on %s - %s\n", dest, strerror(E2BIG));
            return MV_FAILED;
        }
        memset(existed, 0, (static_cast<size_t>(sources) + 7) / 8);
        for (int i = 0; i < sources; i++) {
            const char *source = argv[i + 1];
            if (!fits(dest_len, source))
                continue; // refused when its turn comes
            build_target(target, dest, source, dest_is_dir);
            if (exists(target))
                existed[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
        }
    }

    for (int i = 0; i < sources; i++) {
        const char *source = argv[i + 1];
        if (!fits(dest_len, source)) {
            fwrite(MV_TOO_LONG, 1, sizeof MV_TOO_LONG - 1, stderr);
            return MV_FAILED;
        }
        build_target(target, dest, source, dest_is_dir);
        if (sources > 1 && !(existed[i / 8] & (1u << (i % 8))) && exists(target)) {
            fprintf(stderr, "failed on '%s' - %s\n", source, strerror(EEXIST));
            return MV_FAILED;
        }
        if (rename(source, target) != 0) {
            fprintf(stderr, "failed on '%s' - %s\n", source, strerror(errno));
            return MV_FAILED;
        }
    }
    return MV_OK;
}
