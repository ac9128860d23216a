// mv: rename sources to a destination, or into a destination directory.
#include <errno.h>
#include <stdint.h>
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

// Names already taken inside a directory destination, by a hash of the
// component: a set bit sends the rare candidate to an exact comparison.
constexpr size_t MV_SEEN_BITS = size_t{1} << 23; // 1 MiB, touched only where set
unsigned char mv_seen[MV_SEEN_BITS / 8];

struct Component {
    const char *text;
    size_t len;
};

// The text after the last "/" of a source. Trailing slashes are not part
// of it: "dir/" goes in as "dir" and does not replace an empty
// destination directory itself.
Component last_component(const char *source)
{
    size_t end = strlen(source);
    while (end > 0 && source[end - 1] == '/')
        end--;
    size_t start = end;
    while (start > 0 && source[start - 1] != '/')
        start--;
    return {source + start, end - start};
}

bool same_component(Component a, Component b)
{
    return a.len == b.len && memcmp(a.text, b.text, a.len) == 0;
}

size_t hash_component(Component c)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (size_t i = 0; i < c.len; i++)
        h = (h ^ static_cast<unsigned char>(c.text[i])) * 16777619u;
    return h & (MV_SEEN_BITS - 1);
}

// Two sources with one last component would meet at one target in the
// directory, and the second would replace the first. Returns the first
// source whose component an earlier one already has, or null.
[[nodiscard]] const char *find_repeated_component(char *const *sources, int count)
{
    for (int i = 0; i < count; i++) {
        const Component c = last_component(sources[i]);
        if (c.len == 0)
            continue; // such a rename fails on its own
        const size_t bit = hash_component(c);
        unsigned char &byte = mv_seen[bit / 8];
        const unsigned char mask = static_cast<unsigned char>(1u << (bit % 8));
        if (byte & mask) {
            for (int j = 0; j < i; j++) {
                if (same_component(c, last_component(sources[j])))
                    return sources[i];
            }
        }
        byte |= mask;
    }
    return nullptr;
}

// Builds the target of one source in target: the destination itself, or
// inside a directory destination the source's last component.
void build_target(char *target, const char *dest, const char *source, bool dest_is_dir)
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

    if (sources > 1) {
        // Several sources onto one path would each replace the one before.
        if (!dest_is_dir) {
            fprintf(stderr, "failed on %s - %s\n", dest, strerror(ENOTDIR));
            return MV_FAILED;
        }
        // Nor may two of them meet under one name inside the directory.
        if (const char *repeated = find_repeated_component(argv + 1, sources)) {
            fprintf(stderr, "failed on '%s' - %s\n", repeated, strerror(EEXIST));
            return MV_FAILED;
        }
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
